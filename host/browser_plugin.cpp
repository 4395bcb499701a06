#include "host/browser_plugin.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/core_services.h"
#include "host/output.h"
#include "host/window.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

struct Messages {
  UINT quitSession, setBrowserWindowSize, requestData, postData, receiveData, invalidateRect, browserPipe,
      clientPipe;
};
Messages messages{};

HANDLE hBrowserPipe = nullptr;
HANDLE hClientReadEnd = nullptr;
HANDLE hClientWriteEnd = nullptr;

struct Request {
  std::unique_ptr<char[]> data;  // NUL-terminated; null until a successful response arrives
  std::uint32_t dataSize = 0;
  std::int32_t semaIndex;
  std::int32_t state;  // -1 while pending, then the browser's success flag
};
std::array<std::unique_ptr<Request>, maxBrowserRequests> requests;

void resizeMainWindow(int width, int height) {
  SetWindowPos(stWindow, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

void pluginSetBrowserPipe(HANDLE pipe) {
  if (hBrowserPipe) CloseHandle(hBrowserPipe);
  hBrowserPipe = pipe;
  if (!CreatePipe(&hClientReadEnd, &hClientWriteEnd, nullptr, 4096)) {
    printLastError("CreatePipe failed");
    return;
  }
  PostMessageA(browserWindow, messages.clientPipe, reinterpret_cast<WPARAM>(GetCurrentProcess()),
               reinterpret_cast<LPARAM>(hClientWriteEnd));
}

bool readWhole(void* buffer, std::uint32_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(hClientReadEnd, bytes, size, &got, nullptr) || got == 0) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

// Reads and drops bytes that cannot be kept, so that the next record starts where it should.
bool skipWhole(std::uint32_t size) {
  char buffer[4096];
  while (size > 0) {
    const std::uint32_t part = std::min<std::uint32_t>(size, sizeof buffer);
    if (!readWhole(buffer, part)) return false;
    size -= part;
  }
  return true;
}

// A size of 0 or less carries no data; a record that cannot be read whole, or held, completes as
// failed.
void pluginReceiveData(WPARAM id, LPARAM success) {
  std::int32_t size = 0;
  bool ok = success != 0;
  std::unique_ptr<char[]> data;
  if (!hClientReadEnd || !readWhole(&size, sizeof size)) {
    ok = false;
  } else if (size > 0) {
    const auto bytes = static_cast<std::uint32_t>(size);
    data.reset(new (std::nothrow) char[std::size_t{bytes} + 1]);
    if (!data) {
      skipWhole(bytes);
      ok = false;
    } else if (!readWhole(data.get(), bytes)) {
      ok = false;
    } else {
      data[bytes] = '\0';
    }
  }
  if (!ok) data.reset();
  if (id >= static_cast<WPARAM>(maxBrowserRequests) || !requests[id]) return;
  Request& request = *requests[id];
  request.data = std::move(data);
  request.dataSize = request.data ? static_cast<std::uint32_t>(size) : 0;
  request.state = ok ? 1 : 0;
  synchronizedSignalSemaphoreWithIndex(request.semaIndex);
}

void writeField(const void* bytes, std::int32_t size, const char* report) {
  if (size <= 0) return;
  DWORD written = 0;
  if (!WriteFile(hBrowserPipe, bytes, static_cast<DWORD>(size), &written, nullptr) ||
      written != static_cast<DWORD>(size))
    printLastError(report);
}

void writeSizedField(std::span<const std::uint8_t> bytes, const char* sizeReport, const char* bytesReport) {
  const auto size = static_cast<std::int32_t>(bytes.size());
  DWORD written = 0;
  if (!WriteFile(hBrowserPipe, &size, sizeof size, &written, nullptr) || written != sizeof size)
    printLastError(sizeReport);
  writeField(bytes.data(), size, bytesReport);
}

struct RequestWords {
  std::span<const std::uint8_t> url, target, data;
  bool post;
};

void sendRequest(std::int32_t id, const RequestWords& words) {
  if (!hBrowserPipe) {
    jxPrintf(words.post ? "Cannot submit URL post request -- there is no connection to a browser\n"
                        : "Cannot submit URL request -- there is no connection to a browser\n");
    return;
  }
  PostMessageA(browserWindow, words.post ? messages.postData : messages.requestData, static_cast<WPARAM>(id),
               0);
  SetLastError(0);
  writeSizedField(words.url, "Failed to write url size", "Failed to write url request");
  writeSizedField(words.target, "Failed to write target size", "Failed to write target request");
  if (words.post)
    writeSizedField(words.data, "Failed to write post data size", "Failed to write data request");
}

// Makes and sends a request whose arguments `read` has taken; answers its id.
template <class Read>
void primitiveRequest(std::int32_t argumentCount, bool post, Read read) {
  Arguments args{argumentCount};
  if (!require(browserWindow != nullptr)) return;
  std::int32_t slot = 0;
  while (slot < maxBrowserRequests && requests[slot]) ++slot;
  if (!require(slot < maxBrowserRequests)) return;
  RequestWords words{{}, {}, {}, post};
  const std::int32_t semaphore = read(args, words);
  if (args.failed()) return;
  if (!require(!isFileURL(reinterpret_cast<const char*>(words.url.data()),
                          static_cast<std::int32_t>(words.url.size()))))
    return;
  requests[slot].reset(new (std::nothrow) Request{nullptr, 0, semaphore, -1});
  if (!require(requests[slot] != nullptr)) return;
  sendRequest(slot, words);
  args.answerInteger(slot);
}

Request* requestAt(Arguments& args) {
  const std::int32_t id = args.integer(0);
  if (args.failed() || !require(id >= 0 && id < maxBrowserRequests && requests[id])) return nullptr;
  return requests[id].get();
}

}  // namespace

bool isFileURL(const char* bytes, std::int32_t length) {
  std::int32_t start = 0;
  while (start < length && bytes[start] == ' ') ++start;
  return length - start >= 5 && _strnicmp(bytes + start, "file:", 5) == 0;
}

void pluginInit() {
  messages = {
      RegisterWindowMessageA("JexletQuitSession"), RegisterWindowMessageA("JexletSetBrowserWindowSize"),
      RegisterWindowMessageA("JexletRequestData"), RegisterWindowMessageA("JexletPostData"),
      RegisterWindowMessageA("JexletReceiveData"), RegisterWindowMessageA("JexletInvalidateRect"),
      RegisterWindowMessageA("JexletBrowserPipe"), RegisterWindowMessageA("JexletClientPipe")};
}

void pluginHandleEvent(const MSG& message) {
  // A stray message must not end an ordinary session or install a pipe.
  if (!browserWindow || message.message == 0) return;
  if (message.message == messages.quitSession) {
    ExitProcess(0);
  } else if (message.message == messages.invalidateRect) {
    RECT client;
    if (!getFullScreenFlag() && IsWindow(browserWindow) && GetClientRect(browserWindow, &client))
      resizeMainWindow(client.right, client.bottom);
    InvalidateRect(stWindow, nullptr, FALSE);
  } else if (message.message == messages.setBrowserWindowSize) {
    if (!getFullScreenFlag())
      resizeMainWindow(static_cast<int>(message.wParam), static_cast<int>(message.lParam));
  } else if (message.message == messages.receiveData) {
    pluginReceiveData(message.wParam, message.lParam);
  } else if (message.message == messages.browserPipe) {
    pluginSetBrowserPipe(reinterpret_cast<HANDLE>(message.lParam));
  }
}

// The session's end: its pipes close, and its requests, which no response can reach now, go.
void pluginExit() {
  for (HANDLE* handle : {&hClientReadEnd, &hClientWriteEnd, &hBrowserPipe}) {
    if (*handle) CloseHandle(*handle);
    *handle = nullptr;
  }
  for (auto& request : requests) request.reset();
}

void primitivePluginBrowserReady() {
  Arguments args{0};
  if (!require(fBrowserMode)) return;
  args.answerBoolean(hBrowserPipe != nullptr);
}

void primitivePluginRequestURL() {
  primitiveRequest(3, false, [](Arguments& args, RequestWords& words) {
    words.url = args.bytes(0);
    words.target = args.bytes(1);
    return args.integer(2);
  });
}

void primitivePluginRequestURLStream() {
  primitiveRequest(2, false, [](Arguments& args, RequestWords& words) {
    words.url = args.bytes(0);
    return args.integer(1);
  });
}

void primitivePluginPostURL() {
  primitiveRequest(4, true, [](Arguments& args, RequestWords& words) {
    words.url = args.bytes(0);
    if (!args[1].isNil()) words.target = args.bytes(1);
    words.data = args.bytes(2);
    return args.integer(3);
  });
}

void primitivePluginRequestState() {
  Arguments args{1};
  const Request* request = requestAt(args);
  if (!request) return;
  if (request->state < 0)
    args.answerNil();
  else
    args.answerBoolean(request->state != 0);
}

void primitivePluginRequestFileHandle() {
  Arguments args{1};
  const Request* request = requestAt(args);
  if (!request || !require(request->data != nullptr)) return;
  using Open = Oop(const char*, std::int32_t, std::int32_t, std::int32_t);
  Open* open = moduleFunction<Open>("fileOpenNamesizewritesecure", "FilePlugin");
  if (!require(open != nullptr)) return;
  const Oop file = open(request->data.get(), static_cast<std::int32_t>(request->dataSize), 0, 0);
  if (args.failed()) return;
  args.answer(file);
}

void primitivePluginDestroyRequest() {
  Arguments args{1};
  const std::int32_t id = args.integer(0);
  if (args.failed() || !require(id >= 0 && id < maxBrowserRequests)) return;
  requests[id].reset();
  args.answerReceiver();
}

}  // namespace jexlet
