// A snapshot leaves each segment's trailing free space out of the file. Trimming cuts a segment
// just before a free chunk that ends at its bridge, with a new bridge where the chunk began; the
// segment record keeps its size and the chunk, so that restoring gives both back exactly.
#include "vm/memory/free_space.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

Address savedFreeOldSpaceStart;

void rewriteBridgesAndEnd() {
  for (std::uint32_t i = 0; i < numSegments; ++i)
    bridgeFromto(&segments[i], i + 1 < numSegments ? &segments[i + 1] : nullptr);
  endOfMemory = segments[numSegments - 1].bridgeAddress();
  if (freeOldSpaceStart > endOfMemory) freeOldSpaceStart = endOfMemory;
}

}  // namespace

void trimSegmentsForSnapshot() {
  savedFreeOldSpaceStart = freeOldSpaceStart;
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    segments[i].savedSegSize = segments[i].segSize;
    segments[i].lastFreeObject = 0;
  }
  forEachFiledChunk([](Oop chunk) {
    const Address after = addressAfter(chunk);
    SegmentInfo* segment = segmentContainingObj(startOfObject(chunk));
    if (segment != nullptr && after == segment->bridgeAddress()) segment->lastFreeObject = bits(chunk);
  });
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    SegmentInfo& segment = segments[i];
    if (segment.lastFreeObject == 0) continue;
    const Oop chunk{segment.lastFreeObject};
    detachFreeObject(chunk);
    segment.segSize = startOfObject(chunk) + SegmentInfo::bridgeBytes - segment.segStart;
  }
  rewriteBridgesAndEnd();
}

void restoreSegmentsAfterSnapshot() {
  for (std::uint32_t i = numSegments; i-- > 0;) {
    SegmentInfo& segment = segments[i];
    if (segment.lastFreeObject == 0) continue;
    const Address cut = segment.bridgeAddress();
    segment.segSize = segment.savedSegSize;
    segment.lastFreeObject = 0;
    const std::uint32_t bytes = segment.bridgeAddress() - cut;
    bridgeFromto(&segment, i + 1 < numSegments ? &segments[i + 1] : nullptr);
    freeChunkWithBytesat(bytes, cut);
    totalFreeOldSpace += bytes;
  }
  rewriteBridgesAndEnd();
  freeOldSpaceStart = savedFreeOldSpaceStart;
}

}  // namespace jexlet
