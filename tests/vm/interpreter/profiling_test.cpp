// The long-running-primitive watch as the heartbeat drives it, and the profiler's sample primitives.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/primitive_call.h"
#include "tests/support/test_heap.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/profiling.h"
#include "vm/memory/allocation.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {
namespace {

// The 16 bytes are the 8-byte header and two 4-byte slots. Slot 0 is the method header, here the
// integer 0, and slot 1 is nil.
Oop aMethod() {
  const Oop method = allocateSlotsInOldSpacebytesformatclassIndex(2, 16, ObjectFormat::CompiledMethod,
                                                                  ClassIndex::HiddenPointers);
  storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(0));
  storePointerUncheckedofObjectwithValue(1, method, nilObject());
  return method;
}

// Checks first and sleeps after, so at least 3 ms pass before the next beat's check. The test asks
// for 2 or more, which leaves room for rounding to whole milliseconds.
void beat() {
  checkLongRunningPrimitiveFromHeartbeat();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

TEST(LongRunningPrimitive, AMethodThatOutlastsABeatIsReportedOnce) {
  TestHeap heap;
  longRunningPrimitiveWatchOn = true;
  voidLongRunningPrimitive();
  newMethod = aMethod();
  beat();  // the watch starts
  beat();  // the same method, and no event check in between
  const Oop report = callPrimitive(primitiveLongRunningPrimitive, nilObject()).result;
  ASSERT_TRUE(isArray(report));
  EXPECT_EQ(fetchPointerofObject(0, report), newMethod);
  EXPECT_GE(integerValueOf(fetchPointerofObject(1, report)), 2);
  EXPECT_EQ(callPrimitive(primitiveLongRunningPrimitive, nilObject()).result, nilObject()) << "cleared";

  // An event check between the beats, or another method, starts the watch again instead.
  beat();
  // Plays the part of an event check. Of the three beats here none finds the same method with an
  // unchanged count: the second sees a new count, the third a new method, so nothing is reported.
  ++statCheckForEvents;
  beat();
  newMethod = aMethod();
  beat();
  EXPECT_EQ(callPrimitive(primitiveLongRunningPrimitive, nilObject()).result, nilObject());
  EXPECT_EQ(callPrimitive(primitiveLongRunningPrimitive, nilObject(), {nilObject()}).code,
            PrimitiveFailureCode::Generic);
  longRunningPrimitiveWatchOn = false;
  newMethod = noObject;
}

TEST(Profiling, SamplesAreTakenOnceAndAnsweredOnce) {
  TestHeap heap;
  profileProcess = profileMethod = profileSemaphore = nilObject();
  // The active process is slot 1 of the scheduler, the value of the association in slot 3.
  const Oop process = instantiateClassindexableSize(classArray(), 4);
  const Oop scheduler = instantiateClassindexableSize(classArray(), 2);
  storePointerofObjectwithValue(1, scheduler, process);
  const Oop association = instantiateClassindexableSize(classArray(), 2);
  storePointerofObjectwithValue(1, association, scheduler);
  storePointerofObjectwithValue(3, specialObjectsOop, association);
  const Oop method = aMethod();
  // With the largest tick the sample is not due, and with 0 further down it is due at once, so
  // both sides are tested without waiting on the clock.
  ASSERT_FALSE(
      callPrimitive(primitiveProfileStart, nilObject(), {integerObjectOf(maxSmallInteger)}).failed());
  checkProfileTick(method);
  EXPECT_EQ(callPrimitive(primitiveProfilePrimitive, nilObject()).result, nilObject()) << "not due yet";
  ASSERT_FALSE(callPrimitive(primitiveProfileStart, nilObject(), {integerObjectOf(0)}).failed());
  checkProfileTick(method);
  // Taking the sample puts the tick back to 0; the next sample below needs a new start first.
  EXPECT_EQ(nextProfileTick, 0u);
  EXPECT_EQ(callPrimitive(primitiveProfilePrimitive, nilObject()).result, method);
  EXPECT_EQ(callPrimitive(primitiveProfilePrimitive, nilObject()).result, nilObject());
  // Method and process are answered by separate primitives, and each clears only its own: the
  // process is still there after the method has been asked for twice.
  EXPECT_EQ(callPrimitive(primitiveProfileSample, nilObject()).result, process);
  EXPECT_EQ(callPrimitive(primitiveProfileSample, nilObject()).result, nilObject());
  // Machine code samples through its run-time entry, which reads newMethod.
  ASSERT_FALSE(callPrimitive(primitiveProfileStart, nilObject(), {integerObjectOf(0)}).failed());
  // The entry takes no argument, so the method has to be in newMethod before the call. It is taken
  // out again before the answer is read, which shows that the sample kept it.
  newMethod = method;
  ceCheckProfileTick();
  newMethod = noObject;
  EXPECT_EQ(callPrimitive(primitiveProfilePrimitive, nilObject()).result, method);
  EXPECT_EQ(callPrimitive(primitiveProfileStart, nilObject(), {nilObject()}).code,
            PrimitiveFailureCode::Generic);
  EXPECT_EQ(callPrimitive(primitiveProfileSemaphore, nilObject(), {integerObjectOf(3)}).code,
            PrimitiveFailureCode::BadArgument);
  EXPECT_EQ(callPrimitive(primitiveProfileSemaphore, nilObject(), {nilObject()}).result, nilObject())
      << "staying off answers the receiver";
  // The heap ends with the test; noObject keeps these globals from pointing into it.
  profileProcess = profileMethod = profileSemaphore = noObject;
}

}  // namespace
}  // namespace jexlet
