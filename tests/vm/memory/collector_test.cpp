// The collectors on small fixtures: weak slots and ephemerons against a reachability oracle, every
// kind of root, a list too deep for any recursion, and the remembered set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"

namespace jexlet {
namespace {

void scavenge() { scavengingGCTenuringIf(TenuringCriterion::ByAge); }
void tenureAll() { tenuringIncrementalGC(); }

class Collectors : public testing::Test {
 protected:
  TestHeap heap;
  Oop weakClass = heap.newClass("WeakArray", ObjectFormat::Weak, 0);
  Oop ephemeronClass = heap.newClass("Ephemeron", ObjectFormat::Ephemeron, 2);
  Oop root = array(8);

  Collectors() {
    addGCRoot(&root);
    addGCRoot(&weakClass);
    addGCRoot(&ephemeronClass);
  }

  static Oop array(std::uint32_t n) { return instantiateClassindexableSize(classArray(), n); }
  static Oop at(Oop object, std::uint32_t i) { return fetchPointerofObject(i, object); }
  static void put(Oop object, std::uint32_t i, Oop value) { storePointerofObjectwithValue(i, object, value); }
  static Oop tagged(std::int32_t id) {
    const Oop object = array(2);
    put(object, 0, integerObjectOf(id));
    return object;
  }
  Oop ephemeron(Oop key, Oop value) {
    const Oop object = instantiateClassindexableSize(ephemeronClass, 0);
    put(object, 0, key);
    put(object, 1, value);
    return object;
  }
  static std::uint32_t queuedCount() {
    std::uint32_t count = 0;
    if (ephemeronQueue != nilObject() && ephemeronQueue != noObject)
      forEachObjStackEntry(ephemeronQueue, [&](Oop&) { ++count; });
    return count;
  }
  // Allocated in old space directly, with nil in every slot.
  static Oop oldArray(std::uint32_t n) {
    const Oop object = allocateSlotsInOldSpacebytesformatclassIndex(
        n, static_cast<std::uint32_t>(bytesForSlots(n)), ObjectFormat::Array, ClassIndex::Array);
    for (std::uint32_t i = 0; i < n; ++i) storePointerUncheckedofObjectwithValue(i, object, nilObject());
    return object;
  }
  static void expectSound(bool afterFull = false) {
    EXPECT_EQ(verifyHeap({.forwardersAllowed = !afterFull}), 0u);
  }
};

// Each collector, with the fixture young or tenured first.
struct Way {
  const char* name;
  std::function<void()> before;
  std::function<void()> collect;
};
const Way ways[] = {
    {"young, scavenge", [] {}, scavenge},
    {"young, full", [] {}, [] { fullGC(); }},
    {"old, full", tenureAll, [] { fullGC(); }},
    {"old, scavenge", tenureAll, scavenge},
};

TEST_F(Collectors, WeakSlotsLoseOnlyUnreachableReferents) {
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const Oop weak = instantiateClassindexableSize(weakClass, 3);
    const Oop kept = tagged(1);
    put(weak, 0, kept);
    const Oop weakOnly = tagged(2);  // reachable only weakly once the fixture is ready
    put(weak, 1, weakOnly);
    put(weak, 2, integerObjectOf(7));
    put(root, 0, weak);
    put(root, 1, kept);
    put(root, 3, weakOnly);
    way.before();
    put(root, 3, nilObject());
    const std::uint32_t signals = pendingFinalizationSignals;
    // An old referent survives a scavenge; only a young one can die there.
    const bool referentDies = std::string_view{way.name} != "old, scavenge";
    way.collect();
    const Oop weakNow = at(root, 0);
    EXPECT_EQ(at(weakNow, 0), at(root, 1));
    EXPECT_EQ(at(weakNow, 1) == nilObject(), referentDies);
    EXPECT_EQ(at(weakNow, 2), integerObjectOf(7));
    EXPECT_EQ(pendingFinalizationSignals - signals, referentDies ? 1u : 0u);
    expectSound(true);
  }
}

TEST_F(Collectors, EphemeronsFireOnceWhenOnlyTheyHoldTheirKeys) {
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::uint32_t queuedBefore = queuedCount();
    // e1's key is held elsewhere; e2's key only by e2; e3's key only through e4's value, whose key
    // is held elsewhere: e3 becomes inactive in a later round and must not fire.
    const Oop key1 = tagged(1), key3 = tagged(3), key4 = tagged(4);
    const Oop e1 = ephemeron(key1, tagged(10));
    const Oop e2 = ephemeron(tagged(2), tagged(20));
    const Oop e3 = ephemeron(key3, tagged(30));
    const Oop e4 = ephemeron(key4, key3);
    const Oop holder = array(6);
    put(holder, 0, e1);
    put(holder, 1, e2);
    put(holder, 2, e3);
    put(holder, 3, e4);
    put(holder, 4, key1);
    put(holder, 5, key4);
    put(root, 2, holder);
    put(root, 3, at(e2, 0));
    way.before();
    put(root, 3, nilObject());
    const bool e2Old = std::string_view{way.name} == "old, scavenge";
    way.collect();
    const Oop h = at(root, 2);
    // The keys and values of all four survive this collection.
    for (std::uint32_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(isIntegerObject(at(at(at(h, i), 0), 0)));
      EXPECT_TRUE(isIntegerObject(at(at(at(h, i), 1), 0)) || i == 3);
    }
    // An old ephemeron's unreached old key is not judged by a scavenge, but by the next full collection.
    EXPECT_EQ(queuedCount() - queuedBefore, e2Old ? 0u : 1u);
    fullGC();
    EXPECT_EQ(queuedCount() - queuedBefore, 1u);
    scavenge();
    fullGC();
    scavenge();
    EXPECT_EQ(queuedCount() - queuedBefore, 1u) << "a fired ephemeron fired again";
    std::uint32_t matches = 0;
    forEachObjStackEntry(ephemeronQueue, [&](Oop& entry) { matches += entry == at(at(root, 2), 1); });
    EXPECT_EQ(matches, 1u);
    expectSound(true);
    put(root, 2, nilObject());
  }
}

TEST_F(Collectors, EachKindOfRootKeepsAndUpdatesItsObject) {
  // Old garbage below the objects, so that compaction moves them down.
  const Oop garbage = array(2000);
  put(root, 7, garbage);
  for (std::uint32_t i = 0; i < 2000; ++i) put(garbage, i, array(20));
  tenureAll();
  Oop extra = tagged(1);
  addGCRoot(&extra);
  Oop unset = noObject;  // a module's variable not set yet
  addGCRoot(&unset);
  pushRemappableOop(tagged(2));
  put(specialObjectsOop, 27, tagged(3));  // a slot that belongs to the image
  const Oop weakKey = tagged(4);
  const Oop fired = ephemeron(weakKey, tagged(5));
  pushonObjStack(fired, ensureRoomOnObjStackAt(HiddenRootSlot::ephemeronQueue));
  const auto check = [&] {
    EXPECT_EQ(at(extra, 0), integerObjectOf(1));
    EXPECT_EQ(at(topRemappableOop(), 0), integerObjectOf(2));
    EXPECT_EQ(at(splObj(SpecialObject{27}), 0), integerObjectOf(3));
    Oop queued = noObject;
    forEachObjStackEntry(ephemeronQueue, [&](Oop& entry) { queued = entry; });
    ASSERT_NE(queued, noObject);
    EXPECT_EQ(at(at(queued, 0), 0), integerObjectOf(4));
    EXPECT_EQ(at(at(queued, 1), 0), integerObjectOf(5));
  };
  const Address youngAddress = bits(extra);
  scavenge();
  EXPECT_NE(bits(extra), youngAddress);
  check();
  tenureAll();
  const Address oldAddress = bits(extra);
  put(root, 7, nilObject());
  fullGC();
  EXPECT_LT(bits(extra), oldAddress) << "compaction did not move the object";
  check();
  expectSound(true);
  const Oop from = array(1), to = array(1);
  put(from, 0, array(0));
  put(to, 0, array(0));
  EXPECT_EQ(becomewithtwoWaycopyHash(from, to, false, false), PrimitiveFailureCode::None);
  EXPECT_EQ(unset, noObject) << "every walk of the roots passes it by";
  removeGCRoot(&unset);
  removeGCRoot(&extra);
}

TEST_F(Collectors, CompactionLooksPastLowChunksThatFitNothing) {
  // Low in old space, many 24-byte holes between live 16-byte objects; then one large hole; then
  // objects of 40 bytes, which fit none of the small holes but the large one.
  put(root, 6, array(400));
  fullGC();
  const Oop holder = at(root, 6);
  for (std::uint32_t i = 0; i < 200; ++i) {
    oldArray(3);
    put(holder, i, oldArray(1));
  }
  oldArray(2000);
  std::vector<Address> before;
  for (std::uint32_t i = 200; i < 210; ++i) {
    put(holder, i, oldArray(8));
    before.push_back(bits(at(holder, i)));
  }
  fullGC();
  for (std::uint32_t i = 200; i < 210; ++i) EXPECT_LT(bits(at(at(root, 6), i)), before[i - 200]) << i;
  expectSound(true);
}

TEST_F(Collectors, CompactionLeavesNoFreeChunkBesideAnother) {
  // Dead objects between live ones of several sizes: the live ones move down into the holes, and what
  // each hole keeps, the places they leave and the dead space around them must end as single chunks.
  put(root, 6, array(64));
  fullGC();
  const Oop holder = at(root, 6);
  for (std::uint32_t i = 0; i < 64; ++i) {
    oldArray(40 + i % 5);
    put(holder, i, oldArray(1 + i % 9));
  }
  fullGC();
  fullGC();
  bool previousWasFree = false;
  std::uint64_t free = 0, adjacent = 0;
  oldSpaceEntitiesDo([&](Oop entity) {
    const bool isFree = isFreeObject(entity);
    adjacent += isFree && previousWasFree;
    if (isFree) free += bytesInObject(entity);
    previousWasFree = isFree;
  });
  EXPECT_EQ(adjacent, 0u);
  EXPECT_EQ(free, totalFreeOldSpace);
  expectSound(true);
}

TEST_F(Collectors, ListOfTwoMillionLinksCollectsWithoutRecursion) {
  constexpr std::uint32_t links = 2'000'000;
  Oop head = nilObject();
  addGCRoot(&head);
  for (std::uint32_t i = 0; i < links; ++i) {
    Oop link = instantiateClassindexableSize(classArray(), 1);
    if (link == noObject) {
      tenureAll();
      link = instantiateClassindexableSize(classArray(), 1);
    }
    ASSERT_NE(link, noObject) << i;
    put(link, 0, head);
    head = link;
    if (needGCFlag) scavenge();
  }
  tenureAll();
  fullGC();
  std::uint32_t count = 0;
  for (Oop link = head; link != nilObject(); link = at(link, 0)) ++count;
  EXPECT_EQ(count, links);
  const std::uint64_t usedWithList = bytesInUse();
  head = nilObject();
  fullGC();
  EXPECT_LE(bytesInUse() + std::uint64_t{links} * 16, usedWithList);
  expectSound(true);
}

TEST_F(Collectors, RememberedSetHoldsEachOldReferrerOnceAndDropsIt) {
  const Oop old = array(4);
  put(root, 0, old);
  tenureAll();
  const Oop oldNow = at(root, 0);
  const std::uint32_t before = rememberedSetSize;
  put(oldNow, 0, array(1));
  put(oldNow, 1, array(1));
  EXPECT_EQ(rememberedSetSize, before + 1);
  EXPECT_TRUE(isRemembered(oldNow));
  tenureAll();
  EXPECT_FALSE(isRemembered(oldNow)) << "tenured referents leave the referrer unremembered";
  EXPECT_EQ(rememberedSetSize, before);
  // The set asks for a scavenge at its red zone, and grows when full.
  const std::uint32_t count = rememberedSetLimit + 100;
  const Oop oldsNow = allocateSlotsInOldSpacebytesformatclassIndex(
      count, static_cast<std::uint32_t>(bytesForSlots(count)), ObjectFormat::Array, ClassIndex::Array);
  for (std::uint32_t i = 0; i < count; ++i) {
    const Oop old =
        allocateSlotsInOldSpacebytesformatclassIndex(1, 16, ObjectFormat::Array, ClassIndex::Array);
    put(old, 0, nilObject());
    put(oldsNow, i, old);
  }
  put(root, 1, oldsNow);
  const std::uint32_t limit = rememberedSetLimit, redZone = rememberedSetRedZone;
  needGCFlag = false;
  for (std::uint32_t i = 0; rememberedSetSize < limit + 1 && i < count; ++i) {
    EXPECT_EQ(needGCFlag, rememberedSetSize >= redZone) << rememberedSetSize;
    put(at(oldsNow, i), 0, array(1));
  }
  EXPECT_TRUE(needGCFlag);
  EXPECT_EQ(rememberedSetLimit, 2 * limit);
  expectSound();
  scavenge();
  expectSound();
}

// An old ephemeron whose young key only a young object reaches: the scavenge reaches the key late,
// tenuring it while it scans that object in future space, after the set was scanned, and the
// ephemeron then leaves the set, whose last member takes its place.
TEST_F(Collectors, AMemberThatLeavesTheSetMidScavengeLeavesNoneTwice) {
  put(root, 0, ephemeron(root, nilObject()));  // a key held elsewhere: it is not queued
  tenureAll();
  const Oop oldEphemeron = at(root, 0);
  const Oop key = array(1);
  put(oldEphemeron, 0, key);
  const Oop firstYoung = array(1);  // what was allocated before it is tenured
  const Oop holder = array(1);
  put(holder, 0, key);
  put(root, 1, holder);
  const Address threshold = tenureThreshold;
  tenureThreshold = bits(firstYoung);
  scavenge();
  tenureThreshold = threshold;
  EXPECT_FALSE(isYoungObject(at(oldEphemeron, 0)));
  EXPECT_TRUE(isYoungObject(at(root, 1)));
  expectSound();
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST(Scavenger, CopiesOnlyWhatSurvivesAndTenuresByAge) {
  TestHeap heap;
  Oop keep = instantiateClassindexableSize(classArray(), 100);
  addGCRoot(&keep);
  std::uint32_t survivorBytes = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t i = 0; i < 100; ++i)
      storePointerofObjectwithValue(i, keep, instantiateClassindexableSize(classArray(), 2));
    while (!needGCFlag) instantiateClassindexableSize(classArray(), 2);
    const std::uint32_t tenuredBefore = statTenures;
    scavengingGCTenuringIf(TenuringCriterion::ByAge);
    EXPECT_EQ(statTenures, tenuredBefore) << "survivors fit in future space";
    // The keep Array, its 100 young Arrays and the test heap's young class names: never the garbage.
    if (round == 0) survivorBytes = pastSpaceStart - pastSpace.start;
    EXPECT_EQ(pastSpaceStart - pastSpace.start, survivorBytes);
    EXPECT_LT(survivorBytes, 4096u);
    EXPECT_EQ(tenureThreshold, 0u);
  }
}

TEST(Scavenger, ReportsAnEatenReserveAndRefillsEdenForTheFillerCheck) {
  TestHeap heap;
  const std::uint32_t reserve = interpreterAllocationReserveBytes();
  ASSERT_GT(reserve, 0u);
  while (eden.limit - freeStart > reserve)
    allocateNewSpaceSlotsformatclassIndex(250, ObjectFormat::Longs, ClassIndex::HiddenWords);
  const std::uint32_t room = eden.limit - freeStart;
  checkAllocFiller = 1;
  testing::internal::CaptureStdout();
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  const std::string report = testing::internal::GetCapturedStdout();
  checkAllocFiller = 0;
  EXPECT_EQ(report, "\t" + std::to_string(room) + " " + std::to_string(reserve) + " " +
                        std::to_string(reserve - room) + "\n");
  std::uint32_t wrong = 0;
  for (Address word = freeStart; word < scavengeThreshold; word += wordSize)
    wrong += *pointerAt<Address>(word) != word;
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(scavengeThreshold, freeStart);
  testing::internal::CaptureStdout();
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "eden has room again";
}

}  // namespace
}  // namespace jexlet
