#include <atomic>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plugins/Win32OSProcessPlugin/process_layer.h"
#include "plugins/support/win32_handle.h"

namespace jexlet::osprocess {
namespace {

std::uint32_t valueOf(HANDLE handle) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}
HANDLE handleOf(std::uint32_t value) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value)); }

std::unordered_set<std::uint32_t> givenOut;

// The module's own threads, by handle, with their stop requests.
enum class WorkerKind { Reader, Waiter };
struct Worker {
  WorkerKind kind;
  std::shared_ptr<std::atomic<bool>> ended;
};
std::unordered_map<std::uint32_t, Worker> workers;

// A slot belongs to the reader whose ticket it holds; the tables are shared with the readers.
struct Slot {
  SlotValues values{};
  std::uint64_t owner = 0;
};
Slot slots[slotCount];
SRWLOCK slotLock = SRWLOCK_INIT;
std::uint64_t lastTicket;

struct ReaderArguments {
  std::int32_t slot;
  HANDLE source;
  std::uint64_t ticket;
  Signal signal;
  std::shared_ptr<std::atomic<bool>> ended;
};

DWORD WINAPI readByte(void* argument) {
  const std::unique_ptr<ReaderArguments> reader{static_cast<ReaderArguments*>(argument)};
  std::uint8_t byte = 0;
  DWORD count = 0;
  const BOOL status = ReadFile(reader->source, &byte, 1, &count, nullptr);
  AcquireSRWLockExclusive(&slotLock);
  Slot& slot = slots[reader->slot];
  if (slot.owner == reader->ticket && !*reader->ended) {
    slot.values = {byte, count, status};
    reader->signal(reader->slot);
  }
  ReleaseSRWLockExclusive(&slotLock);
  return status;
}

struct WaiterArguments {
  std::vector<HANDLE> handles;
  std::int32_t semaphoreIndex;
  Signal signal;
};

void CALLBACK endWait(ULONG_PTR) {}

DWORD WINAPI awaitAny(void* argument) {
  const std::unique_ptr<WaiterArguments> waiter{static_cast<WaiterArguments*>(argument)};
  const DWORD result =
      WaitForMultipleObjectsEx(waiter->handles.size(), waiter->handles.data(), FALSE, INFINITE, TRUE);
  if (result != WAIT_IO_COMPLETION) waiter->signal(waiter->semaphoreIndex);
  return result;
}

template <class Arguments>
HANDLE startWorker(LPTHREAD_START_ROUTINE body, std::unique_ptr<Arguments> arguments, WorkerKind kind,
                   std::shared_ptr<std::atomic<bool>> ended) {
  const HANDLE thread =
      CreateThread(nullptr, 1024, body, arguments.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return nullptr;
  arguments.release();
  workers[valueOf(thread)] = {kind, std::move(ended)};
  return giveOut(thread);
}

bool isStandardHandle(HANDLE handle) {
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
    if (handle == GetStdHandle(stream)) return true;
  return false;
}

// An inheritable copy, or nothing for a handle that cannot be copied.
UniqueHandle inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!handle || !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle{copy};
}

}  // namespace

HANDLE giveOut(HANDLE handle) {
  if (handle) givenOut.insert(valueOf(handle));
  return handle;
}

HANDLE accepted(std::uint32_t value, bool (*isOpenFile)(std::uint32_t)) {
  const HANDLE handle = handleOf(value);
  if (value != 0 &&
      (givenOut.contains(value) || isStandardHandle(handle) || (isOpenFile && isOpenFile(value))))
    return handle;
  return nullptr;
}

bool closeGivenOut(HANDLE handle) {
  if (!givenOut.contains(valueOf(handle))) return false;
  const bool closed = CloseHandle(handle);
  // Pseudo handles are not closed by the system and stay good.
  if (handle != GetCurrentProcess() && handle != GetCurrentThread()) {
    givenOut.erase(valueOf(handle));
    workers.erase(valueOf(handle));
  }
  return closed;
}

HANDLE startReading(std::int32_t slot, HANDLE source, Signal signal) {
  AcquireSRWLockExclusive(&slotLock);
  slots[slot] = {{}, ++lastTicket};
  const std::uint64_t ticket = lastTicket;
  ReleaseSRWLockExclusive(&slotLock);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  return startWorker(readByte,
                     std::make_unique<ReaderArguments>(ReaderArguments{slot, source, ticket, signal, ended}),
                     WorkerKind::Reader, ended);
}

SlotValues slotValues(std::int32_t slot) {
  AcquireSRWLockShared(&slotLock);
  const SlotValues values = slots[slot].values;
  ReleaseSRWLockShared(&slotLock);
  return values;
}

HANDLE startWaiting(std::span<const HANDLE> handles, std::int32_t semaphoreIndex, Signal signal) {
  auto arguments = std::make_unique<WaiterArguments>(
      WaiterArguments{{handles.begin(), handles.end()}, semaphoreIndex, signal});
  return startWorker(awaitAny, std::move(arguments), WorkerKind::Waiter,
                     std::make_shared<std::atomic<bool>>(false));
}

bool endWorker(HANDLE thread) {
  const auto worker = workers.find(valueOf(thread));
  if (worker == workers.end()) return false;
  *worker->second.ended = true;
  for (int attempt = 0; attempt < 200 && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT; ++attempt) {
    if (worker->second.kind == WorkerKind::Waiter) {
      QueueUserAPC(endWait, thread, 0);
    } else {
      CancelSynchronousIo(thread);
    }
    WaitForSingleObject(thread, 5);
  }
  return true;
}

std::optional<Started> command(const std::string& commandLine,
                               const std::optional<std::array<HANDLE, 3>>& streams) {
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  UniqueHandle copies[3];
  if (streams) {
    for (int i = 0; i < 3; ++i) copies[i] = inheritable((*streams)[i]);
    startup.hStdInput = copies[0].get();
    startup.hStdOutput = copies[1].get();
    startup.hStdError = copies[2].get();
    startup.dwFlags |= STARTF_USESTDHANDLES;
  }
  // A child takes the foreground only from its VM, as the system lets a program that is in front
  // hand it on: started by a headless VM, or by one behind another program's window, it opens behind
  // that window. A console program's new console is such a window.
  DWORD front = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &front);
  if (front != GetCurrentProcessId() && !(startup.dwFlags & STARTF_USESHOWWINDOW)) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNOACTIVATE;
  }
  std::string line = commandLine;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started))
    return std::nullopt;
  return Started{giveOut(started.hProcess), giveOut(started.hThread), started.dwProcessId,
                 started.dwThreadId};
}

}  // namespace jexlet::osprocess
