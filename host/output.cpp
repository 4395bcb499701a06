#include "host/output.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "host/window.h"
#include "plugins/support/win32_text.h"
#include "vm/host.h"

namespace jexlet {
namespace {

constexpr int paneLimit = 30000;
constexpr const char* paneBanner =
    "# Debug console\n# To close: F2 -> 'debug options' -> 'show output console'\n"
    "# To disable: F2 -> 'debug options' -> 'show console on errors'\n";

std::mutex pendingLock;
std::string pendingPaneText;  // from threads other than the VM thread

std::string logDirectory;
std::wstring logDirectoryWide;

struct Redirection {
  std::FILE* stream;
  bool ownFile;
};
constexpr std::size_t maxRedirections = 4;
Redirection redirections[maxRedirections];
std::size_t redirectionCount = 0;

bool phaseTimerArmed = false;
std::uint64_t lastPhaseMicroseconds = 0;

std::string withCarriageReturns(const std::string& text) {
  std::string result;
  result.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '\n' && (result.empty() || result.back() != '\r')) result += '\r';
    result += c;
  }
  return result;
}

// The pane's own visibility, whatever its parent's: a headless run keeps the main window hidden.
bool paneShown() { return (GetWindowLongW(consoleWindow, GWL_STYLE) & WS_VISIBLE) != 0; }

void appendToPane(std::string text) {
  if (!consoleWindow) return;
  if (fDynamicConsole && !paneShown()) {
    ShowWindow(consoleWindow, SW_SHOW);
    fShowConsole = true;
    text = paneBanner + text;
  }
  const std::wstring wide = toUtf16(withCarriageReturns(text));
  const int length = GetWindowTextLengthW(consoleWindow);
  if (length + static_cast<int>(wide.size()) > paneLimit) {
    SendMessageW(consoleWindow, EM_SETSEL, 0, length + wide.size() - paneLimit + paneLimit / 4);
    SendMessageW(consoleWindow, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  }
  const int end = GetWindowTextLengthW(consoleWindow);
  SendMessageW(consoleWindow, EM_SETSEL, end, end);
  SendMessageW(consoleWindow, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

void mirror(const std::string& text) {
  if (fIsConsole) return;
  outputLogMessage(text);
  if (!consoleWindow) return;
  if (!amInVMThread()) {
    const std::lock_guard hold{pendingLock};
    if (pendingPaneText.size() < paneLimit) pendingPaneText += text;
    return;
  }
  flushConsolePane();
  appendToPane(text);
}

int write(std::FILE* stream, const std::string& text) {
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  return written == text.size() ? static_cast<int>(written) : -1;
}

}  // namespace

std::string formatText(const char* format, std::va_list arguments) {
  std::va_list copy;
  va_copy(copy, arguments);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(length, '\0');
  std::vsnprintf(text.data(), length + 1, format, arguments);
  return text;
}

std::string formatText(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = formatText(format, arguments);
  va_end(arguments);
  return text;
}

int jxVfprintf(std::FILE* stream, const char* format, std::va_list arguments) {
  const std::string text = formatText(format, arguments);
  if (stream == stdout || stream == stderr) mirror(text);
  return write(stream, text);
}

int jxFprintf(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int result = jxVfprintf(stream, format, arguments);
  va_end(arguments);
  return result;
}

std::FILE* currentOutput() { return redirectionCount ? redirections[redirectionCount - 1].stream : stdout; }

namespace {

bool push(std::FILE* stream, bool ownFile) {
  if (redirectionCount == maxRedirections) {
    std::fputs("output file stack is full.\n", stderr);
    if (ownFile) std::fclose(stream);
    return false;
  }
  redirections[redirectionCount++] = {stream, ownFile};
  return true;
}

}  // namespace

bool pushOutputStream(std::FILE* stream) { return push(stream, false); }

bool pushOutputFile(const char* name) {
  if (redirectionCount == maxRedirections) return push(nullptr, false);
  std::FILE* file = _wfopen(toUtf16(name).c_str(), L"ab");
  if (!file) {
    jxFprintf(stderr, "could not open \"%s\" for writing.\n", name);
    return false;
  }
  return push(file, true);
}

void popOutputFile() {
  if (redirectionCount == 0) {
    std::fputs("output file stack is empty.\n", stderr);
    return;
  }
  const Redirection& top = redirections[--redirectionCount];
  std::fflush(top.stream);
  if (top.ownFile) std::fclose(top.stream);
}

int jxPrintf(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const int result = jxVfprintf(currentOutput(), format, arguments);
  va_end(arguments);
  return result;
}

int jxPutchar(int character) { return jxPrintf("%c", character); }

void outputLogMessage(const std::string& text) {
  if (logName.empty()) return;
  const std::wstring name = toUtf16(logName);
  HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void flushConsolePane() {
  std::string text;
  {
    const std::lock_guard hold{pendingLock};
    text.swap(pendingPaneText);
  }
  if (!text.empty()) appendToPane(text);
}

int jxMessageBox(UINT flags, const char* caption, const std::string& text, int unattended) {
  if (!fHeadlessImage) {
    const int answer =
        MessageBoxW(stWindow, toUtf16(text).c_str(), toUtf16(caption).c_str(), flags | MB_SETFOREGROUND);
    if (answer > 0) return answer;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return unattended;
}

void abortMessage(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  if (fHeadlessImage || MessageBoxW(nullptr, toUtf16(text).c_str(), L"Vesk32KezVM!",
                                    MB_OK | MB_TASKMODAL | MB_SETFOREGROUND) <= 0) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  std::exit(-1);
}

namespace {

// The system's message for an error code, in the user's default language.
std::string systemMessage(DWORD code) {
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                 reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const std::string text = message ? toUtf8(message) : std::string{};
  if (message) LocalFree(message);
  return text;
}

}  // namespace

void printLastError(const char* text) {
  const DWORD code = GetLastError();
  jxPrintf("%s (%lu) -- %s\n", text, code, systemMessage(code).c_str());
}

void vprintLastError(const char* format, ...) {
  const DWORD code = GetLastError();
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  jxPrintf("%s (%lu: %s)\n", text.c_str(), code, systemMessage(code).c_str());
}

int DPRINTF(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  if (!fIsConsole) OutputDebugStringW(toUtf16(text).c_str());
  return std::printf("%s", text.c_str());
}

std::string secondsText(std::uint64_t microseconds) {
  const std::uint64_t milliseconds = (microseconds + 500) / 1000;
  return formatText("%lu.%03lu", static_cast<unsigned long>(milliseconds / 1000),
                    static_cast<unsigned long>(milliseconds % 1000));
}

void printPhaseTime(int kind) {
  if (kind == 1) {
    phaseTimerArmed = true;
    const std::time_t now = std::time(nullptr);
    jxPrintf("started at %s", std::asctime(std::localtime(&now)));
    lastPhaseMicroseconds = ioUTCMicrosecondsNow();
    return;
  }
  if (!phaseTimerArmed) return;
  const std::uint64_t now = ioUTCMicrosecondsNow();
  const std::uint64_t elapsed = now - lastPhaseMicroseconds;
  lastPhaseMicroseconds = now;
  if (kind == 2) {
    jxPrintf("loaded in %ss\n", secondsText(elapsed).c_str());
    return;
  }
  phaseTimerArmed = false;
  if (elapsed > 0xFFFFFFFFu)
    std::printf("ran for a long time\n");
  else
    jxPrintf("ran for %ss\n", secondsText(elapsed).c_str());
}

bool ioSetLogDirectoryOfSize(const char* bytes, std::uint32_t length) {
  if (length >= maxPathBytes) return false;
  logDirectory.assign(bytes, length);
  logDirectoryWide = toUtf16(logDirectory);
  return true;
}

const char* ioGetLogDirectory() { return logDirectory.c_str(); }

}  // namespace jexlet
