// The system half of the process module. The image holds handles as plain bytes that it may keep in a
// snapshot, copy or close twice, so the module acts only on handles it gave out in this run and has not
// closed, on the standard handles and on the file module's open files; any other value is handed to
// the system as an invalid handle. Workers (a wait for processes, a one-byte read) never touch objects
// and tell the image through a semaphore. Only the VM thread calls these.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace jexlet::osprocess {

using Signal = bool (*)(std::int32_t semaphoreIndex);

// Registers a handle given to the image; answers it.
HANDLE giveOut(HANDLE handle);
// The handle itself when the module may act on it, else null. `isOpenFile` asks the file module.
HANDLE accepted(std::uint32_t value, bool (*isOpenFile)(std::uint32_t) = nullptr);
// Closes a handle that was given out; false for any other.
bool closeGivenOut(HANDLE handle);

// Reading one byte on a worker; the slot's index is also the semaphore it signals.
inline constexpr std::int32_t slotCount = 512;
struct SlotValues {
  std::uint8_t byte;
  std::uint32_t count;  // 1, or 0 at the end of the file
  std::int32_t status;  // non-zero when the read succeeded; 0 when it failed or has not finished
};
// Clears the slot and starts a reader; answers its thread handle, given out, or null. A newer read
// of the slot overtakes an older one, whose result is then dropped.
HANDLE startReading(std::int32_t slot, HANDLE source, Signal signal);
SlotValues slotValues(std::int32_t slot);

// A worker that signals the semaphore once any of the handles is signalled, at once when there are none.
HANDLE startWaiting(std::span<const HANDLE> handles, std::int32_t semaphoreIndex, Signal signal);

// Ends one of the module's own workers by request, without a signal; false for any other thread.
bool endWorker(HANDLE thread);

struct Started {
  HANDLE process, thread;  // given out
  DWORD processId, threadId;
};
// The command line goes to the system unchanged. Given streams are inherited by the child as its
// standard handles; otherwise it gets the VM's own startup information.
std::optional<Started> command(const std::string& commandLine,
                               const std::optional<std::array<HANDLE, 3>>& streams);

}  // namespace jexlet::osprocess
