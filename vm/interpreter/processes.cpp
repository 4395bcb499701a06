/*
 * Keeps runnable Processes in an Array of linked lists, one per priority, and moves the
 * interpreter from one Process to another. A preempted process is queued first; then
 * transferTofrom parks its frame in a context and loads the registers from the next process's
 * context. highestRunnableProcessPriority bounds the search for the next process: queueing above
 * it raises it, and zero means unknown, so the search starts at the top.
 */
#include "vm/interpreter/processes.h"

#include <algorithm>

#include "vm/debug/debug_output.h"
#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

Oop processLists() { return fetchPointerofObject(SchedulerSlot::processLists, schedulerPointer()); }

// A priority that is not a SmallInteger counts as 1. With 80 lists, 95 becomes 80 and -3 becomes
// 1. The inner max keeps clamp's upper bound from falling below its lower one.
std::uint32_t runQueuePriorityOf(Oop process, Oop lists) {
  const Oop priority = fetchPointerofObject(ProcessSlot::priority, process);
  const std::int64_t value = isIntegerObject(priority) ? integerValueOf(priority) : 1;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 1, std::max(numSlotsOf(lists), 1u)));
}

// The page of a resumed frame goes just before the first page in use, so that it is the least
// recently used page in use and the free pages stay after the head.
void placeAmongPagesInUse(StackPage* page) {
  StackPage* inUse = page->nextPage;
  while (isFree(inUse) && inUse != page) inUse = inUse->nextPage;
  if (inUse == page || inUse->prevPage == page) return;
  page->prevPage->nextPage = page->nextPage;
  page->nextPage->prevPage = page->prevPage;
  page->nextPage = inUse;
  page->prevPage = inUse->prevPage;
  inUse->prevPage->nextPage = page;
  inUse->prevPage = page;
}

}  // namespace

Oop schedulerPointer() {
  return fetchPointerofObject(AssociationSlot::value, splObj(SpecialObject::SchedulerAssociation));
}
Oop activeProcess() { return fetchPointerofObject(SchedulerSlot::activeProcess, schedulerPointer()); }

bool isEmptyList(Oop list) { return fetchPointerofObject(LinkedListSlot::firstLink, list) == nilObject(); }

// The list must not be empty, as nextLink is written into the link taken off. myList stays as it
// was; transferTofrom clears it when the process runs.
Oop removeFirstLinkOfList(Oop list) {
  const Oop first = fetchPointerofObject(LinkedListSlot::firstLink, list);
  const Oop last = fetchPointerofObject(LinkedListSlot::lastLink, list);
  if (first == last) {
    storePointerofObjectwithValue(LinkedListSlot::firstLink, list, nilObject());
    storePointerofObjectwithValue(LinkedListSlot::lastLink, list, nilObject());
  } else {
    storePointerofObjectwithValue(LinkedListSlot::firstLink, list,
                                  fetchPointerofObject(ProcessSlot::nextLink, first));
  }
  // addLastLinktoList does not reset a new link's nextLink, so a stale one would chain the rest of
  // this list to the next queue the process joins.
  storePointerofObjectwithValue(ProcessSlot::nextLink, first, nilObject());
  return first;
}

void addLastLinktoList(Oop link, Oop list) {
  if (isEmptyList(list)) {
    storePointerofObjectwithValue(LinkedListSlot::firstLink, list, link);
  } else {
    storePointerofObjectwithValue(ProcessSlot::nextLink, fetchPointerofObject(LinkedListSlot::lastLink, list),
                                  link);
  }
  storePointerofObjectwithValue(LinkedListSlot::lastLink, list, link);
  storePointerofObjectwithValue(ProcessSlot::myList, link, list);
}

Oop runQueueOf(Oop process) {
  const Oop lists = processLists();
  return fetchPointerofObject(runQueuePriorityOf(process, lists) - 1, lists);
}

// A yielding process goes behind the others of its priority; otherwise it goes in front and is the
// next of them to run.
void putToSleepyieldingIf(Oop process, bool yielding) {
  const Oop lists = processLists();
  const std::uint32_t priority = runQueuePriorityOf(process, lists);
  // With the bound at 40, a process queued at 60 must raise it, or a search from 40 down would
  // miss it.
  if (highestRunnableProcessPriority != 0 && highestRunnableProcessPriority < priority)
    highestRunnableProcessPriority = priority;
  const Oop list = fetchPointerofObject(priority - 1, lists);
  if (yielding) {
    addLastLinktoList(process, list);
    return;
  }
  const Oop first = fetchPointerofObject(LinkedListSlot::firstLink, list);
  storePointerofObjectwithValue(ProcessSlot::nextLink, process, first);
  storePointerofObjectwithValue(LinkedListSlot::firstLink, list, process);
  if (first == nilObject()) storePointerofObjectwithValue(LinkedListSlot::lastLink, list, process);
  storePointerofObjectwithValue(ProcessSlot::myList, process, list);
}

Oop wakeHighestPriority() {
  StackPage* page = stackPage.load();
  if (page != nullptr) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  }
  const Oop lists = processLists();
  std::uint32_t priority =
      highestRunnableProcessPriority == 0 ? numSlotsOf(lists) : highestRunnableProcessPriority;
  for (; priority > 0; --priority) {
    const Oop list = fetchPointerofObject(priority - 1, lists);
    while (!isEmptyList(list)) {
      const Oop process = removeFirstLinkOfList(list);
      // A process whose context is no longer live is dropped, and the search goes on in the same
      // list.
      if (isLiveContext(fetchPointerofObject(ProcessSlot::suspendedContext, process))) {
        highestRunnableProcessPriority = priority;
        return process;
      }
      warning("evicted zombie process from run queue");
    }
  }
  error("scheduler could not find a runnable process");
}

// Puts the old process on no list, so a caller that wants it to stay runnable queues it first.
void transferTofrom(Oop newProcess, std::int32_t source) {
  const Oop oldProcess = activeProcess();
  if (traceFlags & trace_flag::processSwitches)
    recordTraceEvent(trace_event::contextSwitch, oldProcess, source);
  ++statProcessSwitch;
  *--stackPointer = Oop{instructionPointer};
  StackPage* page = stackPage.load();
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  instructionPointer = 0;
  // The stack grows down, so adding 4 steps over the resume address just pushed and leaves it out
  // of the frame's own stack.
  const Oop oldContext = ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer) + 4);
  storePointerofObjectwithValue(ProcessSlot::suspendedContext, oldProcess, oldContext);
  storePointerofObjectwithValue(SchedulerSlot::activeProcess, schedulerPointer(), newProcess);
  storePointerofObjectwithValue(ProcessSlot::myList, newProcess, nilObject());
  // Read after the old process's context was stored, so a switch to the process that is already
  // active finds the right context.
  const Oop context = fetchPointerofObject(ProcessSlot::suspendedContext, newProcess);
  storePointerofObjectwithValue(ProcessSlot::suspendedContext, newProcess, nilObject());
  StackPage* resumed;
  if (isMarriedOrWidowedContext(context) && !isWidowedContext(context)) {
    const Address fp = frameOfMarriedContext(context);
    resumed = stackPageFor(fp);
    // The registers are loaded from the page's head, so frames above the resumed one must first
    // move to another page.
    if (fp != resumed->headFP) {
      // Keep the page safe from being taken for the frames above the resumed one.
      markStackPageNextMostRecentlyUsed(resumed);
      StackPage* newPage = newStackPage();
      moveFramesInthroughtoPage(resumed, checkedFindFrameAboveinPage(fp, resumed), newPage);
      placeAmongPagesInUse(newPage);
    }
  } else {
    resumed = makeBaseFrameFor(context);
  }
  setStackPageAndLimit(resumed);
  stackPointer = pointerAt<Oop>(resumed->headSP);
  framePointer = resumed->headFP;
  if (!isMachineCodeFrame(framePointer)) method = frameMethodObject(framePointer);
  // Takes off the resume address that was pushed when the process was suspended.
  instructionPointer = bits(*stackPointer++);
}

// Equal priority does not preempt: with the active process at 40, another at 40 joins the back of
// its queue and the answer is false, while one at 50 takes over and the answer is true.
bool resumepreemptedYieldingIffrom(Oop process, bool preemptedYielding, std::int32_t source) {
  const Oop active = activeProcess();
  const Oop lists = processLists();
  if (runQueuePriorityOf(active, lists) >= runQueuePriorityOf(process, lists)) {
    putToSleepyieldingIf(process, true);
    return false;
  }
  putToSleepyieldingIf(active, preemptedYielding);
  transferTofrom(process, source);
  return true;
}

// Answers true only when the signal switched processes. Without a waiter the signal is counted,
// but at maxSmallInteger the primitive fails and the count stays.
bool synchronousSignal(Oop semaphore) {
  if (isEmptyList(semaphore)) {
    const std::int32_t excess = quickFetchIntegerofObject(SemaphoreSlot::excessSignals, semaphore);
    if (excess < maxSmallInteger) {
      storePointerUncheckedofObjectwithValue(SemaphoreSlot::excessSignals, semaphore,
                                             integerObjectOf(excess + 1));
    } else {
      primitiveFail();
    }
    return false;
  }
  // A waiter that became another object is found at its new place.
  if (isOopForwarded(fetchPointerofObject(LinkedListSlot::firstLink, semaphore)))
    followForwardedObjectFieldstoDepth(semaphore, 0);
  const Oop waiter = removeFirstLinkOfList(semaphore);
  return resumepreemptedYieldingIffrom(waiter, preemptionYields, trace_source::semaphoreSignal);
}

bool doSignalSemaphoreWithIndex(std::int32_t index) {
  const Oop table = splObj(SpecialObject::ExternalObjects);
  if (!isArray(table) || index < 1 || static_cast<std::uint32_t>(index) > numSlotsOf(table)) return false;
  const Oop semaphore = fetchPointerofObject(static_cast<std::uint32_t>(index - 1), table);
  // Immediates have no header to hold a class index, so they are ruled out first. A class's hash
  // bits serve as its class index, so equality means the object is a Semaphore.
  if (isImmediate(semaphore) || isImmediate(classSemaphore()) ||
      bits(classIndexOf(semaphore)) != rawHashBitsOf(classSemaphore())) {
    return false;
  }
  return synchronousSignal(semaphore);
}

// Queues the waiter without ever switching to it. True means that nobody waited; such a signal is
// not added to excessSignals.
bool signalNoResume(Oop semaphore) {
  if (isEmptyList(semaphore)) return true;
  putToSleepyieldingIf(removeFirstLinkOfList(semaphore), true);
  return false;
}

bool canContextSwitchIfActivatingheader(Oop aMethod, Oop header) {
  return !methodHeaderHasPrimitive(header) ||
         primitiveIndexOfMethodheader(aMethod, header) != unwindProtectPrimitive;
}

}  // namespace jexlet
