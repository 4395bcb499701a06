/*
 * Checks what the heap walks answer: the list of all objects, the step from one chunk to the next,
 * and the list of a class's instances. Each test builds its own heap, and the three that ask for
 * lists end by verifying it, because the answer Array is made in the same heap that is being
 * walked. The last test takes away the room for that Array and expects a count in its place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/scavenger.h"

namespace jexlet {
namespace {

TEST(Enumeration, AllObjectsAnswersEveryVisibleObjectButItself) {
  TestHeap heap;
  const Oop young = instantiateClassindexableSize(classArray(), 3);
  const Oop answer = allObjects();
  ASSERT_TRUE(isArray(answer));
  bool foundYoung = false;
  for (std::uint32_t i = 0; i < numSlotsOf(answer); ++i) {
    const Oop object = fetchPointerofObject(i, answer);
    ASSERT_GT(bits(classIndexOf(object)), 31u);
    ASSERT_NE(object, answer);
    foundYoung |= object == young;
  }
  EXPECT_TRUE(foundYoung);
  EXPECT_EQ(verifyHeap(), 0u) << "the free total still matches the chunks";
}

// Stepping one object at a time goes through eden, then past space, then old space from nil.
TEST(Enumeration, StepsGoThroughEdenThenPastSpaceThenOldSpace) {
  TestHeap heap;
  Oop survivor = instantiateClassindexableSize(classArray(), 1);
  addGCRoot(&survivor);
  // The scavenge moves the survivor to past space and updates the registered root. Eden is then
  // empty, so the two objects made next head the young walk.
  scavengingGCTenuringIf(TenuringCriterion::None);
  ASSERT_TRUE(isYoungObject(survivor));
  const Oop first = instantiateClassindexableSize(classArray(), 1);
  // 300 slots need an overflow header, so the step from first must land on the main header behind
  // it.
  const Oop second = instantiateClassindexableSize(classArray(), 300);
  std::vector<Oop> young;
  for (Oop each = first; each != nilObject(); each = chunkAfterInStepOrder(each)) young.push_back(each);
  ASSERT_GE(young.size(), 3u);
  EXPECT_EQ(young[1], second);
  EXPECT_TRUE(std::ranges::find(young, survivor) != young.end());
  EXPECT_TRUE(std::ranges::all_of(young.begin() + 2, young.end(), [](Oop each) {
    return bits(each) >= pastSpace.start && bits(each) < pastSpaceStart;
  }));
  Oop last = nilObject();
  for (Oop each = nilObject(); each != noObject; each = chunkAfterInStepOrder(each)) last = each;
  EXPECT_EQ(addressAfter(last), endOfMemory) << "the walk ends before old space's last bridge";
  removeGCRoot(&survivor);
}

TEST(Enumeration, AllInstancesOfAClass) {
  TestHeap heap;
  const Oop point = classPoint();
  const Oop never = clone(point);  // a class never entered into the table
  EXPECT_EQ(numSlotsOf(allInstancesOf(never)), 0u);
  for (int i = 0; i < 3; ++i) instantiateClassindexableSize(point, 0);
  const Oop three = allInstancesOf(point);
  ASSERT_TRUE(isArray(three));
  EXPECT_EQ(numSlotsOf(three), 3u);
  for (int i = 0; i < 300; ++i) instantiateClassindexableSize(point, 0);
  const Oop many = allInstancesOf(point);
  ASSERT_TRUE(isArray(many));
  EXPECT_EQ(numSlotsOf(many), 303u);
  // SmallInteger sits at entries 1 and 3: neither is a duplicate to clear.
  allInstancesOf(classSmallInteger());
  EXPECT_EQ(classAtIndex(3), classSmallInteger());
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(Enumeration, AnswersTheCountWhenNoChunkIsLargeEnough) {
  TestHeap heap{TestHeapSizes{256 << 10, 256 << 10}};
  // Takes free chunks until none is left. The free total is lowered by hand to match what is still
  // free, and each chunk becomes an object without pointers, so the verifier has no references to
  // follow in its body.
  for (Oop chunk = allocateLargestFreeChunk(); chunk != noObject; chunk = allocateLargestFreeChunk()) {
    totalFreeOldSpace -= bytesInObject(chunk);
    headerOf(chunk).classWord = bits(ObjectFormat::Longs) << formatShift | bits(ClassIndex::HiddenWords);
  }
  const Oop answer = allObjects();
  ASSERT_TRUE(isIntegerObject(answer));
  EXPECT_GT(integerValueOf(answer), 50);
  EXPECT_EQ(verifyHeap(), 0u);
}

}  // namespace
}  // namespace jexlet
