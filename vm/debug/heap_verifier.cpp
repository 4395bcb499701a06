/*
 * Checks the heap against the rules its collector relies on and returns the number of faults. The
 * walks of new and old space run first and record where entities start; slots, remembered entries
 * and free links are looked up there before the headers they name are read. The remembered set and
 * the free chunks are then compared both ways, for wrong members and for missing ones. A walk that
 * breaks off leaves later entities unrecorded, so further faults may follow from the first.
 */
#include "vm/debug/heap_verifier.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vm/host.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

// State of a single run; nothing is reset, so it cannot be reused.
class Verifier {
 public:
  explicit Verifier(HeapVerification options) : options{options} {}

  std::uint32_t run() {
    walkNewSpace(pastSpace.start, pastSpaceStart);
    walkNewSpace(eden.start, freeStart);
    walkOldSpace();
    for (const Oop object : objects) checkObject(object);
    checkRememberedSet();
    checkFreeSpace();
    checkClassTable();
    return faults;
  }

 private:
  HeapVerification options;
  std::uint32_t faults = 0;
  std::vector<Oop> objects;  // every entity but bridges, in address order per space
  // Free chunks are included and need a test of their own; bridges are not, so a slot naming one
  // is a fault.
  std::unordered_set<std::uint32_t> starts;
  std::vector<Oop> freeChunks;

  void fault(const char* what, Oop object) {
    // All faults are counted but 20 printed: the 20th compares 19 and prints, the 21st compares 20
    // and does not.
    if (faults++ < 20) jxPrintf("heap: %s at 0x%08x\n", what, bits(object));
  }

  // Tells whether a walk can step over the entity. The base header must fit below limit before the
  // format is read, and the end may touch limit but not pass it.
  bool plausibleHeader(Oop object, Address limit) {
    if (bits(object) + baseHeaderSize > limit) return false;
    const std::uint32_t format = bits(formatOf(object));
    if (classIndexOf(object) != ClassIndex::FreeChunk && (format == 6 || format == 8)) return false;
    return unwrappedAddressAfter(object) <= limit;
  }

  void record(Oop object) {
    objects.push_back(object);
    starts.insert(bits(object));
  }

  void walkNewSpace(Address start, Address limit) {
    Address p = start;
    while (p < limit) {
      const Oop object = objectStartingAt(p);
      // Without a plausible size there is no next address, so the walk ends; a misplaced free
      // chunk is reported and stepped over.
      if (!plausibleHeader(object, limit)) return fault("new space is not walkable", Oop{p});
      if (isFreeObject(object)) fault("a free chunk in new space", object);
      record(object);
      p = addressAfter(object);
    }
    if (p != limit) fault("new space overruns its fill", Oop{p});
  }

  void walkOldSpace() {
    for (std::uint32_t i = 0; i < numSegments; ++i) {
      const SegmentInfo& segment = segments[i];
      Address p = segment.segStart;
      while (p < segment.bridgeAddress()) {
        const Oop object = objectStartingAt(p);
        if (!plausibleHeader(object, segment.bridgeAddress()))
          return fault("old space is not walkable", Oop{p});
        if (isFreeObject(object)) freeChunks.push_back(object);
        record(object);
        if (isMarked(object)) fault("a marked object between collections", object);
        p = addressAfter(object);
      }
      if (p != segment.bridgeAddress()) return fault("a segment does not end in its bridge", Oop{p});
      const Oop bridge = objectStartingAt(p);
      // A bridge spans the gap to the next segment: if this one ends at 0x20000 and the next
      // starts at 0x50000, the bridge must end at 0x50000. The last bridge ends at its own
      // segment's limit.
      const Address next = i + 1 < numSegments ? segments[i + 1].segStart : segment.segLimit();
      if (classIndexOf(bridge) != ClassIndex::SegmentBridge || !isPinned(bridge) || !isMarked(bridge) ||
          addressAfter(bridge) != (i + 1 < numSegments ? next : segment.segLimit()))
        fault("a bad bridge", bridge);
      if (i + 1 < numSegments && next < segment.segLimit()) fault("segments overlap", bridge);
    }
    if (numSegments == 0 || endOfMemory != segments[numSegments - 1].bridgeAddress())
      fault("endOfMemory is not the last bridge", Oop{endOfMemory});
  }

  bool isObjectStart(Oop oop) { return starts.contains(bits(oop)); }

  void checkObject(Oop object) {
    // Its slots hold list and tree links, which checkFreeSpace examines.
    if (isFreeObject(object)) return;
    const ClassIndex index = classIndexOf(object);
    if (index > ClassIndex::ItsOwnClass && classAtIndex(bits(index)) == noObject)
      fault("a class index with no class", object);
    if (isOopForwarded(object)) {
      if (!options.forwardersAllowed) fault("a forwarder after a full collection", object);
    }
    bool refersToYoung = false;
    forEachPointerSlot(object, [&](Oop& slot) {
      if (isImmediate(slot)) return;
      // The lookup precedes any read through the slot, whose value may point at no header. The
      // return ends this slot's visit only.
      if (!isObjectStart(slot)) {
        if (faults < 20)
          jxPrintf("heap: slot value 0x%08x, format %u, class index %u\n", bits(slot), bits(formatOf(object)),
                   bits(classIndexOf(object)));
        return fault("a slot names no object", object);
      }
      if (isFreeObject(slot)) fault("a slot names a free chunk", object);
      if (!options.forwardersAllowed && isOopForwarded(slot)) fault("a slot names a forwarder", object);
      refersToYoung |= isReallyYoungObject(slot);
    });
    // A scavenge finds old referrers through the remembered set; one missing from it would keep a
    // stale pointer when the young object moves. A remembered object without young references is
    // no fault.
    if (isOldObject(object) && refersToYoung && !isRemembered(object))
      fault("an old object refers to a young one unremembered", object);
    if (isYoungObject(object) && isRemembered(object)) fault("a young object is remembered", object);
  }

  void checkRememberedSet() {
    std::unordered_set<std::uint32_t> members;
    for (std::uint32_t i = 0; i < rememberedSetSize; ++i) {
      const Oop member = rememberedSet[i];
      if (!isObjectStart(member) || !isOldObject(member)) {
        fault("a remembered entry is no old object", member);
        continue;
      }
      if (!members.insert(bits(member)).second) fault("remembered twice", member);
      if (!isRemembered(member)) fault("a member without its remembered bit", member);
    }
    for (const Oop object : objects)
      if (isOldObject(object) && !isFreeObject(object) && isRemembered(object) &&
          !members.contains(bits(object)))
        fault("a remembered bit outside the set", object);
    // rememberedSet is a raw pointer into this object's body, so the object must not move.
    if (rememberedSet != firstFixedField(rememberedSetObj) || !isPinned(rememberedSetObj))
      fault("the remembered set is not the pinned set object", rememberedSetObj);
  }

  void checkFreeSpace() {
    std::unordered_map<std::uint32_t, std::uint32_t> filed;
    std::uint64_t total = 0;
    bool walkable = true;
    for (std::uint32_t i = 1; i < numFreeLists && walkable; ++i)
      for (Address chunk = freeLists()[i]; chunk != 0; chunk = nextFreeChunk(Oop{chunk})) {
        if (!isObjectStart(Oop{chunk}) || !isFreeObject(Oop{chunk})) {
          fault("a list holds a non-chunk", Oop{chunk});
          // A non-chunk has no link to follow. The other lists and the tree are skipped, so chunks
          // not reached are reported below as not filed.
          walkable = false;
          break;
        }
        // List i holds chunks of exactly i units: with a unit of 8, list 3 takes 24 bytes only.
        if (bytesInObject(Oop{chunk}) != i * allocationUnit) fault("a chunk in the wrong list", Oop{chunk});
        if (i != 0 && (freeListsMask & (1u << i)) == 0) fault("a list's mask bit is clear", Oop{chunk});
        ++filed[chunk];
      }
    // The tree: sizes ordered, parents consistent, each listed chunk of its node's size.
    std::vector<Address> pending;
    if (freeLists()[0] != 0) pending.push_back(freeLists()[0]);
    while (!pending.empty() && walkable) {
      const Address node = pending.back();
      pending.pop_back();
      if (!isObjectStart(Oop{node}) || !isFreeObject(Oop{node})) {
        fault("the tree holds a non-chunk", Oop{node});
        break;
      }
      const Address* slots = firstFixedField<Address>(Oop{node});
      const std::uint32_t size = bytesInObject(Oop{node});
      if (size < numFreeListsTreeSize) fault("a small chunk in the tree", Oop{node});
      for (Address chunk = node; chunk != 0; chunk = nextFreeChunk(Oop{chunk})) {
        if (!isObjectStart(Oop{chunk}) || bytesInObject(Oop{chunk}) != size) {
          fault("a node's list holds another size", Oop{chunk});
          break;
        }
        ++filed[chunk];
      }
      for (const std::uint32_t side : {3u, 4u}) {
        const Address child = slots[side];
        if (child == 0) continue;
        if (!isObjectStart(Oop{child})) {
          fault("a tree link names no chunk", Oop{node});
          continue;
        }
        const std::uint32_t childSize = bytesInObject(Oop{child});
        // Slot 3 leads to smaller chunks: under a node of 96 bytes, a child of 64 passes there and
        // is a fault in slot 4.
        if ((side == 3) != (childSize < size)) fault("the tree is out of order", Oop{child});
        if (firstFixedField<Address>(Oop{child})[2] != node) fault("a tree parent link is wrong", Oop{child});
        pending.push_back(child);
      }
    }
    for (const Oop chunk : freeChunks) {
      const auto found = filed.find(bits(chunk));
      if (found == filed.end())
        fault("a free chunk is not filed", chunk);
      else if (found->second != 1)
        fault("a free chunk is filed twice", chunk);
      total += bytesInObject(chunk);
    }
    // Distinct chunks are compared, so a surplus means something was filed that the walk did not
    // find free.
    if (filed.size() != freeChunks.size()) fault("the lists hold chunks that are not free", Oop{0});
    if (total != totalFreeOldSpace) {
      jxPrintf("heap: free chunks add up to %llu, totalFreeOldSpace is %llu\n",
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(totalFreeOldSpace));
      ++faults;
    }
  }

  void checkClassTable() {
    if (classTableFirstPage != classTablePageAt(0))
      fault("classTableFirstPage is stale", classTableFirstPage);
    // Page 0 is checked only through its cached pointer; its entries are not held to the hash rule
    // below.
    for (std::uint32_t page = 1; page < maxClassTablePages; ++page) {
      const Oop entries = classTablePageAt(page);
      if (entries == nilObject()) continue;
      if (page >= numClassTablePages) fault("a page beyond numClassTablePages", entries);
      for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
        const Oop entry = fetchPointerofObject(i, entries);
        if (entry == nilObject() || isImmediate(entry) || isOopForwarded(entry)) continue;
        // Headers name a class by its index, which must therefore equal its hash. With a shift of
        // 10, entry 5 of page 2 needs hash 2053.
        if (rawHashBitsOf(entry) != (page << classTableMajorIndexShift | i))
          fault("a class is not at its hash", entry);
      }
    }
  }
};

}  // namespace

// Each call starts from a count of zero; a result of 0 means that no check failed.
std::uint32_t verifyHeap(HeapVerification options) { return Verifier{options}.run(); }

}  // namespace jexlet
