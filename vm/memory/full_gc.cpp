#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

// The free chunk that fills a segment up to its bridge, or noObject.
Oop soleFreeChunkOf(const SegmentInfo& segment) {
  const Oop first = objectStartingAt(segment.segStart);
  return isFreeObject(first) && addressAfter(first) == segment.bridgeAddress() ? first : noObject;
}

void shrinkOldSpace() {
  if (totalFreeOldSpace <= shrinkThreshold || totalFreeOldSpace <= growHeadroom) return;
  std::uint64_t excess = totalFreeOldSpace - growHeadroom;
  for (;;) {
    std::int64_t choice = -1;
    std::uint64_t bestDifference = excess;
    for (std::uint32_t i = 1; i < numSegments; ++i) {
      if (soleFreeChunkOf(segments[i]) == noObject) continue;
      const std::uint64_t size = segments[i].segSize;
      const std::uint64_t difference = size > excess ? size - excess : excess - size;
      if (choice < 0) {
        choice = i;
      } else if (excess * 4 >= size * 3 && difference < bestDifference) {
        choice = i;
        bestDifference = difference;
      }
    }
    if (choice < 0 || segments[choice].segSize > excess) return;
    const std::uint32_t size = segments[choice].segSize;
    detachFreeObject(soleFreeChunkOf(segments[choice]));
    releaseSegment(static_cast<std::uint32_t>(choice));
    excess -= size;
  }
}

}  // namespace

std::uint64_t bytesInUse() { return totalBytesInSegments() - totalFreeOldSpace; }

void preGCAction(GCMode mode) {
  writeBackActiveStackPage();
  if (mode == GCMode::Full) {
    flushMethodCache();
    unlinkAllSends();
  }
  gcMode = mode;
  traceCollectionStart(mode);
}

void postGCAction(GCMode mode) {
  if (mode == GCMode::Full || mode == GCMode::QuietScavenge) shrinkOldSpace();
  kezitPostGCAction(mode);
  interpreterPostGCAction(mode);
  gcMode = GCMode::None;
}

std::uint64_t fullGC() {
  needGCFlag = false;
  const std::uint64_t start = gcStartUsecs = ioUTCMicrosecondsNow();
  statMarkCount = 0;
  preGCAction(GCMode::Full);
  runLeakCheckerFor(LeakCheck::fullGC);
  markObjects();
  freeUnmarkedObjectsAndSortAndCoalesceFreeSpaceForPigCompact();
  compact();
  runLeakCheckerFor(LeakCheck::fullGC);
  heapSizeAtPreviousGC = bytesInUse();
  postGCAction(GCMode::Full);
  ++statFullGCs;
  statGCEndUsecs = ioUTCMicrosecondsNow();
  statFullGCUsecs += statGCEndUsecs - start;
  const Oop largest = findLargestFreeChunk();
  return largest == noObject ? 0 : bytesInObject(largest);
}

void incrementalGC() { error("shouldNotImplement"); }

}  // namespace jexlet
