/*
 * Checks the primitive that reads and writes the VM's numbered parameters, and the semaphore that
 * is signalled after a garbage collection. The parameter tests go through one table entry whose
 * behaviour depends on the number of arguments. The semaphore test runs real collections and then
 * drains the queue of external signals to see what arrived.
 */
#include "tests/support/primitive_test.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/memory/become.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/primitives/external_semaphores.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class VMParameters : public PrimitiveTest {
 protected:
  static Outcome read(std::int32_t index) { return call({integerObjectOf(index)}); }
  static Outcome write(std::int32_t index, Oop value) { return call({integerObjectOf(index), value}); }
  // No argument answers all parameters in an array, one argument reads a parameter, and two write
  // it.
  static Outcome call(const std::vector<Oop>& arguments) {
    return callPrimitive(primitiveTableEntry(254), nilObject(), arguments);
  }
};

TEST_F(VMParameters, ReadAndWriteByNumber) {
  EXPECT_EQ(read(0).code, BadIndex);
  // Valid numbers run from 1 to 71, so 0 and 72 are the first ones outside.
  EXPECT_EQ(read(72).code, BadIndex);
  EXPECT_EQ(call({nilObject()}).code, BadArgument);
  EXPECT_EQ(write(64, integerObjectOf(1)).code, BadIndex);
  EXPECT_EQ(write(24, integerObjectOf(0)).code, UnsuitableObject);
  EXPECT_EQ(write(48, integerObjectOf(16)).code, UnsuitableObject);
  EXPECT_EQ(write(48, integerObjectOf(4)).code, None);
  EXPECT_EQ(read(48).result, integerObjectOf(4));
  EXPECT_EQ(write(49, integerObjectOf(65536)).code, UnsuitableObject);
  // The write of 1000 is accepted but changes nothing that can be seen: both its answer and the
  // next read are 10000000.
  EXPECT_EQ(write(49, integerObjectOf(1000)).result, integerObjectOf(10000000));
  EXPECT_EQ(read(49).result, integerObjectOf(10000000));
  EXPECT_EQ(write(5, integerObjectOf(3)).result, nilObject());
  EXPECT_EQ(write(47, integerObjectOf(67107841)).code, UnsuitableObject);
  EXPECT_EQ(write(55, integerObjectOf(2)).code, None);
  EXPECT_EQ(unboxFloat(read(55).result), 2.0) << "an integer ratio keeps its value";
  EXPECT_EQ(write(7, integerObjectOf(1)).code, UnsuitableObject) << "a statistic";
  // The tenuring threshold reads back where the write put it in past space, up to the rounding of
  // single precision.
  const std::int32_t pastSpaceBytes = static_cast<std::int32_t>(pastSpace.limit - pastSpace.start);
  // The parameter counts units of 32 bytes, so pastSpaceBytes / 64 of them reach half of past
  // space, which is where the next line expects the threshold. The tolerance of 64 bytes there
  // equals the 2 units allowed on reading back.
  ASSERT_EQ(write(6, integerObjectOf(pastSpaceBytes / 64)).code, None);
  EXPECT_NEAR(tenureThreshold, pastSpace.start + pastSpaceBytes / 2, 64);
  ASSERT_TRUE(isIntegerObject(read(6).result));
  EXPECT_NEAR(integerValueOf(read(6).result), pastSpaceBytes / 64, 2);
  ASSERT_EQ(write(6, integerObjectOf(0)).code, None);
  EXPECT_EQ(read(6).result, integerObjectOf(0));
  EXPECT_EQ(read(70).result, integerObjectOf(1));
  EXPECT_EQ(read(71).result, integerObjectOf(13));
  ASSERT_NE(rememberedSetObj, noObject);
  // The parameter reports the slots of the remembered set object, its capacity, and not how many
  // entries are in use.
  EXPECT_EQ(read(52).result, integerObjectOf(static_cast<std::int32_t>(numSlotsOf(rememberedSetObj))));
}

TEST_F(VMParameters, AnswersThemAllInOneArray) {
  const Oop all = call({}).result;
  ASSERT_TRUE(isArray(all));
  ASSERT_EQ(numSlotsOf(all), 71u);
  // These are parameter numbers, which start at 1, so the slot is one less. The two checks after
  // the loop give slots directly: slot 64 is parameter 65 and slot 39 is parameter 40.
  for (const std::uint32_t nilSlot : {4, 5, 34, 50, 51, 67, 68, 69})
    EXPECT_EQ(fetchPointerofObject(nilSlot - 1, all), nilObject()) << nilSlot;
  EXPECT_EQ(fetchPointerofObject(64, all), falseObject());
  EXPECT_EQ(fetchPointerofObject(39, all), integerObjectOf(4));
}

class GCSemaphore : public PrimitiveTest {};

// Every collection signals the semaphore the image named, through the queue of other threads;
// a become is no collection.
TEST_F(GCSemaphore, IsSignalledAfterEachCollection) {
  // Static storage lets the lambdas use the vector without capturing it. It is cleared at the
  // start of each drain.
  static std::vector<std::int32_t> signalled;
  const auto drain = [] {
    signalled.clear();
    drainExternalSignals([](std::int32_t index) {
      signalled.push_back(index);
      return false;
    });
    return signalled;
  };
  // Signals left over from the fixture's work are thrown away, so that the exact comparisons below
  // see the test's own collections alone.
  drain();
  EXPECT_EQ(call("primitiveSetGCSemaphore", nilObject(), {nilObject()}).code, PrimitiveFailureCode::Generic);
  EXPECT_EQ(call("primitiveSetGCSemaphore", nilObject(), {integerObjectOf(7)}).code,
            PrimitiveFailureCode::None);
  scavengingGCTenuringIf(TenuringCriterion::None);
  EXPECT_EQ(drain(), std::vector<std::int32_t>{7});
  fullGC();
  // A full collection, like a scavenge, must give one signal and no more.
  EXPECT_EQ(drain(), std::vector<std::int32_t>{7});
  becomewithtwoWaycopyHash(newArray({newArray({})}), newArray({newArray({})}), true, false);
  EXPECT_TRUE(drain().empty());
  // Index 0 turns the signalling off again, which the full collection after it confirms.
  EXPECT_EQ(call("primitiveSetGCSemaphore", nilObject(), {integerObjectOf(0)}).code,
            PrimitiveFailureCode::None);
  fullGC();
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace jexlet
