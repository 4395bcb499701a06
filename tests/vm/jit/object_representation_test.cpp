// The object-model sequences of generated code, run on this processor over real objects.
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/support/new_objects.h"
#include "tests/vm/jit/machine_code_runner.h"
#include "vm/jit/object_representation.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/primitives/conversions.h"

namespace jexlet {
namespace {

using namespace reg;
using O = Opcode;
using test::Exit;
using test::MachineRun;

class ObjectRepresentation : public testing::Test {
 protected:
  // Runs code that leaves its answer in ReceiverReg and returns.
  Oop answerOf(const std::function<void()>& generate, Oop receiver, Oop arg0 = Oop{0}) {
    const MachineRun run = runner.run(
        [&] {
          generate();
          gen(O::RetN, 0);
        },
        {receiver, arg0, Oop{0}});
    EXPECT_EQ(run.exit, Exit::Returned);
    return run.registers.receiver;
  }

  static Oop oldArray(std::uint32_t slots) {
    const Oop array = allocateSlotsInOldSpacebytesformatclassIndex(slots, smallObjectBytesForSlots(slots),
                                                                   ObjectFormat::Array, ClassIndex::Array);
    for (std::uint32_t i = 0; i < slots; ++i) storePointerUncheckedofObjectwithValue(i, array, nilObject());
    return array;
  }

  // A chain of young forwarders ending at target.
  static Oop forwardersTo(Oop target, int length) {
    Oop next = target;
    for (int i = 0; i < length; ++i) {
      const Oop forwarder = newArray({nilObject()});
      forwardto(forwarder, next);
      next = forwarder;
    }
    return next;
  }

  TestHeap heap;
  test::MachineCodeRunner runner;
};

TEST_F(ObjectRepresentation, InlineCacheTagsTellSmallIntegersCharactersAndClassIndices) {
  const Oop array = newArray({});
  const std::pair<Oop, std::uint32_t> cases[] = {
      {integerObjectOf(-1), 1},
      {integerObjectOf(0), 1},
      {integerObjectOf(maxSmallInteger), 1},
      {integerObjectOf(minSmallInteger), 1},
      {characterObjectOf(0), 0},
      {characterObjectOf((1u << 30) - 1), 0},
      {array, bits(ClassIndex::Array)},
      {floatObjectOf(1.5), bits(ClassIndex::Float)},
  };
  for (const bool forEntry : {true, false}) {
    for (const auto& [oop, tag] : cases) {
      const Oop answer = answerOf(
          [&] {
            AbstractInstruction* skip = genJump(O::Jump);
            jmpTarget(skip, genGetInlineCacheClassTagFromintoforEntry(ReceiverReg, ClassReg, forEntry));
            gen(O::MoveRR, ClassReg, ReceiverReg);
          },
          oop);
      EXPECT_EQ(bits(answer), tag) << "oop " << std::hex << bits(oop) << (forEntry ? " entry" : " inline");
    }
  }
}

TEST_F(ObjectRepresentation, ClassFetchFollowsForwardersAndKnowsObjectsThatAreTheirOwnClass) {
  const Oop array = newArray({});
  const Oop ownClass = newArray({});
  headerOf(ownClass).classWord =
      (headerOf(ownClass).classWord & ~classIndexMask) | bits(ClassIndex::ItsOwnClass);
  const std::pair<Oop, Oop> cases[] = {
      {integerObjectOf(-1), classSmallInteger()}, {integerObjectOf(6), classSmallInteger()},
      {characterObjectOf(97), classCharacter()},  {array, classArray()},
      {forwardersTo(array, 3), classArray()},     {ownClass, ownClass},
  };
  for (const auto& [oop, expected] : cases) {
    // The argument is classed through a copy in SendInfoReg, which must keep its object.
    const MachineRun run = runner.run(
        [] {
          gen(O::MoveRR, Arg0Reg, SendInfoReg);
          genGetClassObjectOfintoscratchReginstRegIsReceiver(SendInfoReg, ClassReg, ScratchReg, false);
          gen(O::MoveRR, ClassReg, ReceiverReg);
          gen(O::MoveRR, SendInfoReg, Arg1Reg);
          gen(O::RetN, 0);
        },
        {nilObject(), oop, nilObject()});
    ASSERT_EQ(run.exit, Exit::Returned);
    EXPECT_EQ(run.registers.receiver, expected) << std::hex << bits(oop);
    EXPECT_EQ(run.registers.arg1, followMaybeForwarded(oop));
  }
  // The receiver form trusts the entry to have followed forwarders already.
  EXPECT_EQ(answerOf(
                [] {
                  genGetClassObjectOfintoscratchReginstRegIsReceiver(ReceiverReg, ClassReg, ScratchReg, true);
                  gen(O::MoveRR, ClassReg, ReceiverReg);
                },
                array),
            classArray());
}

TEST_F(ObjectRepresentation, ForwarderLoopsFollowWholeChainsAndLeaveOthersAlone) {
  const Oop target = newArray({});
  for (const int length : {0, 1, 3}) {
    const Oop start = forwardersTo(target, length);
    EXPECT_EQ(answerOf([] { genEnsureObjInRegNotForwardedscratchReg(ReceiverReg, ScratchReg); }, start),
              target);
    EXPECT_EQ(answerOf([] { genEnsureOopInRegNotForwardedscratchReg(ReceiverReg, ScratchReg); }, start),
              target);
  }
  // A one-way become may forward to an immediate.
  const Oop toInteger = forwardersTo(integerObjectOf(5), 2);
  EXPECT_EQ(answerOf([] { genEnsureOopInRegNotForwardedscratchReg(ReceiverReg, ScratchReg); }, toInteger),
            integerObjectOf(5));
  for (const Oop immediate : {integerObjectOf(-3), characterObjectOf(7)})
    EXPECT_EQ(answerOf([] { genEnsureOopInRegNotForwardedscratchReg(ReceiverReg, ScratchReg); }, immediate),
              immediate);
}

TEST_F(ObjectRepresentation, StoreCheckRemembersAnOldObjectOnlyForItsFirstYoungValue) {
  const Oop old = oldArray(2);
  const Oop otherOld = oldArray(1);
  const Oop young = newArray({});
  // The value travels in ClassReg, which the run-time call may change: the sequence keeps it.
  auto store = [&](Oop receiver, Oop value) {
    const MachineRun run = runner.run(
        [] {
          gen(O::MoveRR, Arg0Reg, ClassReg);
          genStoreSourceRegslotIndexdestRegscratchReg(ClassReg, 1);
          gen(O::MoveRR, ClassReg, Arg1Reg);
          gen(O::RetN, 0);
        },
        {receiver, value, nilObject()});
    EXPECT_EQ(run.exit, Exit::Returned);
    EXPECT_EQ(run.registers.receiver, receiver);
    EXPECT_EQ(run.registers.arg1, value);
    EXPECT_EQ(fetchPointerofObject(1, receiver), value);
  };
  store(old, integerObjectOf(3));
  store(old, otherOld);
  store(young, young);
  EXPECT_EQ(runner.storeChecks(), 0u);
  EXPECT_FALSE(isRemembered(old));
  store(old, young);
  EXPECT_EQ(runner.storeChecks(), 1u);
  EXPECT_TRUE(isRemembered(old));
  store(old, young);
  EXPECT_EQ(runner.storeChecks(), 1u);
}

TEST_F(ObjectRepresentation, FloatBoxingStopsAtTheScavengeThreshold) {
  static double value;
  auto box = [&](double x) {
    value = x;
    return runner.run(
        [] {
          gen(O::MoveCwR, static_cast<std::int32_t>(addressOf(&value)), ClassReg);
          gen(O::MoveM64rRd, 0, ClassReg, dpfpReg(0));
          AbstractInstruction* full =
              genAllocFloatValueintoscratchRegscratchReg(dpfpReg(0), SendInfoReg, ClassReg, ScratchReg);
          gen(O::MoveRR, SendInfoReg, ReceiverReg);
          gen(O::RetN, 0);
          jmpTarget(full, gLabel());
        },
        {nilObject(), nilObject(), nilObject()});
  };
  const MachineRun boxed = box(-0.0);
  ASSERT_EQ(boxed.exit, Exit::Returned);
  EXPECT_TRUE(isFloatObject(boxed.registers.receiver));
  EXPECT_TRUE(std::signbit(unboxFloat(boxed.registers.receiver)));
  EXPECT_EQ(numSlotsOf(boxed.registers.receiver), 2u);
  EXPECT_EQ(addressAfter(boxed.registers.receiver), freeStart);

  freeStart = scavengeThreshold - 24;
  EXPECT_EQ(box(1.0).exit, Exit::Returned);
  EXPECT_EQ(freeStart, scavengeThreshold - 8);
  freeStart = scavengeThreshold - 16;
  EXPECT_EQ(box(1.0).exit, Exit::Body);
  EXPECT_EQ(freeStart, scavengeThreshold - 16);
}

TEST_F(ObjectRepresentation, ArrayAllocationFillsWithNilAndAsksForAScavengePastTheThreshold) {
  for (const std::uint32_t count : {0u, 1u, 3u, 127u}) {
    const Address before = freeStart;
    const Oop array = answerOf([count] { genNewArrayOfSizeinitialized(count, true); }, nilObject());
    EXPECT_EQ(bits(array), before);
    EXPECT_EQ(classIndexOf(array), ClassIndex::Array);
    EXPECT_EQ(formatOf(array), ObjectFormat::Array);
    ASSERT_EQ(numSlotsOf(array), count);
    for (std::uint32_t i = 0; i < count; ++i) EXPECT_EQ(fetchPointerofObject(i, array), nilObject());
    EXPECT_EQ(freeStart, addressAfter(array));
  }
  EXPECT_EQ(runner.scavengeRequests(), 0u);
  freeStart = scavengeThreshold - 8;
  const Oop past = answerOf([] { genNewArrayOfSizeinitialized(2, true); }, nilObject());
  EXPECT_EQ(runner.scavengeRequests(), 1u);
  EXPECT_EQ(bits(past), scavengeThreshold - 8);
  EXPECT_EQ(fetchPointerofObject(1, past), nilObject());
}

}  // namespace
}  // namespace jexlet
