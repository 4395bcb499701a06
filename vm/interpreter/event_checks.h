// Nothing on the hot paths polls. Whoever wants the VM thread's attention stores all ones into the
// stack limit, so the next activation or backward jump takes its slow path; there the event check
// does the pending work in a fixed order and may switch processes.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// Any thread.
void forceInterruptCheck();
void forceInterruptCheckFromHeartbeat();

bool checkForEventsMayContextSwitch(bool mayContextSwitch);
bool handleStackOverflowOrEventAllowContextSwitch(bool mayContextSwitch);

inline std::atomic<std::uint64_t> nextWakeupUsecs;
inline std::atomic<bool> interruptPending;
inline std::uint64_t nextPollUsecs;
inline bool signalLowSpace;
inline std::uint32_t lowSpaceThreshold;
inline bool suppressHeartbeatFlag;
inline bool fullScreenFlag;
inline std::uint32_t savedWindowSize;
// The interrupt key until the image names its own: '.' (0x2E) with modifier bit 11.
inline constexpr std::int32_t defaultInterruptKeycode = 0x82E;
inline std::int32_t interruptKeycode = defaultInterruptKeycode;
inline std::uint64_t statForceInterruptCheck;
inline std::uint64_t statCheckForEvents;
inline std::uint64_t statIOProcessEvents;

using InterruptCheckChain = void (*)();
InterruptCheckChain setInterruptCheckChain(InterruptCheckChain chain);

// The settings the host reads and the primitives change.
inline bool getFullScreenFlag() { return fullScreenFlag; }
inline bool setFullScreenFlag(bool fullScreen) { return fullScreenFlag = fullScreen; }
inline std::uint32_t getSavedWindowSize() { return savedWindowSize; }
inline void setSavedWindowSize(std::uint32_t size) { savedWindowSize = size; }
inline std::int32_t getInterruptKeycode() { return interruptKeycode; }
inline void setInterruptKeycode(std::int32_t keycode) { interruptKeycode = keycode; }
inline std::uint64_t getNextWakeupUsecs() { return nextWakeupUsecs.load(); }
inline void setNextWakeupUsecs(std::uint64_t usecs) { nextWakeupUsecs.store(usecs); }
// The user's interrupt key: the interrupt semaphore is signalled at the next check. Any thread.
inline void setInterruptPending(bool pending) {
  interruptPending = pending;
  forceInterruptCheck();
}
// Sends of this selector stop in the debugger; null for none. The text is copied.
void setBreakSelector(const char* name);

}  // namespace jexlet
