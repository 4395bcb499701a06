/*
 * Builds small heaps and runs the heap checkers over them, first sound and then damaged on
 * purpose. Damage is made by editing header words or by unchecked stores, which leave the checkers
 * something to find. Verdicts come from return values, from text captured on stdout, or from the
 * heap map and display words a leak check leaves behind. Each test has its own heap, but the leak
 * flag and the code zone bounds are globals, so tests that set them put them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/jit/code_zone.h"
#include "vm/memory/allocation.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

TEST(Checkers, AddressPredicatesStayInsideTheHeap) {
  TestHeap heap{TestHeapSizes{256 << 10, 1 << 20}};
  growHeadroom = 64 << 10;
  // Old space must grow even for a request of 0, because the gap check below reads segments[1].
  ASSERT_GT(growOldSpaceByAtLeast(0), 0u);
  const Oop young = instantiateClassindexableSize(classArray(), 2);
  EXPECT_TRUE(addressCouldBeObj(bits(young)));
  EXPECT_FALSE(addressCouldBeObj(bits(young) + 4)) << "an odd multiple of 4";
  EXPECT_FALSE(addressCouldBeObj(freeStart + 8)) << "eden above its fill pointer";
  EXPECT_TRUE(addressCouldBeClassObj(bits(classArray())));
  EXPECT_FALSE(addressCouldBeClassObj(bits(young)));
  EXPECT_STREQ(whereIs(freeStart - 8), " is in eden");
  // The fill pointer itself is already outside the used part of eden, so only the wider answer is
  // left; 8 bytes lower lies the body of young.
  EXPECT_STREQ(whereIs(freeStart), " is in new space");
  EXPECT_STREQ(whereIs(bits(nilObject())), " is in old space");
  // Where the two segments adjoin, the limit of the first is the start of the second and there is
  // no gap to ask about.
  if (segments[1].segStart > segments[0].segLimit()) {
    EXPECT_FALSE(addressCouldBeObj(segments[0].segLimit())) << "the gap between segments";
    EXPECT_STREQ(whereIs(segments[0].segLimit()), " is between old space segments");
  }
  EXPECT_EQ(objectBefore(addressAfter(young)), young);
}

TEST(Checkers, ASoundHeapPassesAndDamageIsReported) {
  TestHeap heap;
  const Oop a = instantiateClassindexableSize(classArray(), 2);
  const Oop b = instantiateClassindexableSize(classArray(), 2);
  storePointerUncheckedofObjectwithValue(0, a, characterObjectOf('x'));
  forwardto(b, a);
  EXPECT_TRUE(checkOkayOop(b)) << "a forwarder is sound";
  // Has to run before the header edits below, which are never undone.
  EXPECT_TRUE(checkAllAccessibleObjectsOkay());
  headerOf(b).classWord = (headerOf(b).classWord & ~classIndexMask) | 9;
  EXPECT_FALSE(checkOkayOop(b)) << "format 7 needs class index 8";
  const Oop c = instantiateClassindexableSize(classArray(), 2);
  // The whole format field is cleared first; or-ing 6 into the old bits could give another format.
  headerOf(c).classWord = (headerOf(c).classWord & ~(formatMask << formatShift)) | 6u << formatShift;
  EXPECT_FALSE(checkOkayOop(c));
  // Every unused-unit count of a family is the class's format; another family is not.
  const Oop words = instantiateClassindexableSize(classBitmap(), 3);
  headerOf(words).classWord |= 1u << formatShift;  // format 11
  EXPECT_TRUE(checkOopHasOkayClass(words));
  // Only the object's header changes, so its class still describes words while the object claims
  // bytes.
  headerOf(words).classWord =
      (headerOf(words).classWord & ~(formatMask << formatShift)) | bits(ObjectFormat::Bytes) << formatShift;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(checkOopHasOkayClass(words));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" and its class (behavior) formats differ"),
            std::string::npos);
}

// Runs a check that must fail and returns what it printed. The expectation is non-fatal, so the
// capture is ended even when the check passes; googletest allows only one stdout capture at a
// time.
template <class Check>
std::string reportOf(Check check) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(check());
  return testing::internal::GetCapturedStdout();
}

TEST(Checkers, OldToYoungReferencesMustBeRemembered) {
  TestHeap heap;
  const Oop old = allocateSlotsInOldSpacebytesformatclassIndex(1, 16, ObjectFormat::Array, ClassIndex::Array);
  // The unchecked store skips the remembering that a normal store does, leaving an old object that
  // refers to a young one unrecorded.
  storePointerUncheckedofObjectwithValue(0, old, instantiateClassindexableSize(classArray(), 0));
  EXPECT_NE(reportOf([&] { return checkOkayFields(old); }).find("remembered bit is not set in"),
            std::string::npos);
  headerOf(old).classWord |= rememberedBit;
  EXPECT_NE(reportOf([&] {
              return checkOkayFields(old);
            }).find("has remembered bit set but is not in remembered set"),
            std::string::npos);
  // Undoes the hand-set bit so that remember starts from an unremembered object and must supply
  // both the bit and the set entry.
  headerOf(old).classWord &= ~rememberedBit;
  remember(old);
  EXPECT_TRUE(checkOkayFields(old));
}

TEST(Checkers, AMethodMayPointOnlyAtItsOwnMachineCode) {
  TestHeap heap;
  // A hidden class index keeps the class test out: only the header slot is looked at here.
  const Oop method = allocateSlotsInOldSpacebytesformatclassIndex(2, 16, ObjectFormat::CompiledMethod,
                                                                  ClassIndex::HiddenPointers);
  storePointerUncheckedofObjectwithValue(0, method, integerObjectOf(0));
  storePointerUncheckedofObjectwithValue(1, method, nilObject());
  EXPECT_TRUE(checkOkayFields(method));
  // Stands in for the code zone with two entries. The alignment keeps the low three address bits
  // zero, as in an object's address.
  alignas(8) static KezMethod zone[2];
  kezCodeZoneStart = addressOf(&zone[0]);
  kezCodeZoneLimit = addressOf(&zone[2]);
  // The address stored next lies inside the zone, so what fails is the back reference: this entry
  // names nil, not the method.
  zone[1].methodObject = nilObject();
  storePointerUncheckedofObjectwithValue(0, method, Oop{addressOf(&zone[1])});
  EXPECT_NE(reportOf([&] { return checkOkayFields(method); }).find(" has an invalid kez method reference"),
            std::string::npos);
  zone[1].methodObject = method;
  EXPECT_TRUE(checkOkayFields(method));
  kezCodeZoneStart = kezCodeZoneLimit = 0;
}

TEST(Checkers, TheHeapMapHasABitPerWord) {
  TestHeap heap;
  const Address base = 0x12345600;
  EXPECT_FALSE(heapMapAtWord(0x7F000000)) << "a region never written";
  heapMapAtWordPut(base, true);
  EXPECT_TRUE(heapMapAtWord(base));
  EXPECT_FALSE(heapMapAtWord(base + 4));
  // Eight words on, the same bit position in the next byte of a bitmap.
  EXPECT_FALSE(heapMapAtWord(base + 32));
  heapMapAtWordPut(base, false);
  EXPECT_FALSE(heapMapAtWord(base));
  // Must be set before the collection, whose leak check fills the map bits read below.
  checkForLeaks = LeakCheck::fullGC;
  fullGC();
  EXPECT_TRUE(heapMapAtWord(bits(nilObject())));
  EXPECT_TRUE(heapMapAtWord(bits(specialObjectsOop)));
  checkForLeaks = 0;
}

TEST(Checkers, TheSortedFreeListIsWalkedFromChunkToChunk) {
  TestHeap heap;
  Oop live[3];
  for (Oop& object : live) {
    object = allocateSlotsInOldSpacebytesformatclassIndex(4, 24, ObjectFormat::Array, ClassIndex::Array);
    // Marking reads these slots, so they need valid references first.
    for (std::uint32_t i = 0; i < 4; ++i) storePointerUncheckedofObjectwithValue(i, object, nilObject());
    ASSERT_TRUE(addGCRoot(&object));
    allocateSlotsInOldSpacebytesformatclassIndex(2, 16, ObjectFormat::Array, ClassIndex::Array);  // garbage
  }
  // The steps of a full collection are run by hand to stop between sweeping and compaction, while
  // the sorted free list exists.
  preGCAction(GCMode::Full);
  markObjects();
  freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact();
  EXPECT_TRUE(checkTraversableSortedFreeList());
  // A slot count two words too large steps over the start of the chunk that follows.
  ObjectHeader& header = headerOf(live[1]);
  // With 4 slots the object takes 24 bytes; with 6 it seems to take 32, so the walk lands 8 bytes
  // inside the 16-byte chunk after it.
  header.sizeWord += 2u << numSlotsHalfShift;
  EXPECT_FALSE(checkTraversableSortedFreeList());
  // Compaction relies on the same header, so the true size must be back before it runs.
  header.sizeWord -= 2u << numSlotsHalfShift;
  compact();
  postGCAction(GCMode::Full);
  // The roots are addresses of a local array and must not stay registered after it is gone.
  for (Oop& object : live) removeGCRoot(&object);
}

TEST(Checkers, TheLeakCheckerFlashesTheDisplayWordsOfItsWalk) {
  TestHeap heap;
  const Oop bitmap = instantiateClassindexableSize(classBitmap(), 16);
  const Oop display = instantiateClassindexableSize(classArray(), 4);
  // 16 by 1 at 32 bits needs 16 words, just what the bitmap holds.
  const Oop fields[] = {bitmap, integerObjectOf(16), integerObjectOf(1), integerObjectOf(32)};
  for (std::uint32_t i = 0; i < 4; ++i) storePointerofObjectwithValue(i, display, fields[i]);
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::Display), specialObjectsOop,
                                display);
  checkForLeaks = LeakCheck::newSpaceGC;
  runLeakCheckerFor(LeakCheck::fullGC);  // not enabled
  runLeakCheckerFor(LeakCheck::newSpaceGC);
  checkForLeaks = 0;
  // The leak checker was called without a collection, so bitmap has not moved and a raw pointer
  // into it is valid.
  const std::uint32_t* words = firstFixedField<std::uint32_t>(bitmap);
  // The flash starts at word 8: the word before it keeps its initial zero, while 8 and 15 are all
  // ones.
  EXPECT_EQ(words[7], 0u);
  EXPECT_EQ(words[8], 0xFFFFFFFFu);
  EXPECT_EQ(words[15], 0xFFFFFFFFu);
  EXPECT_TRUE(heapMapAtWord(bits(display)));
}

}  // namespace
}  // namespace jexlet
