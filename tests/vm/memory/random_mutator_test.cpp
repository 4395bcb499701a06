// A long seeded run of random mutation against a plain model of the object graph. Every object
// carries its model number (slot 0, or its first four bytes), so the heap can be compared with the
// model by walking both from the roots: contents, identities and pinned addresses, and after a full
// collection the exact live set. The heap is verified after every collection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/become.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/pinning.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"

namespace jexlet {
namespace {

// A slot's value in the model: a record number (0 up), nil (-1) or a SmallInteger v (-2 - v).
using Ref = std::int64_t;
constexpr Ref nilRef = -1;
// v must not be negative, as -1 would map to -1, which is nil. For v = 5 the result is -7, and -2
// - (-7) gives 5 back.
constexpr Ref integerRef(std::int32_t v) { return -2 - v; }

// A record's number is its index in `records`. Records are not removed when their objects die, so
// a number is not used twice.
struct Record {
  enum Kind { Pointers, Bytes, Weak } kind;
  std::vector<Ref> slots;  // slot 0 is the record's own number
  std::vector<std::uint8_t> bytes;
  // Zero means the object has not been pinned; otherwise this is the address it must keep.
  Address pinnedAt = 0;
};

// Each mutation is made twice, on the heap and on the model, and `collectLive` then compares the
// two. `live` links them by pairing record numbers with current addresses, so it must be rebuilt
// whenever objects may have moved.
class Mutator {
 public:
  // The seed fixes every random choice, so a failing seed can be run again with the same steps.
  explicit Mutator(std::uint32_t seed) : random{seed} {
    weakClass = heap.newClass("WeakArray", ObjectFormat::Weak, 0);
    roots = instantiateClassindexableSize(classArray(), rootCount);
    // The addresses of the two members are registered so that a collection can update them when
    // the objects move. The Mutator must therefore stay where it is in memory.
    addGCRoot(&roots);
    addGCRoot(&weakClass);
    modelRoots.assign(rootCount, nilRef);
    // Both limits are small, on the scale of the test heap's own sizes, so that a run can make old
    // space grow and shrink.
    growHeadroom = 64 << 10;
    shrinkThreshold = 256 << 10;
  }

  void run(std::uint32_t steps) {
    collectLive();
    for (std::uint32_t step = 0; step < steps; ++step) {
      // In a run of 9000 steps this happens at steps 2999, 5999 and 8999. The index goes 0, 1, 3,
      // 5 up to 511, which makes 257 calls; it only counts, since dropRoot picks its own slot at
      // random.
      if (step % 3000 == 2999)  // a phase of dying, so that old space shrinks again
        for (std::uint32_t i = 0; i < rootCount; i += 1 + (i & 1)) dropRoot();
      // Out of 1000: 400 allocate, 400 store, 30 clone, 15 pin, 25 become, 120 drop a root, 7
      // scavenge and 3 collect fully. Over 9000 steps that is about 63 scavenges and 27 full
      // collections.
      const std::uint32_t dice = random() % 1000;
      if (dice < 400)
        allocate();
      else if (dice < 800)
        store();
      else if (dice < 830)
        cloneOne();
      else if (dice < 845)
        pin();
      else if (dice < 870)
        become();
      else if (dice < 990)
        dropRoot();
      else if (dice < 997)
        collect(false);
      else
        collect(true);
      // Verifying after each step is slow, so it is switched on by an environment variable; it
      // narrows a corruption down to the step that caused it.
      if (std::getenv("VERIFY_EVERY_STEP") && verifyHeap() != 0) {
        ADD_FAILURE() << "after step " << step << " dice " << dice;
        ++faults;
      }
      // A failed ASSERT in become() returns from that function only, so the run has to look for it
      // here.
      if (testing::Test::HasFatalFailure() || faults > 0) return;
    }
    collect(true);
    if (std::getenv("MUTATOR_STATS"))
      std::printf("scavenges %u full %u tenured %u grown %u segments %u live %zu\n", statScavenges,
                  statFullGCs, statTenures, statGrowMemory, numSegments, live.size());
  }

  std::uint32_t faults = 0;

 private:
  static constexpr std::uint32_t rootCount = 512;
  // Declared before the oops so that the heap exists when the constructor allocates and is
  // destroyed after the other members that follow it.
  TestHeap heap{TestHeapSizes{256 << 10, 160 << 10}};
  std::mt19937 random;
  Oop roots;
  Oop weakClass;
  std::vector<Ref> modelRoots;
  std::vector<Record> records;
  // The reachable objects as last found, with their records; valid until the next become or collection.
  std::vector<std::pair<Ref, Oop>> live;

  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : random() % n; }

  // Nil and integers are answered without `live`, which lets collectLive call this while it is
  // still rebuilding that list. Record numbers are looked up by a linear search and need an
  // up-to-date `live`.
  Oop valueOf(Ref ref) {
    if (ref == nilRef) return nilObject();
    if (ref < 0) return integerObjectOf(static_cast<std::int32_t>(-2 - ref));
    for (const auto& [r, oop] : live)
      if (r == ref) return oop;
    ADD_FAILURE() << "no object for record " << ref;
    return nilObject();
  }

  // A random value: a live object, nil or a SmallInteger.
  std::pair<Ref, Oop> anyValue() {
    // One time in ten this gives nil, one in ten an integer from 0 to 999, and otherwise a live
    // object. With nothing alive it is nil.
    const std::uint32_t dice = below(10);
    if (dice == 0 || live.empty()) return {nilRef, nilObject()};
    if (dice == 1) {
      const std::int32_t v = static_cast<std::int32_t>(below(1000));
      return {integerRef(v), integerObjectOf(v)};
    }
    return live[below(static_cast<std::uint32_t>(live.size()))];
  }

  // As the image does when allocation fails: collect, grow old space, and try once more.
  template <class Make>
  Oop allocateOrGrow(Make make, std::uint32_t bytes) {
    Oop object = make();
    if (object != noObject) return object;
    if (growOldSpaceByAtLeast(bytes) == 0) return noObject;
    // Compares heap and model and refreshes `live` before the second try. The record of the object
    // being made is added only after success, so the model still matches here.
    collectLive();
    return make();
  }

  // Heap and model roots must change together. Overwriting a slot is also how objects become
  // unreachable.
  void setRoot(std::uint32_t index, Ref ref, Oop value) {
    modelRoots[index] = ref;
    storePointerofObjectwithValue(index, roots, value);
  }

  void allocate() {
    // Of 20 throws, 14 give pointer objects, 4 byte objects and 2 weak ones. One object in eight
    // is large, with a size of 250 to 269, and the rest have 1 to 12.
    const std::uint32_t dice = below(20);
    const Record::Kind kind = dice < 14 ? Record::Pointers : dice < 18 ? Record::Bytes : Record::Weak;
    const std::uint32_t size = below(8) == 0 ? 250 + below(20) : 1 + below(12);
    // The number the record will get once it is pushed at the end. The early returns on failed
    // allocation leave `records` as it was.
    const Ref ref = static_cast<Ref>(records.size());
    Record record{kind, {}, {}, 0};
    Oop object;
    if (kind == Record::Bytes) {
      // Sizes run from 1 * 3 + 4 = 7 bytes upwards, so the four-byte number fits in the smallest
      // object.
      object = allocateOrGrow([&] { return instantiateClassindexableSize(classByteArray(), size * 3 + 4); },
                              size * 3 + 32);
      if (object == noObject) return;
      record.bytes.resize(size * 3 + 4);
      for (auto& byte : record.bytes) byte = static_cast<std::uint8_t>(random());
      // The number overwrites the first random bytes before the copy below, so that model and heap
      // hold the same contents.
      std::memcpy(record.bytes.data(), &ref, 4);
      std::memcpy(firstFixedField(object), record.bytes.data(), record.bytes.size());
    } else {
      object = allocateOrGrow(
          [&] {
            return instantiateClassindexableSize(kind == Record::Weak ? weakClass : classArray(), size);
          },
          size * 4 + 32);
      if (object == noObject) return;
      record.slots.assign(size, nilRef);
      record.slots[0] = integerRef(static_cast<std::int32_t>(ref));
      storePointerUncheckedofObjectwithValue(0, object, integerObjectOf(static_cast<std::int32_t>(ref)));
      // Steps of 1 to 3 leave gaps that stay nil on both sides, matching the nilRef fill above.
      for (std::uint32_t i = 1; i < size; i += 1 + below(3)) {
        const auto [value, oop] = anyValue();
        record.slots[i] = value;
        storePointerofObjectwithValue(i, object, oop);
      }
    }
    records.push_back(std::move(record));
    // Added after the slots are filled, so an object does not refer to itself at birth, though a
    // later store may make it do so.
    live.emplace_back(ref, object);
    setRoot(below(rootCount), ref, object);
  }

  std::pair<Ref, Oop> livePointerObject() {
    // Only objects with a slot besides slot 0 will do, as that one holds the number. After eight
    // misses noObject is returned and the caller skips its step.
    for (int tries = 0; tries < 8 && !live.empty(); ++tries) {
      const auto picked = live[below(static_cast<std::uint32_t>(live.size()))];
      if (records[picked.first].kind != Record::Bytes && records[picked.first].slots.size() > 1)
        return picked;
    }
    return {nilRef, noObject};
  }

  void store() {
    const auto [ref, object] = livePointerObject();
    if (object == noObject) return;
    // Slot 0 is left out: with 5 slots, 1 + below(4) gives 1 to 4.
    const std::uint32_t index = 1 + below(static_cast<std::uint32_t>(records[ref].slots.size() - 1));
    const auto [value, oop] = anyValue();
    records[ref].slots[index] = value;
    storePointerofObjectwithValue(index, object, oop);
  }

  void cloneOne() {
    if (live.empty()) return;
    const auto [ref, object] = live[below(static_cast<std::uint32_t>(live.size()))];
    if (records[ref].kind == Record::Weak) return;
    const Oop copy = clone(object);
    if (copy == noObject) return;
    Record record = records[ref];
    // The copy is a new object that is not pinned, even where the original is. It also needs its
    // own number in both places below, or the next walk would find one record at two addresses.
    record.pinnedAt = 0;
    const Ref copyRef = static_cast<Ref>(records.size());
    if (record.kind == Record::Bytes) {
      std::memcpy(record.bytes.data(), &copyRef, 4);
      std::memcpy(firstFixedField(copy), &copyRef, 4);
    } else {
      record.slots[0] = integerRef(static_cast<std::int32_t>(copyRef));
      storePointerUncheckedofObjectwithValue(0, copy, integerObjectOf(static_cast<std::int32_t>(copyRef)));
    }
    records.push_back(std::move(record));
    live.emplace_back(copyRef, copy);
    setRoot(below(rootCount), copyRef, copy);
  }

  void pin() {
    if (live.empty()) return;
    const auto [ref, object] = live[below(static_cast<std::uint32_t>(live.size()))];
    const Oop pinned = pinObject(object);
    if (pinned == noObject) return;
    // Pinning an object again must give back the address recorded the first time.
    if (records[ref].pinnedAt != 0 && records[ref].pinnedAt != bits(pinned)) {
      ADD_FAILURE() << "a pinned object moved";
      ++faults;
    }
    records[ref].pinnedAt = bits(pinned);
    // Pinning may give the object a new address, which makes the pairs in `live` stale.
    collectLive();
  }

  void become() {
    const auto a = livePointerObject();
    const auto b = livePointerObject();
    if (a.second == noObject || b.second == noObject || a.first == b.first) return;
    // Objects recorded as pinned are left out, because the model expects them to stay at a fixed
    // address.
    if (records[a.first].pinnedAt != 0 || records[b.first].pinnedAt != 0) return;
    const Oop array1 = instantiateClassindexableSize(classArray(), 1);
    const Oop array2 = instantiateClassindexableSize(classArray(), 1);
    if (array1 == noObject || array2 == noObject) return;
    storePointerofObjectwithValue(0, array1, a.second);
    storePointerofObjectwithValue(0, array2, b.second);
    const bool twoWay = below(2) == 0;
    ASSERT_EQ(becomewithtwoWaycopyHash(array1, array2, twoWay, below(2) == 0), PrimitiveFailureCode::None);
    // Every reference to a now reaches b, and with two-way every reference to b reaches a.
    auto redirect = [&](Ref& slot) {
      // With a = 3 and b = 7, a slot holding 3 becomes 7, and with two-way one holding 7 becomes
      // 3. The else keeps a slot just changed to b from being turned back.
      if (slot == a.first)
        slot = b.first;
      else if (twoWay && slot == b.first)
        slot = a.first;
    };
    for (Ref& root : modelRoots) redirect(root);
    // Slot 0 is skipped because contents stay with their object; only references to it change.
    // Records of dead objects are redirected too, which affects nothing reachable.
    for (Record& record : records)
      for (std::size_t i = 1; i < record.slots.size(); ++i) redirect(record.slots[i]);
    collectLive();
  }

  void dropRoot() { setRoot(below(rootCount), nilRef, nilObject()); }

  void collect(bool full) {
    if (full)
      fullGC();
    else
      scavengingGCTenuringIf(TenuringCriterion::ByAge);
    // Forwarders left by a become may outlast a scavenge, but a full collection must have removed
    // them all.
    const std::uint32_t found = verifyHeap({.forwardersAllowed = !full});
    EXPECT_EQ(found, 0u) << (full ? "after a full collection" : "after a scavenge");
    faults += found;
    collectLive(full);
  }

  // Walks heap and model together from the roots; rebuilds `live`.
  void collectLive(bool afterFullGC = false) {
    live.clear();
    std::unordered_map<Ref, Oop> seen;
    // Worked out from the model alone, before the heap is read, so a damaged heap cannot influence
    // what is expected to survive.
    std::vector<bool> strong = stronglyReachable();
    std::vector<std::pair<Ref, Oop>> pending;
    auto compare = [&](Ref ref, Oop value) {
      // After a become a slot may still point to a forwarder, so the comparison is made with the
      // object it leads to.
      if (isNonImmediate(value) && isOopForwarded(value)) value = followForwarded(value);
      if (ref == nilRef || ref < 0) {
        if (value != valueOf(ref)) fail("a slot holds the wrong value");
        return;
      }
      const auto found = seen.find(ref);
      if (found != seen.end()) {
        // Two references to one record must reach the same address. A difference means that an
        // object was duplicated or that some reference was not updated.
        if (found->second != value) fail("an object has two identities");
        return;
      }
      if (isImmediate(value) || value == nilObject()) return fail("an object is lost");
      const Record& record = records[ref];
      if (!isRecordObject(value)) return fail("a slot names an object of no record");
      const Ref tag = isBytes(value) ? readByteTag(value) : integerValueOf(fetchPointerofObject(0, value));
      if (tag != ref) return fail("a slot names another object");
      if (record.pinnedAt != 0 && record.pinnedAt != bits(value)) fail("a pinned object moved");
      // Noted before its slots are visited, so cycles in the graph end at the lookup above.
      seen.emplace(ref, value);
      pending.emplace_back(ref, value);
    };
    for (std::uint32_t i = 0; i < rootCount; ++i) compare(modelRoots[i], fetchPointerofObject(i, roots));
    while (!pending.empty()) {
      const auto [ref, object] = pending.back();
      pending.pop_back();
      live.emplace_back(ref, object);
      Record& record = records[ref];
      if (record.kind == Record::Bytes) {
        if (numBytesOf(object) != record.bytes.size() ||
            std::memcmp(firstFixedField(object), record.bytes.data(), record.bytes.size()) != 0)
          fail("bytes changed");
        continue;
      }
      if (numSlotsOf(object) != record.slots.size()) {
        fail("an object changed its size");
        continue;
      }
      for (std::uint32_t i = 1; i < record.slots.size(); ++i) {
        Oop value = fetchPointerofObject(i, object);
        if (isNonImmediate(value) && isOopForwarded(value)) value = followForwarded(value);
        const Ref expected = record.slots[i];
        if (record.kind == Record::Weak && expected >= 0 && !strong[expected]) {
          // A weak referent that only weak slots reach may be gone; after a full collection it is.
          if (value == nilObject()) {
            // The model follows the heap here: once the collector has cleared the slot, nil is the
            // right value from then on.
            record.slots[i] = nilRef;
            continue;
          }
          if (afterFullGC) fail("a weak slot survived a full collection");
          // The referent is still there but is not followed from here, so a dying object does not
          // enter `live` through this slot.
          continue;
        }
        compare(expected, value);
      }
    }
    if (afterFullGC) {
      std::uint32_t reachable = 0;
      for (bool s : strong) reachable += s;
      std::uint32_t objectsOfRecords = 0;
      forEachHeapObject([&](Oop object) {
        if (isRecordObject(object)) ++objectsOfRecords;
      });
      // Equal counts mean that no unreachable record object was left behind; the walk above has
      // already shown that the reachable ones are present.
      if (objectsOfRecords != reachable) fail("the live set differs from the model's");
    }
  }

  bool isRecordObject(Oop object) {
    // A class's hash serves as its index in the class table, so the index in an object's header
    // can be compared with it. Arrays count only when slot 0 is an integer, which leaves out the
    // root array and the arrays used by become.
    const std::uint32_t index = bits(classIndexOf(object));
    if (index == bits(ClassIndex::Array) || index == rawHashBitsOf(weakClass))
      return numSlotsOf(object) > 0 && isIntegerObject(fetchPointerofObject(0, object));
    return index == rawHashBitsOf(classByteArray());
  }

  template <class Visit>
  void forEachHeapObject(Visit visit) {
    // Covers the survivors in past space and then eden, each up to its fill pointer, and lastly
    // old space from nil onwards. Old space also holds free chunks and forwarders, which are
    // passed over.
    for (Address p = pastSpace.start; p < pastSpaceStart;) {
      const Oop object = objectStartingAt(p);
      visit(object);
      p = addressAfter(object);
    }
    for (Address p = eden.start; p < freeStart;) {
      const Oop object = objectStartingAt(p);
      visit(object);
      p = addressAfter(object);
    }
    for (Oop object = nilObject(); bits(object) < endOfMemory; object = objectAfterlimit(object, endOfMemory))
      if (isEnumerableObject(object) && !isOopForwarded(object)) visit(object);
  }

  static Ref readByteTag(Oop object) {
    // Starts at zero because only four of the eight bytes are read. This mirrors the four-byte
    // copies that wrote the number and gives it back on a little-endian machine.
    Ref tag = 0;
    std::memcpy(&tag, firstFixedField(object), 4);
    return tag;
  }

  std::vector<bool> stronglyReachable() {
    std::vector<bool> reached(records.size(), false);
    std::vector<Ref> pending;
    for (const Ref root : modelRoots)
      if (root >= 0 && !reached[root]) reached[root] = true, pending.push_back(root);
    while (!pending.empty()) {
      const Record& record = records[pending.back()];
      pending.pop_back();
      // Weak and byte objects are marked when reached but lead no further, so what only a weak
      // slot refers to stays unmarked.
      if (record.kind != Record::Pointers) continue;
      for (std::size_t i = 1; i < record.slots.size(); ++i) {
        const Ref ref = record.slots[i];
        // Marked when queued rather than when taken out, so a record enters the list once, even in
        // a cycle.
        if (ref >= 0 && !reached[ref]) reached[ref] = true, pending.push_back(ref);
      }
    }
    return reached;
  }

  void fail(const char* what) {
    // Reports the first ten faults only, but counts them all, so one broken collection does not
    // flood the output.
    if (faults++ < 10) ADD_FAILURE() << what;
  }
};

TEST(RandomMutator, AgreesWithTheModel) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    // A new Mutator brings a new heap and model for each seed, and the ASSERT ends the test at the
    // first seed that fails.
    Mutator mutator{seed};
    mutator.run(9000);
    ASSERT_EQ(mutator.faults, 0u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace jexlet
