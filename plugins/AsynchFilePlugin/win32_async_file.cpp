#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "plugins/AsynchFilePlugin/async_file.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_report.h"

namespace jexlet::asyncfile {

enum class Status : std::int32_t { Done, Error, Busy };

class AsyncFile {
 public:
  UniqueHandle file;
  UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle thread;
  std::atomic<bool> stopping = false;
  bool writable = false;
  std::int32_t semaphoreIndex = 0;
  Signal signal = nullptr;

  // The operation: written by the VM thread before it sets the event, read by the worker after.
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  bool isRead = false;
  std::unique_ptr<std::byte[], Releaser<std::free>> buffer;
  std::uint32_t bufferSize = 0;

  // The result: written by the worker before it publishes the status.
  std::uint32_t bytesTransferred = 0;
  std::atomic<Status> status = Status::Done;

  // Keeps the old buffer when a bigger one cannot be had.
  bool reserve(std::uint32_t size) {
    if (size <= bufferSize) return true;
    std::byte* const bigger = static_cast<std::byte*>(std::malloc(size));
    if (!bigger) return false;
    buffer.reset(bigger);
    bufferSize = size;
    return true;
  }

  void perform() {
    DWORD moved = 0;
    OVERLAPPED at{};
    at.Offset = position;
    bool done = true;
    if (count > 0) {
      done = isRead ? ReadFile(file.get(), buffer.get(), count, &moved, &at)
                    : WriteFile(file.get(), buffer.get(), count, &moved, &at);
      if (!done && isRead && GetLastError() == ERROR_HANDLE_EOF) done = true;
    }
    bytesTransferred = moved;
    status.store(done ? Status::Done : Status::Error, std::memory_order_release);
  }

  void start() {
    status.store(Status::Busy, std::memory_order_release);
    SetEvent(event.get());
  }
};

namespace {

DWORD WINAPI work(void* argument) {
  const std::unique_ptr<std::shared_ptr<AsyncFile>> owner{static_cast<std::shared_ptr<AsyncFile>*>(argument)};
  AsyncFile& file = **owner;
  for (;;) {
    WaitForSingleObject(file.event.get(), INFINITE);
    // A start and a close may both come before the worker wakes: the operation still goes first.
    if (file.status.load(std::memory_order_acquire) == Status::Busy) {
      file.perform();
      if (!file.stopping) file.signal(file.semaphoreIndex);
    }
    if (file.stopping) return 0;
  }
}

bool startWorker(const std::shared_ptr<AsyncFile>& file) {
  auto* const owner = new std::shared_ptr<AsyncFile>{file};
  file->thread = UniqueHandle{CreateThread(nullptr, 128 * 1024, work, owner,
                                           CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)};
  if (!file->thread) {
    reportLastError("CreateThread() failed");
    delete owner;
    return false;
  }
  if (!SetThreadPriority(file->thread.get(), THREAD_PRIORITY_HIGHEST))
    reportLastError("SetThreadPriority() failed");
  if (ResumeThread(file->thread.get()) != static_cast<DWORD>(-1)) return true;
  reportLastError("ResumeThread() failed");
  TerminateThread(file->thread.get(), 0);  // it never ran, so it holds nothing
  delete owner;
  return false;
}

bool isBusy(const AsyncFile& file) { return file.status.load(std::memory_order_acquire) == Status::Busy; }

}  // namespace

std::shared_ptr<AsyncFile> open(std::wstring_view name, bool writable, std::int32_t semaphoreIndex,
                                Signal signal) {
  auto file = std::make_shared<AsyncFile>();
  const std::wstring terminated{name};
  file->file =
      UniqueHandle{CreateFileW(terminated.c_str(), writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                               writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               writable ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  file->writable = writable;
  file->semaphoreIndex = semaphoreIndex;
  file->signal = signal;
  if (!file->file || !file->event || !startWorker(file)) return nullptr;
  return file;
}

bool startRead(AsyncFile& file, std::uint32_t position, std::uint32_t count) {
  if (isBusy(file) || !file.reserve(count)) return false;
  file.position = position;
  file.count = count;
  file.isRead = true;
  file.start();
  return true;
}

bool startWrite(AsyncFile& file, std::uint32_t position, std::span<const std::byte> bytes) {
  if (isBusy(file) || !file.writable || !file.reserve(bytes.size())) return false;
  std::copy(bytes.begin(), bytes.end(), file.buffer.get());
  file.position = position;
  file.count = bytes.size();
  file.isRead = false;
  file.start();
  return true;
}

std::int32_t readResult(AsyncFile& file, std::span<std::byte> destination) {
  switch (file.status.load(std::memory_order_acquire)) {
    case Status::Busy: return busyResult;
    case Status::Error: return errorResult;
    case Status::Done: break;
  }
  const std::uint32_t count = std::min<std::uint64_t>(file.bytesTransferred, destination.size());
  if (count > 0) std::copy_n(file.buffer.get(), count, destination.data());
  return count;
}

std::int32_t writeResult(const AsyncFile& file) {
  switch (file.status.load(std::memory_order_acquire)) {
    case Status::Busy: return busyResult;
    case Status::Error: return errorResult;
    case Status::Done: break;
  }
  return file.bytesTransferred;
}

bool close(std::shared_ptr<AsyncFile> file, std::uint32_t patience) {
  file->stopping = true;
  SetEvent(file->event.get());
  if (WaitForSingleObject(file->thread.get(), patience) != WAIT_OBJECT_0) {
    // The worker is ended by cancelling its call, not by killing the thread, which could leave a lock
    // of the process held. A cancel reaches only a call already under way, so it is repeated while
    // the worker may still be on its way into one.
    jxPrintf("Terminating async thread\n");
    for (int attempt = 0; attempt < 20; ++attempt) {
      CancelSynchronousIo(file->thread.get());
      if (WaitForSingleObject(file->thread.get(), 10) == WAIT_OBJECT_0) break;
    }
    return true;
  }
  if (CloseHandle(file->file.release())) return true;
  reportLastError("AsyncFileClose failed");
  return false;
}

}  // namespace jexlet::asyncfile
