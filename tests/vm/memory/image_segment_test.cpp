// Image segments: store a graph, load it back and compare; damaged segments are refused untouched or
// load into a heap that verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/image_segments.h"
#include "vm/memory/pinning.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {
namespace {

class ImageSegments : public testing::Test {
 protected:
  TestHeap heap;
  Oop aClass = heap.newClass("Pair", ObjectFormat::Fixed, 2);
  Oop roots = array(2);
  Oop outside = array(1);  // reachable from elsewhere too
  Oop keep = array(4);

  ImageSegments() {
    addGCRoot(&keep);
    addGCRoot(&aClass);
    const Oop pair = instantiateClassindexableSize(aClass, 0);
    const Oop inner = array(3);
    storePointerofObjectwithValue(0, inner, integerObjectOf(42));
    storePointerofObjectwithValue(1, inner, outside);
    storePointerofObjectwithValue(2, inner, pair);
    storePointerofObjectwithValue(0, pair, inner);  // a cycle
    storePointerofObjectwithValue(1, pair, characterObjectOf('z'));
    storePointerofObjectwithValue(0, roots, inner);
    storePointerofObjectwithValue(1, roots, pair);
    storePointerofObjectwithValue(0, keep, outside);
  }

  static Oop array(std::uint32_t n) { return instantiateClassindexableSize(classArray(), n); }
  static Oop words(std::uint32_t n) { return instantiateClassindexableSize(classBitmap(), n); }

  // Checks that the loaded roots have the shape the fixture made.
  void expectFixtureShape(Oop loaded) {
    ASSERT_TRUE(isArray(loaded));
    ASSERT_EQ(numSlotsOf(loaded), 2u);
    const Oop inner = fetchPointerofObject(0, loaded);
    const Oop pair = fetchPointerofObject(1, loaded);
    EXPECT_EQ(fetchPointerofObject(0, inner), integerObjectOf(42));
    EXPECT_EQ(fetchPointerofObject(1, inner), outside) << "an out-pointer is the same object";
    EXPECT_EQ(fetchPointerofObject(2, inner), pair);
    EXPECT_EQ(fetchPointerofObject(0, pair), inner);
    EXPECT_EQ(fetchPointerofObject(1, pair), characterObjectOf('z'));
    EXPECT_EQ(fetchClassOf(pair), aClass);
  }
};

TEST_F(ImageSegments, StoreThenLoadGivesTheSameGraph) {
  Oop segment = words(200);
  Oop outPointers = array(10);
  addGCRoot(&segment);
  addGCRoot(&outPointers);
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);
  EXPECT_EQ(verifyHeap(), 0u);
  EXPECT_LT(numSlotsOf(segment), 200u) << "shortened to the words used";
  EXPECT_EQ(firstFixedField<std::uint32_t>(segment)[0], imageSegmentVersion());
  std::vector<Oop> outs;
  for (std::uint32_t i = 0; i < numSlotsOf(outPointers); ++i)
    outs.push_back(fetchPointerofObject(i, outPointers));
  EXPECT_NE(std::find(outs.begin(), outs.end(), outside), outs.end());
  EXPECT_NE(std::find(outs.begin(), outs.end(), aClass), outs.end()) << "the class is outside the segment";
  // The fixture's objects are still there and unchanged: storing copies, it does not move.
  expectFixtureShape(roots);
  PrimitiveFailureCode code;
  const Oop loaded = loadImageSegment(segment, outPointers, code);
  ASSERT_EQ(code, PrimitiveFailureCode::None);
  expectFixtureShape(loaded);
  EXPECT_NE(fetchPointerofObject(0, loaded), fetchPointerofObject(0, roots)) << "a copy, not the original";
  EXPECT_EQ(verifyHeap(), 0u);
  // A second load finds nothing after the version words.
  EXPECT_EQ(loadImageSegment(segment, outPointers, code), noObject);
  EXPECT_EQ(code, PrimitiveFailureCode::UnsuitableObject);
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST_F(ImageSegments, StoreRefusesTooSmallBuffers) {
  EXPECT_EQ(storeImageSegment(roots, words(10), array(10)), PrimitiveFailureCode::WroteBeyondObject);
  EXPECT_EQ(storeImageSegment(roots, words(200), array(0)), PrimitiveFailureCode::BadIndex);
  EXPECT_EQ(storeImageSegment(roots, array(3), array(10)), PrimitiveFailureCode::Generic);
  expectFixtureShape(roots);
  EXPECT_EQ(verifyHeap(), 0u);
}

// One of: a few flipped bits, a word set to an extreme or to random bits, or a random stretch; the
// version words stay, so that the damage reaches the checks behind them.
void damage(std::uint32_t* body, std::uint32_t count, std::mt19937& random) {
  const auto anywhere = [&] { return 2 + random() % (count - 2); };
  switch (random() % 4) {
    case 0:
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
        body[anywhere()] ^= 1u << (random() % 32);
      break;
    case 1: {
      const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00200000, 0x80000004};
      body[anywhere()] = extremes[random() % std::size(extremes)];
      break;
    }
    case 2: body[anywhere()] = random(); break;
    default:
      for (std::uint32_t at = anywhere(), end = std::min(count, at + 1 + random() % 8); at < end; ++at)
        body[at] = random();
      break;
  }
}

// The build sets how many damaged segments load; a long run sets it high once.
TEST_F(ImageSegments, ADamagedSegmentIsRefusedUntouchedOrLoadsSoundly) {
  Oop segment = words(200);
  Oop outPointers = array(10);
  addGCRoot(&segment);
  addGCRoot(&outPointers);
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);
  const std::uint32_t count = numSlotsOf(segment);
  const std::vector<std::uint32_t> pristine(firstFixedField<std::uint32_t>(segment),
                                            firstFixedField<std::uint32_t>(segment) + count);
  std::mt19937 random{11};
  long loaded = 0;
  for (long trial = 0; trial < JEXLET_SEGMENT_MUTATIONS; ++trial) {
    // What the damaged segments loaded is garbage; a collection now and then frees it and traces it.
    if (trial % 64 == 63) fullGC();
    // A copy cut short at random now and then: the segment's end is damage too.
    const std::uint32_t size = random() % 8 == 0 ? 3 + random() % (count - 3) : count;
    const Oop copy = words(size);
    std::uint32_t* body = firstFixedField<std::uint32_t>(copy);
    std::copy(pristine.begin(), pristine.begin() + size, body);
    damage(body, size, random);
    const std::vector<std::uint32_t> before(body, body + size);
    PrimitiveFailureCode code;
    const Oop result = loadImageSegment(copy, outPointers, code);
    if (result == noObject) {
      ASSERT_NE(code, PrimitiveFailureCode::None) << "trial " << trial;
      ASSERT_TRUE(std::equal(before.begin(), before.end(), body))
          << "a refusal changed the segment, trial " << trial;
    } else {
      ++loaded;
    }
    ASSERT_EQ(verifyHeap(), 0u) << "trial " << trial;
  }
  std::printf("%ld damaged segments: %ld loaded, the others refused\n",
              static_cast<long>(JEXLET_SEGMENT_MUTATIONS), loaded);
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST(ImageSegmentClasses, AClassInTheSegmentComesBackWithAFreshIndex) {
  TestHeap heap;
  Oop roots = instantiateClassindexableSize(classArray(), 1);
  {
    const Oop local = heap.newClass("Local", ObjectFormat::Fixed, 1);
    const Oop instance = instantiateClassindexableSize(local, 0);
    storePointerofObjectwithValue(0, instance, integerObjectOf(5));
    storePointerofObjectwithValue(0, roots, instance);
  }
  const std::uint32_t oldIndex = bits(classIndexOf(fetchPointerofObject(0, roots)));
  Oop segment = instantiateClassindexableSize(classBitmap(), 400);
  Oop outPointers = instantiateClassindexableSize(classArray(), 20);
  addGCRoot(&roots);
  addGCRoot(&segment);
  addGCRoot(&outPointers);
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);
  PrimitiveFailureCode code;
  const Oop loaded = loadImageSegment(segment, outPointers, code);
  ASSERT_EQ(code, PrimitiveFailureCode::None);
  const Oop instance = fetchPointerofObject(0, loaded);
  const Oop loadedClass = fetchClassOf(instance);
  EXPECT_NE(loadedClass, classAtIndex(oldIndex)) << "a copy of the class";
  EXPECT_NE(bits(classIndexOf(instance)), oldIndex);
  EXPECT_EQ(rawHashBitsOf(loadedClass), bits(classIndexOf(instance)));
  EXPECT_EQ(fetchPointerofObject(0, instance), integerObjectOf(5));
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(ImageSegmentClasses, PinnedObjectsLoadIntoOldSpaceOrTheLoadIsRefusedWhole) {
  TestHeap heap{TestHeapSizes{4 << 20, 1 << 20}};
  Oop roots = instantiateClassindexableSize(classArray(), 1);
  Oop local = heap.newClass("Local", ObjectFormat::Fixed, 2);
  {
    const Oop instance = pinObject(instantiateClassindexableSize(local, 0));
    storePointerofObjectwithValue(0, instance, integerObjectOf(7));
    storePointerofObjectwithValue(1, instance, nilObject());
    storePointerofObjectwithValue(0, roots, instance);
  }
  Oop segment = instantiateClassindexableSize(classBitmap(), 400);
  Oop outPointers = instantiateClassindexableSize(classArray(), 20);
  for (Oop* root : {&roots, &local, &segment, &outPointers}) addGCRoot(root);
  local = noObject;  // only the segment's copy of the class remains
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);
  ASSERT_TRUE(isYoungObject(segment));
  const std::vector<std::uint32_t> stored(firstFixedField<std::uint32_t>(segment),
                                          firstFixedField<std::uint32_t>(segment) + numSlotsOf(segment));

  // No old chunk is left for the pinned copy.
  std::vector<Oop> fillers;
  for (;;) {
    const Oop filler =
        allocateSlotsInOldSpacebytesformatclassIndex(2, 16, ObjectFormat::Longs, ClassIndex::HiddenWords);
    if (filler == noObject) break;
    fillers.push_back(filler);
  }
  const std::uint32_t searchStart = classTableIndex;
  PrimitiveFailureCode code;
  EXPECT_EQ(loadImageSegment(segment, outPointers, code), noObject);
  EXPECT_EQ(code, PrimitiveFailureCode::NoObjectMemory);
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), firstFixedField<std::uint32_t>(segment)));
  EXPECT_EQ(classTableIndex, searchStart) << "no class was entered";
  EXPECT_EQ(verifyHeap(), 0u);

  for (const Oop filler : fillers) freeObject(filler);
  const Oop loaded = loadImageSegment(segment, outPointers, code);
  ASSERT_EQ(code, PrimitiveFailureCode::None);
  const Oop instance = followMaybeForwarded(fetchPointerofObject(0, loaded));
  EXPECT_FALSE(isYoungObject(instance));
  EXPECT_TRUE(isPinned(instance));
  EXPECT_EQ(fetchPointerofObject(0, instance), integerObjectOf(7));
  EXPECT_EQ(rawHashBitsOf(fetchClassOf(instance)), bits(classIndexOf(instance)));
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(ImageSegmentClasses, AMethodWhoseClassCopyHasTheContextIndexKeepsItsBytes) {
  TestHeap heap;
  // A roots Array of 70 slots takes 288 bytes, so the class after it lies at offset 288: its
  // instances' class index in the segment is 36, the index of MethodContext.
  Oop roots = instantiateClassindexableSize(classArray(), 70);
  {
    const Oop methodClass = heap.newClass("LocalMethod", ObjectFormat::CompiledMethod);
    const Oop method = instantiateMethodClassbytes(methodClass, 4 * 2 + 12);
    storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(1));  // one literal
    storePointerofObjectwithValue(1, method, nilObject());
    for (std::uint32_t i = 2; i < 5; ++i) firstFixedField<std::uint32_t>(method)[i] = 4;  // bytecodes
    storePointerofObjectwithValue(0, roots, methodClass);
    storePointerofObjectwithValue(1, roots, method);
  }
  Oop segment = instantiateClassindexableSize(classBitmap(), 400);
  Oop outPointers = instantiateClassindexableSize(classArray(), 20);
  for (Oop* root : {&roots, &segment, &outPointers}) addGCRoot(root);
  ASSERT_EQ(storeImageSegment(roots, segment, outPointers), PrimitiveFailureCode::None);
  const std::uint32_t* words = firstFixedField<std::uint32_t>(segment);
  ASSERT_NE(words[2 + 288 / 4] & 1u << 29, 0u) << "a class is the object at offset 288";
  PrimitiveFailureCode code;
  const Oop loaded = loadImageSegment(segment, outPointers, code);
  ASSERT_EQ(code, PrimitiveFailureCode::None);
  const Oop method = fetchPointerofObject(1, loaded);
  for (std::uint32_t i = 2; i < 5; ++i) EXPECT_EQ(firstFixedField<std::uint32_t>(method)[i], 4u);
  EXPECT_EQ(fetchClassOf(method), fetchPointerofObject(0, loaded));
  EXPECT_EQ(verifyHeap(), 0u);
}

}  // namespace
}  // namespace jexlet
