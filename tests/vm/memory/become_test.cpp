// Become in its four modes, its refusals, and pinning, which forwards like a become.
#include <gtest/gtest.h>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/pinning.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"

namespace jexlet {
namespace {

class Become : public testing::Test {
 protected:
  TestHeap heap;
  Oop root = array(4);
  Become() { addGCRoot(&root); }

  static Oop array(std::uint32_t n) { return instantiateClassindexableSize(classArray(), n); }
  static Oop pair(Oop a, Oop b) {
    const Oop result = array(2);
    storePointerofObjectwithValue(0, result, a);
    storePointerofObjectwithValue(1, result, b);
    return result;
  }
  static Oop one(Oop a) {
    const Oop result = array(1);
    storePointerofObjectwithValue(0, result, a);
    return result;
  }
  static Oop tagged(std::int32_t id, std::uint32_t slots) {
    const Oop object = array(slots);
    storePointerofObjectwithValue(0, object, integerObjectOf(id));
    return object;
  }
  static std::int32_t idOf(Oop reference) {
    return integerValueOf(fetchPointerofObject(0, followMaybeForwarded(reference)));
  }
};

TEST_F(Become, ExchangesIdentitiesAndHashesInEveryMode) {
  struct Case {
    bool twoWay, copyHash;
    std::uint32_t slotsOfB;  // equal sizes exchange in place, others through copies
    bool aSeesB, bSeesA;
    bool aKeepsHashOfA;  // what a reference to a answers as hash: its old one, or b's
  };
  const Case cases[] = {
      {false, false, 3, true, false, false},  // one-way: b keeps its own hash
      {false, true, 3, true, false, true},    // one-way with copyHash: b takes a's hash
      {true, false, 3, true, true, true},     // in place: each reference keeps seeing its hash
      {true, true, 3, true, true, false},     //   with copyHash the hash travels with the contents
      {true, false, 5, true, true, false},    // through copies: the hash travels with the contents
      {true, true, 5, true, true, true},      //   with copyHash each reference keeps its hash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.twoWay << c.copyHash << c.slotsOfB);
    const Oop a = tagged(1, 3), b = tagged(2, c.slotsOfB);
    const std::uint32_t hashA = identityHashOf(a), hashB = identityHashOf(b);
    const Oop refA = one(a), refB = one(b);
    storePointerofObjectwithValue(0, root, refA);
    storePointerofObjectwithValue(1, root, refB);
    ASSERT_EQ(becomewithtwoWaycopyHash(one(a), one(b), c.twoWay, c.copyHash), PrimitiveFailureCode::None);
    const Oop seenFromA = followMaybeForwarded(fetchPointerofObject(0, refA));
    const Oop seenFromB = followMaybeForwarded(fetchPointerofObject(0, refB));
    EXPECT_EQ(idOf(seenFromA), c.aSeesB ? 2 : 1);
    EXPECT_EQ(idOf(seenFromB), c.bSeesA ? 1 : 2);
    EXPECT_EQ(rawHashBitsOf(seenFromA), c.aKeepsHashOfA ? hashA : hashB);
    EXPECT_EQ(verifyHeap(), 0u);
    fullGC();
    EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);
  }
}

TEST_F(Become, RefusesBadArgumentsAndChangesNothing) {
  const Oop a = tagged(1, 2);
  const Oop pinned = pinObject(tagged(2, 2));
  ASSERT_NE(pinned, noObject);
  const Oop bytes = instantiateClassindexableSize(classByteArray(), 4);
  EXPECT_EQ(becomewithtwoWaycopyHash(bytes, one(a), true, false), PrimitiveFailureCode::BadReceiver);
  EXPECT_EQ(becomewithtwoWaycopyHash(one(a), bytes, true, false), PrimitiveFailureCode::BadArgument);
  EXPECT_EQ(becomewithtwoWaycopyHash(one(a), pair(a, a), true, false), PrimitiveFailureCode::BadArgument);
  EXPECT_EQ(becomewithtwoWaycopyHash(one(a), one(integerObjectOf(3)), true, false),
            PrimitiveFailureCode::UnsuitableObject);
  EXPECT_EQ(becomewithtwoWaycopyHash(one(a), one(pinned), true, false), PrimitiveFailureCode::ObjectPinned);
  EXPECT_FALSE(isOopForwarded(a));
  EXPECT_EQ(idOf(a), 1);
  // An element become into itself changes nothing.
  EXPECT_EQ(becomewithtwoWaycopyHash(one(a), one(a), true, false), PrimitiveFailureCode::None);
  EXPECT_EQ(idOf(a), 1);
  EXPECT_FALSE(isOopForwarded(a));
}

// The exchanges run in turn, each on what the one before left: in place, with equal sizes, and
// through copies, where the object met again is the copy that took over its identity.
TEST_F(Become, AnObjectListedTwiceIsExchangedAgainInTurn) {
  struct Case {
    const char* what;
    std::uint32_t sizeX, sizeY, sizeZ;
    bool xTwice;  // {x. x} become: {y. z}, else {x. y} become: {y. z}
    std::int32_t x, y, z;
  };
  const Case cases[] = {
      {"in place", 2, 2, 2, false, 2, 3, 1},
      {"through copies", 2, 3, 2, true, 3, 1, 2},
      {"in place, then through copies", 2, 2, 3, false, 2, 3, 1},
  };
  for (const Case& each : cases) {
    const Oop x = tagged(1, each.sizeX), y = tagged(2, each.sizeY), z = tagged(3, each.sizeZ);
    storePointerofObjectwithValue(0, root, x);
    storePointerofObjectwithValue(1, root, y);
    storePointerofObjectwithValue(2, root, z);
    EXPECT_EQ(becomewithtwoWaycopyHash(pair(x, each.xTwice ? x : y), pair(y, z), true, false),
              PrimitiveFailureCode::None)
        << each.what;
    EXPECT_EQ(idOf(fetchPointerofObject(0, root)), each.x) << each.what;
    EXPECT_EQ(idOf(fetchPointerofObject(1, root)), each.y) << each.what;
    EXPECT_EQ(idOf(fetchPointerofObject(2, root)), each.z) << each.what;
    EXPECT_EQ(verifyHeap(), 0u) << each.what;
  }
}

TEST_F(Become, ExchangingWithAnOverflowObjectKeepsBothWalkable) {
  // Equal slot counts, but only one of the two has the overflow header: a shortened large object.
  const Oop large = tagged(1, 300);
  shortentoIndexableSize(large, 200);
  const Oop small = tagged(2, 200);
  storePointerofObjectwithValue(0, root, pair(large, small));
  ASSERT_EQ(becomewithtwoWaycopyHash(one(large), one(small), true, false), PrimitiveFailureCode::None);
  EXPECT_EQ(verifyHeap(), 0u);
  EXPECT_EQ(idOf(large), 2);
  EXPECT_EQ(idOf(small), 1);
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST_F(Become, ClassesKeepTheirIndexAndInstances) {
  const Oop classA = heap.newClass("A", ObjectFormat::Fixed, 1);
  const Oop classB = heap.newClass("B", ObjectFormat::Fixed, 1);
  const Oop instance = instantiateClassindexableSize(classA, 0);
  storePointerofObjectwithValue(0, root, pair(instance, classA));
  const std::uint32_t indexA = rawHashBitsOf(classA);
  // One-way with copyHash from a non-class into a class: the class keeps its own index.
  const Oop stranger = tagged(9, 2);
  ASSERT_EQ(becomewithtwoWaycopyHash(one(stranger), one(classB), false, true), PrimitiveFailureCode::None);
  EXPECT_EQ(classAtIndex(rawHashBitsOf(classB)), classB);
  // A class that replaces a class in the table takes over its entry and index.
  const Oop replacement = clone(classA);
  setHashBitsOfto(replacement, 0);
  ASSERT_EQ(becomewithtwoWaycopyHash(one(classA), one(replacement), false, false),
            PrimitiveFailureCode::None);
  EXPECT_EQ(classAtIndex(indexA), replacement);
  EXPECT_EQ(rawHashBitsOf(replacement), indexA);
  EXPECT_EQ(fetchClassOf(fetchPointerofObject(0, fetchPointerofObject(0, root))), replacement);
  fullGC();
  EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);
}

TEST_F(Become, PinningKeepsIdentityAndNeverMoves) {
  const Oop young = tagged(1, 3);
  const std::uint32_t hash = identityHashOf(young);
  headerOf(young).classWord |= immutableBit;
  storePointerofObjectwithValue(0, root, one(young));
  const Oop pinned = pinObject(young);
  ASSERT_NE(pinned, young);
  EXPECT_TRUE(isOopForwarded(young));
  EXPECT_TRUE(isPinned(pinned));
  EXPECT_EQ(rawHashBitsOf(pinned), hash);
  EXPECT_TRUE(isOopImmutable(pinned));
  EXPECT_EQ(pinObject(pinned), pinned) << "an already pinned object is answered itself";
  // Garbage around it, then collections: it stays where it is.
  for (int i = 0; i < 3000; ++i) array(10);
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  fullGC();
  EXPECT_EQ(followMaybeForwarded(fetchPointerofObject(0, fetchPointerofObject(0, root))), pinned);
  EXPECT_EQ(idOf(pinned), 1);
  EXPECT_TRUE(segmentContainingObj(bits(pinned))->containsPinned != 0);
  EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);
  // An old object is pinned in place when its segment holds pinned objects.
  storePointerofObjectwithValue(1, root, tagged(2, 3));
  tenuringIncrementalGC();
  const Oop old = fetchPointerofObject(1, root);
  EXPECT_EQ(pinObject(old), old);
}

}  // namespace
}  // namespace jexlet
