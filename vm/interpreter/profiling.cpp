/*
 * Notes what was running when a profile tick passed or a heartbeat found no progress, and hands
 * these notes to the image. Recording and signalling are separate steps: checkProfileTick and the
 * heartbeat only record, while the event check's two functions signal the semaphores. The image
 * then fetches the record through a primitive, which also clears it to make room for the next.
 */
#include "vm/interpreter/profiling.h"

#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/snapshot.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"

namespace jexlet {

namespace {

bool isNone(Oop oop) { return oop == noObject || oop == nilObject(); }

// The event-check count's low word: what the heartbeat compares.
std::uint32_t eventCheckSequence() { return static_cast<std::uint32_t>(statCheckForEvents); }

// Read as one unordered load, since the heartbeat only stores and compares the bits and does not
// follow them as a pointer.
Oop newMethodFromHeartbeat() { return std::atomic_ref<Oop>(newMethod).load(std::memory_order_relaxed); }

bool isSemaphoreOrNil(Oop oop) {
  return oop == nilObject() || (isNonImmediate(oop) && fetchClassOf(oop) == classSemaphore());
}

// Machine code is compiled with or without the profiling checks, so turning a watch on or off
// discards it: every frame becomes a context, and the active one returns on a fresh page, answering
// the receiver.
void reenterWithVoidedVMState() {
  *--stackPointer = Oop{instructionPointer};
  const Oop context = voidVMStateForSnapshotFlushingExternalPrimitivesIf(false);
  const std::int32_t stackp = quickFetchIntegerofObject(ContextSlot::stackPointer, context);
  // Drops the semaphore argument from the context's stack, as pop(1) does when no watch is turned
  // on or off.
  storePointerUncheckedofObjectwithValue(ContextSlot::stackPointer, context, integerObjectOf(stackp - 1));
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
}

}  // namespace

// The first beat notes method, sequence and start; a later beat that finds both unchanged sets
// stop, and further ones move it on. With beats at 1000, 3000 and 5000 in one primitive, start is
// 1000 and stop ends at 5000. Once stop is set, a change of method no longer restarts the watch,
// so the finding is kept until voidLongRunningPrimitive.
void checkLongRunningPrimitiveFromHeartbeat() {
  if (!longRunningPrimitiveWatchOn.load()) return;
  const std::uint32_t current = bits(newMethodFromHeartbeat());
  const std::uint32_t sequence = eventCheckSequence();
  if (longRunningPrimitiveStartUsecs.load() != 0 && longRunningPrimitiveCheckMethod.load() == current &&
      longRunningPrimitiveCheckSequenceNumber.load() == sequence) {
    longRunningPrimitiveStopUsecs.store(ioUTCMicrosecondsNow());
  } else if (longRunningPrimitiveStopUsecs.load() == 0) {
    longRunningPrimitiveCheckSequenceNumber.store(sequence);
    longRunningPrimitiveCheckMethod.store(current);
    longRunningPrimitiveStartUsecs.store(ioUTCMicrosecondsNow());
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void voidLongRunningPrimitive() {
  longRunningPrimitiveCheckMethod.store(0);
  longRunningPrimitiveStartUsecs.store(0);
  longRunningPrimitiveStopUsecs.store(0);
  // Arms the signal again, so that the next finding is reported once.
  longRunningPrimitiveSignalUndelivered.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void checkProfileTick(Oop aMethod) {
  if (nextProfileTick == 0 || ioHighResClock() < nextProfileTick) return;
  profileProcess = activeProcess();
  profileMethod = aMethod;
  // The semaphore is signalled at an event check, so one is asked for now.
  forceInterruptCheck();
  // Zero means no tick is set: each sample needs a new primitiveProfileStart.
  nextProfileTick = 0;
}

bool signalProfileSemaphoreIfDue() {
  // A set profileProcess marks a sample not yet fetched; primitiveProfileSample clears it, not
  // this function.
  const bool pending = !isNone(profileProcess);
  if (!pending && (nextProfileTick == 0 || ioHighResClock() < nextProfileTick)) return false;
  nextProfileTick = 0;
  if (!pending) {
    profileProcess = activeProcess();
    profileMethod = nilObject();
  }
  return !isNone(profileSemaphore) && synchronousSignal(profileSemaphore);
}

bool signalLongRunningPrimitiveIfDue() {
  const std::uint64_t start = longRunningPrimitiveStartUsecs.load();
  const std::uint64_t stop = longRunningPrimitiveStopUsecs.load();
  // A stop of zero, when no whole beat has passed, also fails this test.
  if (stop <= start || isNone(longRunningPrimitiveCheckSemaphore) ||
      !longRunningPrimitiveSignalUndelivered.load())
    return false;
  longRunningPrimitiveSignalUndelivered.store(false);
  // A collection that overlaps the watched time counts in full: with start 1000, stop 5000 and a
  // collection from 4000 to 6000, the result is 2000.
  longRunningPrimitiveGCUsecs =
      gcStartUsecs < stop && statGCEndUsecs > start ? statGCEndUsecs - gcStartUsecs : 0;
  return synchronousSignal(longRunningPrimitiveCheckSemaphore);
}

void visitProfilingRoots(RootVisitor& visitor) {
  for (Oop* root : {&profileProcess, &profileMethod, &profileSemaphore, &longRunningPrimitiveCheckSemaphore})
    if (isNonImmediate(*root) && *root != noObject) visitor.visitRoot(*root);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  Oop watched{longRunningPrimitiveCheckMethod.load()};
  if (watched == noObject || isImmediate(watched)) return;
  // A watch that began in this check interval names newMethod, which the caller has visited.
  if (longRunningPrimitiveCheckSequenceNumber.load() == eventCheckSequence()) {
    watched = newMethod;
  } else {
    visitor.visitRoot(watched);
  }
  // The method may have moved; with its old address the heartbeat would see a different method and
  // lose the running watch.
  longRunningPrimitiveCheckMethod.store(bits(watched));
}

void primitiveProfileSemaphore() {
  if (argumentCount != 1) return primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
  const Oop semaphore = stackTop();
  if (!isSemaphoreOrNil(semaphore)) return primitiveFailFor(PrimitiveFailureCode::BadArgument);
  // True when going from none to a semaphore or back; replacing one semaphore by another leaves
  // the machine code as it is.
  const bool turning = isNone(profileSemaphore) != (semaphore == nilObject());
  profileSemaphore = semaphore;
  profileMethod = profileProcess = nilObject();
  if (turning) return reenterWithVoidedVMState();
  pop(1);
}

void primitiveLongRunningPrimitiveSemaphore() {
  if (argumentCount != 1) return primitiveFailFor(PrimitiveFailureCode::BadArgumentCount);
  const Oop semaphore = stackTop();
  if (!isSemaphoreOrNil(semaphore)) return primitiveFailFor(PrimitiveFailureCode::BadArgument);
  const bool turning = isNone(longRunningPrimitiveCheckSemaphore) != (semaphore == nilObject());
  longRunningPrimitiveCheckSemaphore = semaphore == nilObject() ? noObject : semaphore;
  longRunningPrimitiveWatchOn.store(semaphore != nilObject());
  voidLongRunningPrimitive();
  if (turning) return reenterWithVoidedVMState();
  pop(1);
}

void primitiveLongRunningPrimitive() {
  if (argumentCount != 0) return primitiveFail();
  const std::uint64_t start = longRunningPrimitiveStartUsecs.load();
  const std::uint64_t stop = longRunningPrimitiveStopUsecs.load();
  const Oop watched{longRunningPrimitiveCheckMethod.load()};
  Oop answer = nilObject();
  // The watched word comes from another thread's reading, so it is checked as an address before
  // its object is examined.
  if (start < stop && addressCouldBeObj(bits(watched)) && isCompiledMethod(watched)) {
    answer = instantiateClassindexableSize(classArray(), 3);
    if (answer == noObject) return primitiveFailFor(PrimitiveFailureCode::NoObjectMemory);
    storePointerofObjectwithValue(0, answer, watched);
    // Microseconds are rounded to the nearest millisecond: 2499 gives 2 and 2500 gives 3.
    storePointerUncheckedofObjectwithValue(
        1, answer, integerObjectOf(static_cast<std::int32_t>((stop - start + 500) / 1000)));
    storePointerUncheckedofObjectwithValue(
        2, answer, integerObjectOf(static_cast<std::int32_t>((longRunningPrimitiveGCUsecs + 500) / 1000)));
  }
  // Not reached when the allocation failed, so the finding is still there for another try.
  voidLongRunningPrimitive();
  methodReturnValue(answer);
}

void primitiveProfileStart() {
  if (argumentCount != 1 || !isIntegerObject(stackTop())) return primitiveFail();
  // The argument is a distance in clock ticks from now. The signed widening lets a negative one
  // give a tick already passed, due at the next check.
  nextProfileTick =
      ioHighResClock() + static_cast<std::uint64_t>(static_cast<std::int64_t>(integerValueOf(stackTop())));
  pop(1);
}

void primitiveProfileSample() {
  if (argumentCount != 0) return primitiveFail();
  const Oop sample = isNone(profileProcess) ? nilObject() : profileProcess;
  // Ends the pending state; profileMethod stays for primitiveProfilePrimitive to fetch.
  profileProcess = nilObject();
  methodReturnValue(sample);
}

void primitiveProfilePrimitive() {
  if (argumentCount != 0) return primitiveFail();
  const Oop sample = isNone(profileMethod) ? nilObject() : profileMethod;
  profileMethod = nilObject();
  methodReturnValue(sample);
}

}  // namespace jexlet
