/*
 * Raises requests for the event check and carries them out. A request overwrites the stack limit;
 * the slow path compares that limit with the page's real one to tell a request from a real
 * overflow. The check first restores the limit, then does compaction and collection, and then, if
 * a process switch is allowed, turns the pending flags and due times into semaphore signals. Its
 * answer tells the caller whether one of those signals switched processes.
 */
#include "vm/interpreter/event_checks.h"

#include <string>

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/profiling.h"

namespace jexlet {

namespace {

InterruptCheckChain interruptCheckChain;

// The window system is polled at most this often from the event check.
constexpr std::uint64_t pollIntervalUsecs = 20000;

// Answers false without signalling when the slot is absent, nil or an immediate, so an image that
// has not registered a semaphore just loses the signal.
bool signalSpecialSemaphore(SpecialObject which) {
  const Oop semaphore = maybeSplObj(which);
  if (semaphore == noObject || isImmediate(semaphore) || semaphore == nilObject()) return false;
  return synchronousSignal(semaphore);
}

// A scavenge, a full collection when old space grew by a third since the last, and growth when free
// space is short; a low-space signal is due once when growing did not help.
void collectAsAsked() {
  needGCFlag = false;
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  const double inUse = static_cast<double>(bytesInUse());
  // The zero test avoids dividing by zero before a size has been recorded. Doubles let a shrunken
  // heap give a negative ratio where unsigned subtraction would wrap. From 60 MB to 80 MB the
  // ratio is 20 / 60, about 0.33.
  if (heapSizeAtPreviousGC > 0 &&
      (inUse - static_cast<double>(heapSizeAtPreviousGC)) / static_cast<double>(heapSizeAtPreviousGC) >=
          heapGrowthToSizeGCRatio) {
    fullGC();
  }
  // The loop ends when there is headroom or when growing answers 0. With headroom from the start
  // grew stays false, and the low-space test below still runs.
  bool grew = false;
  while (totalFreeOldSpace < growHeadroom && growOldSpaceByAtLeast(0) != 0) grew = true;
  if (grew && totalFreeOldSpace >= growHeadroom) return;
  if (lowSpaceThreshold != 0 && totalFreeOldSpace < lowSpaceThreshold) {
    signalLowSpace = true;
    // Zeroing the threshold keeps later collections from signalling again until it is set anew.
    lowSpaceThreshold = 0;
    if (maybeSplObj(SpecialObject::ProcessSignalingLowSpace) == nilObject()) {
      storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::ProcessSignalingLowSpace),
                                    specialObjectsOop, activeProcess());
    }
    // A check that may not switch processes returns before it reads signalLowSpace, so another
    // check is forced to deliver it.
    forceInterruptCheck();
  }
}

}  // namespace

void setBreakSelector(const char* name) {
  static std::string selector;
  if (name == nullptr) {
    breakSelector = nullptr;
    breakSelectorLength = -1;
    return;
  }
  selector = name;
  // Points into the static string, so the pointer holds until the next call changes the text.
  breakSelector = selector.c_str();
  breakSelectorLength = static_cast<std::int32_t>(selector.size());
}

InterruptCheckChain setInterruptCheckChain(InterruptCheckChain chain) {
  const InterruptCheckChain previous = interruptCheckChain;
  interruptCheckChain = chain;
  return previous;
}

void forceInterruptCheck() {
  // While the limit is still zero the request is dropped and not counted.
  if (stackLimit.load() == 0) return;
  StackPage* page = stackPage.load();
  if (page != nullptr) page->stackLimit.store(forcedStackLimit);
  stackLimit.store(forcedStackLimit);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (interruptCheckChain != nullptr) interruptCheckChain();
  ++statForceInterruptCheck;
}

void forceInterruptCheckFromHeartbeat() {
  if (suppressHeartbeatFlag) return;
  checkLongRunningPrimitiveFromHeartbeat();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  forceInterruptCheck();
}

bool checkForEventsMayContextSwitch(bool mayContextSwitch) {
  ++statCheckForEvents;
  StackPage* page = stackPage.load();
  // Restored before any work is done, so that a request arriving during the check forces another
  // one instead of being wiped out at the end.
  page->stackLimit.store(page->realStackLimit);
  stackLimit.store(page->realStackLimit);
  // The running page's head is brought up to date before compaction or collection, which may have
  // to walk its frames.
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  if (kezCompiledCodeCompactionCalledFor) commenceKezCompiledCodeCompaction();
  if (needGCFlag) collectAsAsked();
  // The flags and times below stay set for a later check that may switch.
  if (!mayContextSwitch) return false;
  // The |= does not short-circuit, so the later sources are still served after one has switched
  // processes.
  bool switched = signalProfileSemaphoreIfDue();
  switched |= signalLongRunningPrimitiveIfDue();
  if (signalLowSpace) {
    signalLowSpace = false;
    switched |= signalSpecialSemaphore(SpecialObject::LowSpaceSemaphore);
  }
  const std::uint64_t now = ioUTCMicroseconds();
  if (now >= nextPollUsecs) {
    ++statIOProcessEvents;
    ioProcessEvents();
    nextPollUsecs = now + pollIntervalUsecs;
  }
  // The exchange reads and clears in one step, so a key press arriving in between is not lost.
  if (interruptPending.exchange(false)) switched |= signalSpecialSemaphore(SpecialObject::InterruptSemaphore);
  const std::uint64_t wakeup = nextWakeupUsecs.load();
  if (wakeup != 0 && now >= wakeup) {
    nextWakeupUsecs.store(0);
    switched |= signalSpecialSemaphore(SpecialObject::TimerSemaphore);
  }
  if (pendingFinalizationSignals > 0) {
    // Several pending finalizations collapse into one signal.
    pendingFinalizationSignals = 0;
    switched |= signalSpecialSemaphore(SpecialObject::FinalizationSemaphore);
  }
  switched |= doSignalExternalSemaphores();
  return switched;
}

bool handleStackOverflowOrEventAllowContextSwitch(bool mayContextSwitch) {
  StackPage* page = stackPage.load();
  bool switched = false;
  // Equal limits mean that the page really ran out; otherwise the limit was forced and the event
  // check is due.
  if (stackLimit.load() == page->realStackLimit) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  } else {
    switched = checkForEventsMayContextSwitch(mayContextSwitch);
  }
  // Runs in both cases, since a forced limit hides whether the page is also full.
  handleStackOverflow();
  return switched;
}

}  // namespace jexlet
