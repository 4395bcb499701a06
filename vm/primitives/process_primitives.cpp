// Semaphores, processes and critical sections, and the semaphores that the VM signals by itself.
// A primitive that switches processes answers on the old process's stack first.

#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/external_semaphores.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/vm_state.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t criticalSectionOwner = 2;

bool inInterpreter() { return instructionPointer >= heapBase; }

// After a switch a due profiling tick samples what now runs.
void afterSwitch(bool fromInterpreter) {
  if (nextProfileTick > 0) checkProfileTick(newMethod);
  returnToExecutivepostContextSwitch(fromInterpreter, true);
}

void switchTo(Oop process, bool fromInterpreter, std::int32_t source) {
  transferTofrom(process, source);
  afterSwitch(fromInterpreter);
}

void afterResuming(bool switched, bool fromInterpreter) {
  if (switched) afterSwitch(fromInterpreter);
}

// The active process waits on a list and the highest-priority ready process runs.
void waitOn(Oop list, std::int32_t source) {
  const bool fromInterpreter = inInterpreter();
  const Oop active = activeProcess();
  addLastLinktoList(active, list);
  switchTo(wakeHighestPriority(), fromInterpreter, source);
}

bool isSemaphoreOrNil(Oop oop) {
  return oop == nilObject() || (isNonImmediate(oop) && fetchClassOf(oop) == classSemaphore());
}

void setSpecialObject(SpecialObject which, Oop value) {
  storePointerofObjectwithValue(static_cast<std::uint32_t>(which), specialObjectsOop, value);
}

// The process of 186 and 187: the argument, trusted, or the active process.
Oop processForCriticalSection() { return argumentCount == 1 ? stackTop() : activeProcess(); }

}  // namespace

void primitiveSignal() {
  const Oop semaphore = stackTop();
  if (!isPointers(semaphore) || numSlotsOf(semaphore) <= SemaphoreSlot::excessSignals) return primitiveFail();
  const bool fromInterpreter = inInterpreter();
  afterResuming(synchronousSignal(semaphore), fromInterpreter);
}

void primitiveWait() {
  const Oop semaphore = stackTop();
  if (!isPointers(semaphore) || numSlotsOf(semaphore) <= SemaphoreSlot::excessSignals) return primitiveFail();
  const Oop excess = fetchPointerofObject(SemaphoreSlot::excessSignals, semaphore);
  if (isIntegerObject(excess) && integerValueOf(excess) > 0) {
    storePointerUncheckedofObjectwithValue(SemaphoreSlot::excessSignals, semaphore,
                                           integerObjectOf(integerValueOf(excess) - 1));
    return;
  }
  waitOn(semaphore, trace_source::wait);
}

void primitiveResume() {
  const Oop process = stackTop();
  if (!isPointers(process) || numSlotsOf(process) <= ProcessSlot::myList ||
      !isContext(fetchPointerofObject(ProcessSlot::suspendedContext, process)))
    return primitiveFail();
  const bool fromInterpreter = inInterpreter();
  afterResuming(resumepreemptedYieldingIffrom(process, preemptionYields, trace_source::resume),
                fromInterpreter);
}

void primitiveSuspend() {
  const Oop process = stackTop();
  if (!isPointers(process) || numSlotsOf(process) <= ProcessSlot::myList) return primitiveFail();
  if (process == activeProcess()) {
    const bool fromInterpreter = inInterpreter();
    popthenPush(1, nilObject());
    return switchTo(wakeHighestPriority(), fromInterpreter, trace_source::suspend);
  }
  const Oop list = followFieldofObject(ProcessSlot::myList, process);
  if (list == nilObject()) return primitiveFailFor(BadReceiver);
  if (!isPointers(list) || numSlotsOf(list) <= LinkedListSlot::lastLink) return primitiveFail();
  const Oop next = fetchPointerofObject(ProcessSlot::nextLink, process);
  Oop previous = nilObject();
  for (Oop link = fetchPointerofObject(LinkedListSlot::firstLink, list); link != process;
       link = fetchPointerofObject(ProcessSlot::nextLink, link)) {
    if (link == nilObject() || !isPointers(link)) return primitiveFail();
    previous = link;
  }
  if (previous == nilObject())
    storePointerofObjectwithValue(LinkedListSlot::firstLink, list, next);
  else
    storePointerofObjectwithValue(ProcessSlot::nextLink, previous, next);
  if (fetchPointerofObject(LinkedListSlot::lastLink, list) == process)
    storePointerofObjectwithValue(LinkedListSlot::lastLink, list, previous);
  storePointerofObjectwithValue(ProcessSlot::nextLink, process, nilObject());
  storePointerofObjectwithValue(ProcessSlot::myList, process, nilObject());
  popthenPush(1, list);
}

void primitiveYield() {
  const Oop active = activeProcess();
  const Oop runQueue = runQueueOf(active);
  if (isEmptyList(runQueue)) return;
  const bool fromInterpreter = inInterpreter();
  addLastLinktoList(active, runQueue);
  switchTo(wakeHighestPriority(), fromInterpreter, trace_source::yield);
}

void primitiveExitCriticalSection() {
  const Oop section = stackTop();
  if (!isPointers(section) || numSlotsOf(section) <= criticalSectionOwner) return primitiveFail();
  if (isEmptyList(section)) {
    storePointerofObjectwithValue(criticalSectionOwner, section, nilObject());
    return;
  }
  const Oop owner = removeFirstLinkOfList(section);
  storePointerofObjectwithValue(criticalSectionOwner, section, owner);
  const bool fromInterpreter = inInterpreter();
  afterResuming(resumepreemptedYieldingIffrom(owner, preemptionYields, trace_source::exitCritical),
                fromInterpreter);
}

namespace {

// The receiver when it can be a critical section and the primitive has at most one argument, the
// process that asks; noObject, with the primitive failed, otherwise.
Oop criticalSectionReceiver() {
  const Oop section = stackValue(argumentCount);
  if (isPointers(section) && numSlotsOf(section) > criticalSectionOwner && argumentCount <= 1) return section;
  primitiveFail();
  return noObject;
}

// Takes a free section for the process and answers whether it did.
bool tookFreeCriticalSection(Oop section, Oop process) {
  if (fetchPointerofObject(criticalSectionOwner, section) != nilObject()) return false;
  storePointerofObjectwithValue(criticalSectionOwner, section, process);
  popthenPush(argumentCount + 1, falseObject());
  return true;
}

}  // namespace

void primitiveEnterCriticalSection() {
  const Oop section = criticalSectionReceiver();
  if (section == noObject) return;
  const Oop process = processForCriticalSection();
  if (tookFreeCriticalSection(section, process)) return;
  const Oop owner = fetchPointerofObject(criticalSectionOwner, section);
  if (owner == process) return popthenPush(argumentCount + 1, trueObject());
  popthenPush(argumentCount + 1, falseObject());
  waitOn(section, trace_source::enterCritical);
}

void primitiveTestAndSetOwnershipOfCriticalSection() {
  const Oop section = criticalSectionReceiver();
  if (section == noObject) return;
  const Oop process = processForCriticalSection();
  if (tookFreeCriticalSection(section, process)) return;
  const Oop owner = fetchPointerofObject(criticalSectionOwner, section);
  popthenPush(argumentCount + 1, owner == process ? trueObject() : nilObject());
}

void primitiveInterruptSemaphore() {
  if (!isSemaphoreOrNil(stackTop())) return primitiveFailFor(BadArgument);
  setSpecialObject(SpecialObject::InterruptSemaphore, stackTop());
  pop(1);
}

void primitiveLowSpaceSemaphore() {
  if (!isSemaphoreOrNil(stackTop())) return primitiveFailFor(BadArgument);
  setSpecialObject(SpecialObject::LowSpaceSemaphore, stackTop());
  pop(1);
}

void primitiveSignalAtMilliseconds() {
  const Oop semaphore = stackValue(1);
  const bool failedBefore = failed();
  const std::uint32_t time = positive32BitValueOf(stackValue(0));
  if ((failed() && !failedBefore) || !isSemaphoreOrNil(semaphore)) return primitiveFailFor(BadArgument);
  setSpecialObject(SpecialObject::TimerSemaphore, semaphore);
  if (semaphore == nilObject()) {
    nextWakeupUsecs = 0;
  } else {
    constexpr std::int64_t clockWrap = std::int64_t{1} << 29;
    std::int64_t delta = static_cast<std::int64_t>(time) - (ioMSecs() & (clockWrap - 1));
    if (delta < 0) delta += clockWrap;
    nextWakeupUsecs = ioUTCMicroseconds() + static_cast<std::uint64_t>(delta) * 1000;
  }
  pop(2);
}

void primitiveSignalAtUTCMicroseconds() {
  const Oop semaphore = stackValue(1);
  const bool failedBefore = failed();
  const std::uint64_t time = positive64BitValueOf(stackValue(0));
  if ((failed() && !failedBefore) || !isSemaphoreOrNil(semaphore)) return primitiveFailFor(BadArgument);
  setSpecialObject(SpecialObject::TimerSemaphore, semaphore);
  nextWakeupUsecs = semaphore == nilObject() ? 0 : time;
  pop(2);
}

void primitiveRelinquishProcessor() {
  const Oop microseconds = stackTop();
  if (!isIntegerObject(microseconds)) return primitiveFail();
  if (nextProfileTick == 0) ioRelinquishProcessorForMicroseconds(integerValueOf(microseconds));
  pop(1);
}

// The collector signals this one after every collection.
void primitiveSetGCSemaphore() {
  const Oop index = stackTop();
  if (argumentCount != 1 || !isIntegerObject(index)) return primitiveFail();
  gcSemaphoreIndex = integerValueOf(index);
  pop(1);
}

void signalGCSemaphore() {
  if (gcSemaphoreIndex != 0) signalSemaphoreWithIndex(gcSemaphoreIndex);
}

}  // namespace jexlet
