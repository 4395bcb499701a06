#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"

namespace jexlet {

namespace {

// Between the sweep and the end of compaction the free chunks are only here, in address order; the
// free lists are empty and nothing may allocate in old space.
struct Chunk {
  Address start;
  std::uint32_t bytes;
};
std::vector<Chunk> sortedFreeChunks;
// The places that moving objects left, in address order, neighbours merged; they hold forwarders
// until the references to them have been followed.
std::vector<Chunk> vacated;

// Chunks only shrink while objects move, so for each size class the lowest chunk that could still
// take one of its objects only rises: one cursor per class keeps the placement linear. A class below
// 256 bytes is one exact size, and the chunk at its cursor takes the object. A larger class spans a
// power of two; from its cursor a moving object looks at a few chunks more for one that fits.
constexpr std::uint32_t numExactClasses = numFreeListsTreeSize / allocationUnit;
constexpr std::uint32_t numSizeClasses = numExactClasses + 24;
constexpr std::size_t searchWindow = 64;

std::uint32_t sizeClassOf(std::uint32_t bytes) {
  if (bytes < numFreeListsTreeSize) return bytes / allocationUnit;
  return numExactClasses + static_cast<std::uint32_t>(std::bit_width(bytes)) - 9;
}
std::uint32_t smallestOfSizeClass(std::uint32_t sizeClass) {
  return sizeClass < numExactClasses ? sizeClass * allocationUnit : 1u << (sizeClass - numExactClasses + 8);
}

bool isMovable(Oop object) { return !isPinned(object) && classIndexOf(object) > ClassIndex::Forwarder; }

bool fits(std::uint32_t objectBytes, std::uint32_t chunkBytes) {
  return chunkBytes == objectBytes || chunkBytes >= objectBytes + minObjectBytes;
}

void flagPinnedSegment(Oop object) {
  if (SegmentInfo* segment = segmentContainingObj(bits(object))) segment->containsPinned = 1;
}

// Coalesces the unmarked entities from object on into one free chunk; answers the entity after it.
Oop sweepFreeRunFrom(Oop object) {
  const Address start = startOfObject(object);
  Address end = addressAfter(object);
  while (end < endOfMemory) {
    const Oop next = objectStartingAt(end);
    if (isMarked(next)) break;
    ++statCoalesces;
    end = addressAfter(next);
  }
  initFreeChunkWithBytesat(end - start, start);
  sortedFreeChunks.push_back({start, end - start});
  return end >= endOfMemory ? Oop{endOfMemory} : objectStartingAt(end);
}

void pruneRememberedSet() {
  for (std::uint32_t i = 0; i < rememberedSetSize;) {
    const Oop member = rememberedSet[i];
    if (isMarked(member)) {
      ++i;
    } else {
      headerOf(member).classWord &= ~rememberedBit;
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
    }
  }
}

// Whether no object of the class can ever go into the chunk again.
bool outgrown(const Chunk& chunk, std::uint32_t sizeClass) {
  const std::uint32_t smallest = smallestOfSizeClass(sizeClass);
  return sizeClass < numExactClasses ? !fits(smallest, chunk.bytes) : chunk.bytes < smallest;
}

// Answers whether any object moved.
bool moveObjects() {
  vacated.clear();
  if (sortedFreeChunks.empty()) return false;
  std::array<std::size_t, numSizeClasses> cursors{};
  Oop object = objectStartingAt(sortedFreeChunks[0].start);
  while (bits(object) < endOfMemory) {
    const Oop next = objectAfterlimit(object, endOfMemory);
    if (isMovable(object)) {
      const Address start = startOfObject(object);
      const std::uint32_t bytes = addressAfter(object) - start;
      const std::uint32_t sizeClass = sizeClassOf(bytes);
      std::size_t& cursor = cursors[sizeClass];
      while (cursor < sortedFreeChunks.size() && outgrown(sortedFreeChunks[cursor], sizeClass)) ++cursor;
      for (std::size_t i = cursor; i < sortedFreeChunks.size() && i < cursor + searchWindow; ++i) {
        Chunk& chunk = sortedFreeChunks[i];
        if (chunk.start >= start) break;
        if (!fits(bytes, chunk.bytes)) continue;
        std::memcpy(pointerAt<void>(chunk.start), pointerAt<void>(start), bytes);
        const Oop copy{chunk.start + (bits(object) - start)};
        forwardto(object, copy);
        if (!vacated.empty() && vacated.back().start + vacated.back().bytes == start) {
          vacated.back().bytes += bytes;
        } else {
          vacated.push_back({start, bytes});
        }
        chunk.start += bytes;
        chunk.bytes -= bytes;
        if (chunk.bytes != 0) initFreeChunkWithBytesat(chunk.bytes, chunk.start);
        break;
      }
    }
    object = next;
  }
  return !vacated.empty();
}

struct FollowVisitor final : RootVisitor {
  void visitRoot(Oop& root) override {
    if (isNonImmediate(root) && root != noObject && isOopForwarded(root)) root = followForwarded(root);
  }
};

void followForwardedInObjStack(Oop& global, std::uint32_t index) {
  Oop page = fetchPointerofObject(index, hiddenRootsObj);
  if (page == nilObject()) return;
  if (isOopForwarded(page)) {
    page = followForwarded(page);
    storePointerUncheckedofObjectwithValue(index, hiddenRootsObj, page);
  }
  global = page;
  auto followLink = [](std::uint32_t& link) {
    if (link != 0 && isOopForwarded(Oop{link})) link = bits(followForwarded(Oop{link}));
  };
  for (Address p = bits(page); p != 0;) {
    std::uint32_t* slots = firstFixedField<std::uint32_t>(Oop{p});
    followLink(slots[ObjStackSlot::next]);
    followLink(slots[ObjStackSlot::free]);
    for (Address spare = slots[ObjStackSlot::free]; spare != 0;) {
      std::uint32_t* spareSlots = firstFixedField<std::uint32_t>(Oop{spare});
      followLink(spareSlots[ObjStackSlot::free]);
      spare = spareSlots[ObjStackSlot::free];
    }
    p = slots[ObjStackSlot::next];
  }
  FollowVisitor follow;
  forEachObjStackEntry(page, [&](Oop& entry) { follow.visitRoot(entry); });
}

void followRememberedSet() {
  for (std::uint32_t i = 0; i < rememberedSetSize;) {
    const Oop member = rememberedSet[i];
    if (isFreeObject(member)) {
      rememberedSet[i] = rememberedSet[--rememberedSetSize];
      continue;
    }
    if (isOopForwarded(member)) {
      const Oop target = followForwarded(member);
      headerOf(member).classWord &= ~rememberedBit;
      // Only an entry this compaction moved has its bit on the copy; any other forwarder goes.
      if (isNonImmediate(target) && !isYoungObject(target) && isRemembered(target)) {
        rememberedSet[i++] = target;
      } else {
        rememberedSet[i] = rememberedSet[--rememberedSetSize];
      }
      continue;
    }
    ++i;
  }
}

void followFields(Oop object) {
  forEachPointerSlot(object, [](Oop& slot) {
    if (isNonImmediate(slot) && isOopForwarded(slot)) slot = followForwarded(slot);
  });
}

// Past space is unmarked in any case; the old objects are read only when some of them moved.
void followForwarders(bool objectsMoved) {
  FollowVisitor follow;
  follow.visitRoot(specialObjectsOop);
  followForwardedInObjStack(markStack, HiddenRootSlot::markStack);
  followForwardedInObjStack(weaklingStack, HiddenRootSlot::weaklingStack);
  followForwardedInObjStack(ephemeronQueue, HiddenRootSlot::ephemeronQueue);
  visitInterpreterVariables(follow);
  visitStackPages(follow);
  for (std::uint32_t i = 1; i <= extraRootCount; ++i)
    if (isExtraRootObject(*extraRoots[i])) follow.visitRoot(*extraRoots[i]);
  for (std::uint32_t i = 1; i <= remapBufferCount; ++i) follow.visitRoot(remapBuffer[i]);
  followRememberedSet();
  for (Address p = pastSpace.start; p < pastSpaceStart;) {
    const Oop object = objectStartingAt(p);
    headerOf(object).sizeWord &= ~markedBit;
    if (!isFreeObject(object) && !isOopForwarded(object)) followFields(object);
    p = addressAfter(object);
  }
  if (objectsMoved) {
    for (Oop object = nilObject(); bits(object) < endOfMemory; object = objectAfterlimit(object, endOfMemory))
      if (isEnumerableObject(object) && !isOopForwarded(object)) followFields(object);
  }
  classTableFirstPage = classTablePageAt(0);
  mapObjectReferencesInMachineCode(GCMode::Full);
}

// Each run of free chunks and vacated places becomes one chunk. Both lists are in address order, and
// nothing else in the heap is free or forwarded, so merging them finds every run without reading the
// objects between.
void rebuildSortedFreeChunks() {
  std::vector<Chunk> rebuilt;
  rebuilt.reserve(sortedFreeChunks.size() + vacated.size());
  bool rewrite = false;  // whether the last run needs a header: it holds forwarders or several chunks
  const auto append = [&](const Chunk& piece, bool isChunk) {
    if (piece.bytes == 0) return;
    if (!rebuilt.empty() && rebuilt.back().start + rebuilt.back().bytes == piece.start) {
      rebuilt.back().bytes += piece.bytes;
      rewrite = true;
      return;
    }
    if (rewrite) initFreeChunkWithBytesat(rebuilt.back().bytes, rebuilt.back().start);
    rebuilt.push_back(piece);
    rewrite = !isChunk;
  };
  std::size_t c = 0, v = 0;
  while (c < sortedFreeChunks.size() || v < vacated.size()) {
    const bool takeChunk =
        v == vacated.size() || (c < sortedFreeChunks.size() && sortedFreeChunks[c].start < vacated[v].start);
    if (takeChunk) {
      append(sortedFreeChunks[c++], true);
    } else {
      append(vacated[v++], false);
    }
  }
  if (rewrite) initFreeChunkWithBytesat(rebuilt.back().bytes, rebuilt.back().start);
  sortedFreeChunks.swap(rebuilt);
  vacated.clear();
}

}  // namespace

void freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact() {
  pruneRememberedSet();
  doScavenge(TenuringCriterion::Marking);
  marking = false;
  for (std::uint32_t i = 0; i < numSegments; ++i) segments[i].containsPinned = 0;
  headerOf(objectStartingAt(segments[numSegments - 1].bridgeAddress())).sizeWord |= markedBit;
  for (std::uint32_t i = 0; i < numFreeLists; ++i) freeLists()[i] = 0;
  freeListsMask = 0;
  sortedFreeChunks.clear();
  Oop object = nilObject();
  while (bits(object) < endOfMemory) {
    if (!isMarked(object)) {
      object = sweepFreeRunFrom(object);
      continue;
    }
    if (classIndexOf(object) == ClassIndex::SegmentBridge) {
      object = objectAfterlimit(object, endOfMemory);
      continue;
    }
    headerOf(object).sizeWord &= ~markedBit;
    if (isPinned(object)) flagPinnedSegment(object);
    object = objectAfterlimit(object, endOfMemory);
  }
}

bool checkTraversableSortedFreeList() {
  for (std::size_t i = 0; i + 1 < sortedFreeChunks.size(); ++i) {
    const Address next = sortedFreeChunks[i + 1].start;
    Address p = sortedFreeChunks[i].start;
    while (p < next) p = addressAfter(objectStartingAt(p));
    if (p != next) return false;
  }
  return true;
}

void compact() {
  ++statCompactPassCount;
  for (std::uint32_t pass = 0; pass < numCompactionPasses; ++pass) {
    const bool moved = moveObjects();
    followForwarders(moved);
    // A pass that moved nothing leaves the next one the same heap.
    if (!moved) break;
    rebuildSortedFreeChunks();
  }
  for (std::uint32_t i = 0; i < numFreeLists; ++i) freeLists()[i] = 0;
  freeListsMask = 0;
  totalFreeOldSpace = 0;
  for (const Chunk& chunk : sortedFreeChunks) {
    freeChunkWithBytesat(chunk.bytes, chunk.start);
    totalFreeOldSpace += chunk.bytes;
  }
  sortedFreeChunks.clear();
}

}  // namespace jexlet
