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

// Where the objects of a segment's words begin: the index of each main header, and whether it
// has an overflow header before it.
struct SegmentHeader {
  std::uint32_t at;
  bool overflows;
};
std::vector<SegmentHeader> headersIn(const std::vector<std::uint32_t>& words) {
  std::vector<SegmentHeader> headers;
  for (std::uint64_t p = 2; p + 1 < words.size();) {
    const bool overflows = words[p + 1] >> numSlotsHalfShift == numSlotsMask;
    const std::uint64_t header = overflows ? p + 2 : p;
    if (header + 1 >= words.size()) break;
    const std::uint64_t slots = overflows ? words[p] : words[header + 1] >> numSlotsHalfShift;
    headers.push_back({static_cast<std::uint32_t>(header), overflows});
    p = header + 2 + bodyBytesForSlots(slots) / wordSize;
  }
  return headers;
}

constexpr std::uint32_t segmentClassBit = 1u << 29;

// One of: a few flipped bits, a word set to an extreme or to random bits, a random stretch; or, aimed
// at the objects, an overflow header's count, a slot or the format of a class, or an object's class
// bit. The version words stay, so that the damage reaches the checks behind them.
void damage(std::uint32_t* body, std::uint32_t count, const std::vector<SegmentHeader>& allHeaders,
            std::mt19937& random) {
  const auto anywhere = [&] { return 2 + random() % (count - 2); };
  std::vector<SegmentHeader> headers, overflowing, classes;
  for (const SegmentHeader& header : allHeaders) {
    if (header.at + 5 >= count) continue;
    headers.push_back(header);
    if (header.overflows) overflowing.push_back(header);
    if ((body[header.at] & segmentClassBit) != 0) classes.push_back(header);
  }
  const auto any = [&](const std::vector<SegmentHeader>& among) { return among[random() % among.size()].at; };
  const std::uint32_t extremes[] = {0, 1, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00200000, 0x80000004};
  switch (random() % 7) {
    case 0:
      for (int flips = 1 + static_cast<int>(random() % 3); flips > 0; --flips)
        body[anywhere()] ^= 1u << (random() % 32);
      break;
    case 1: body[anywhere()] = extremes[random() % std::size(extremes)]; break;
    case 2: body[anywhere()] = random(); break;
    case 3:
      for (std::uint32_t at = anywhere(), end = std::min(count, at + 1 + random() % 8); at < end; ++at)
        body[at] = random();
      break;
    case 4:
      if (!overflowing.empty()) {
        const std::uint32_t claims[] = {0x3FFFFFFF, 0x40000000, 0x1FFFFFFF, 0xFFFFFFFF, 0, 254};
        body[any(overflowing) - 2] = claims[random() % std::size(claims)];
      }
      break;
    case 5:
      if (!classes.empty()) {
        const std::uint32_t at = any(classes);
        if (random() % 4 == 0) {
          // Another format: bytes, an Array, a method.
          const std::uint32_t formats[] = {0, 2, 10, 16, 24};
          body[at] = (body[at] & ~(formatMask << formatShift)) | formats[random() % std::size(formats)]
                                                                     << formatShift;
        } else {
          // The superclass, the method dictionary or the format: an extreme, or another object.
          const std::uint32_t other = (any(headers) - 2) * wordSize;
          body[at + 2 + random() % 3] = random() % 2 == 0 ? other : extremes[random() % std::size(extremes)];
        }
      }
      break;
    default:
      if (!headers.empty()) body[any(headers)] ^= segmentClassBit;
      break;
  }
}

// Every class that the table holds is one a lookup can read.
bool classTableHoldsSoundClasses() {
  const auto isPointersWith = [](Oop oop, std::uint32_t slots) {
    return isNonImmediate(oop) && isPointers(oop) && numSlotsOf(oop) >= slots;
  };
  for (std::uint32_t page = 1; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    if (entries == nilObject()) continue;
    for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
      const Oop aClass = fetchPointerofObject(i, entries);
      if (aClass == nilObject()) continue;
      if (!isPointersWith(aClass, 3) || !isIntegerObject(fetchPointerofObject(ClassSlot::format, aClass)))
        return false;
      const Oop superclass = followMaybeForwarded(fetchPointerofObject(ClassSlot::superclass, aClass));
      if (superclass != nilObject() && !isPointersWith(superclass, 3)) return false;
      const Oop dictionary = followMaybeForwarded(fetchPointerofObject(ClassSlot::methodDictionary, aClass));
      if (dictionary == nilObject()) continue;
      if (!isPointersWith(dictionary, 2)) return false;
      const Oop methods =
          followMaybeForwarded(fetchPointerofObject(MethodDictionarySlot::methods, dictionary));
      if (!isPointersWith(methods, numSlotsOf(dictionary) - 2)) return false;
    }
  }
  return true;
}

// A segment of a class only it reaches, an instance of it, and a ByteArray of 1024 bytes whose
// body reads as 64 empty Arrays: with its overflow count at 0x3FFFFFFF its size wraps to nothing in
// 32 bits, and the objects would seem to fill the segment exactly.
TEST_F(ImageSegments, AnObjectOrClassOfImpossibleShapeIsRefusedWithNothingChanged) {
  Oop rich = array(2);
  Oop segment = words(1000);
  Oop outPointers = array(20);
  for (Oop* root : {&rich, &segment, &outPointers}) addGCRoot(root);
  {
    const Oop local = heap.newClass("Local", ObjectFormat::Fixed, 1);
    storePointerofObjectwithValue(0, rich, instantiateClassindexableSize(local, 0));
    storePointerofObjectwithValue(0, fetchPointerofObject(0, rich), integerObjectOf(5));
  }
  storePointerofObjectwithValue(1, rich, instantiateClassindexableSize(classByteArray(), 1024));
  ASSERT_EQ(storeImageSegment(rich, segment, outPointers), PrimitiveFailureCode::None);
  std::uint32_t* body = firstFixedField<std::uint32_t>(segment);
  const std::vector<std::uint32_t> stored(body, body + numSlotsOf(segment));
  const std::vector<SegmentHeader> headers = headersIn(stored);
  const auto find = [&](auto test) { return std::ranges::find_if(headers, test)->at; };
  const std::uint32_t bytes = find([](const SegmentHeader& h) { return h.overflows; });
  const std::uint32_t theClass =
      find([&](const SegmentHeader& h) { return (stored[h.at] & segmentClassBit) != 0; });
  const std::uint32_t instance = find([&](const SegmentHeader& h) {
    return h.at != bytes && h.at != headers[0].at && (stored[h.at] & segmentClassBit) == 0;
  });
  const auto offsetOf = [](std::uint32_t header) { return (header - 2) * wordSize; };
  // The roots Array's class is Array, an out-pointer.
  const std::uint32_t emptyArray = (stored[headers[0].at] & ~(numSlotsMask << numSlotsHalfShift));
  struct Damage {
    const char* what;
    std::uint32_t word;
    std::uint32_t value;
  };
  const Damage damages[] = {
      {"an overflow count that wraps", bytes - 2, 0x3FFFFFFF},
      {"a class with bytes for its method dictionary", theClass + 2 + ClassSlot::methodDictionary,
       offsetOf(bytes)},
      {"a class whose superclass is no class", theClass + 2 + ClassSlot::superclass, offsetOf(instance)},
      {"a class whose format is no SmallInteger", theClass + 2 + ClassSlot::format, offsetOf(instance)},
      {"a class of no pointers", theClass,
       (stored[theClass] & ~(formatMask << formatShift)) | 16u << formatShift},
  };
  for (const Damage& each : damages) {
    std::copy(stored.begin(), stored.end(), body);
    for (std::uint32_t w = 0; w < 1024 / wordSize; w += 4) body[bytes + 2 + w] = emptyArray;
    body[each.word] = each.value;
    const std::vector<std::uint32_t> before(body, body + stored.size());
    const std::uint32_t searchStart = classTableIndex;
    PrimitiveFailureCode code;
    EXPECT_EQ(loadImageSegment(segment, outPointers, code), noObject) << each.what;
    EXPECT_EQ(code, PrimitiveFailureCode::UnsuitableObject) << each.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), body)) << each.what;
    EXPECT_EQ(classTableIndex, searchStart) << each.what;
    EXPECT_EQ(verifyHeap(), 0u) << each.what;
  }
}

// The build sets how many damaged segments load; a long run sets it high once. The segment holds,
// besides the fixture's graph, a class and its metaclass that only its roots reach, an instance, and
// an object large enough for an overflow header.
TEST_F(ImageSegments, ADamagedSegmentIsRefusedUntouchedOrLoadsSoundly) {
  Oop rich = array(4);
  addGCRoot(&rich);
  storePointerofObjectwithValue(0, rich, fetchPointerofObject(0, roots));
  storePointerofObjectwithValue(1, rich, fetchPointerofObject(1, roots));
  {
    const Oop local = heap.newClass("Local", ObjectFormat::Fixed, 1);
    const Oop instance = instantiateClassindexableSize(local, 0);
    storePointerofObjectwithValue(0, instance, integerObjectOf(5));
    storePointerofObjectwithValue(2, rich, instance);
  }
  storePointerofObjectwithValue(3, rich, array(300));
  Oop segment = words(2000);
  Oop outPointers = array(40);
  addGCRoot(&segment);
  addGCRoot(&outPointers);
  ASSERT_EQ(storeImageSegment(rich, segment, outPointers), PrimitiveFailureCode::None);
  const std::uint32_t count = numSlotsOf(segment);
  const std::vector<std::uint32_t> pristine(firstFixedField<std::uint32_t>(segment),
                                            firstFixedField<std::uint32_t>(segment) + count);
  const std::vector<SegmentHeader> headers = headersIn(pristine);
  ASSERT_TRUE(std::ranges::any_of(headers, [](const SegmentHeader& h) { return h.overflows; }));
  ASSERT_GE(std::ranges::count_if(
                headers, [&](const SegmentHeader& h) { return (pristine[h.at] & segmentClassBit) != 0; }),
            1);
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
    damage(body, size, headers, random);
    const std::vector<std::uint32_t> before(body, body + size);
    const std::uint32_t searchStart = classTableIndex;
    PrimitiveFailureCode code;
    const Oop result = loadImageSegment(copy, outPointers, code);
    if (result == noObject) {
      ASSERT_NE(code, PrimitiveFailureCode::None) << "trial " << trial;
      ASSERT_TRUE(std::equal(before.begin(), before.end(), body))
          << "a refusal changed the segment, trial " << trial;
      ASSERT_EQ(classTableIndex, searchStart) << "a refusal entered a class, trial " << trial;
    } else {
      ++loaded;
    }
    ASSERT_EQ(verifyHeap(), 0u) << "trial " << trial;
    ASSERT_TRUE(classTableHoldsSoundClasses()) << "trial " << trial;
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
  // instances' class index in the segment is 36, the index of MethodContext. Its other roots are
  // SmallIntegers: a root is copied even when reachable elsewhere, and a copy of nil is no superclass.
  Oop roots = instantiateClassindexableSize(classArray(), 70);
  for (std::uint32_t i = 2; i < 70; ++i) storePointerofObjectwithValue(i, roots, integerObjectOf(0));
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
