#include "vm/memory/segments.h"

#include <cstdlib>
#include <cstring>

#include "vm/host.h"
#include "vm/memory/free_space.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

// Half the address space: no segment could be larger.
constexpr std::uint64_t maxSegmentBytes = 0x80000000u;

constexpr std::uint32_t bridgeClassWord =
    pinnedBit | bits(ObjectFormat::Longs) << formatShift | bits(ClassIndex::SegmentBridge);

void initSegmentBridgeWithBytesat(std::uint64_t bytes, Address start) {
  std::uint32_t* words = pointerAt<std::uint32_t>(start);
  if (bytes == SegmentInfo::bridgeBytes) {
    words[0] = bridgeClassWord;
    words[1] = markedBit;
    return;
  }
  words[0] = static_cast<std::uint32_t>((bytes - SegmentInfo::bridgeBytes) / wordSize);
  words[1] = overflowMarker;
  words[2] = bridgeClassWord;
  words[3] = overflowMarker | markedBit;
}

void insertSegmentInfo(std::uint32_t index, Address start, std::uint32_t size) {
  if (numSegments == numSegInfos) allocateOrExtendSegmentInfos();
  std::memmove(&segments[index + 1], &segments[index], (numSegments - index) * sizeof(SegmentInfo));
  segments[index] = SegmentInfo{start, size, 0, 0, 0, 0};
  ++numSegments;
}

void resetEndOfMemory() { endOfMemory = freeOldSpaceStart = segments[numSegments - 1].bridgeAddress(); }

}  // namespace

void allocateOrExtendSegmentInfos() {
  const std::uint32_t count = numSegInfos + 16;
  auto* grown = static_cast<SegmentInfo*>(std::realloc(segments, count * sizeof(SegmentInfo)));
  if (grown == nullptr) error("out of memory; cannot allocate more segments");
  std::memset(&grown[numSegInfos], 0, 16 * sizeof(SegmentInfo));
  segments = grown;
  numSegInfos = count;
}

void initSingleSegment(Address start, std::uint32_t size) {
  numSegments = 0;
  insertSegmentInfo(0, start, size);
  bridgeFromto(&segments[0], nullptr);
  resetEndOfMemory();
}

SegmentInfo* segmentContainingObj(Address address) {
  if (numSegments == 0 || address < segments[0].segStart) return nullptr;
  std::uint32_t low = 0, high = numSegments;  // segments[low].segStart <= address
  while (high - low > 1) {
    const std::uint32_t middle = (low + high) / 2;
    if (segments[middle].segStart <= address)
      low = middle;
    else
      high = middle;
  }
  return &segments[low];
}

Address swizzleObj(Address pointer) {
  const SegmentInfo* segment = segmentContainingObj(pointer);
  if (segment == nullptr) segment = &segments[0];
  return pointer + static_cast<std::uint32_t>(segment->swizzle);
}

std::uint64_t totalBytesInSegments() {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < numSegments; ++i) total += segments[i].segSize;
  return total;
}

void bridgeFromto(SegmentInfo* segment, SegmentInfo* next) {
  const std::uint64_t gap = next == nullptr ? 0 : next->segStart - segment->segLimit();
  initSegmentBridgeWithBytesat(gap + SegmentInfo::bridgeBytes, segment->bridgeAddress());
}

std::uint32_t growOldSpaceByAtLeast(std::uint64_t bytes) {
  ++statGrowMemory;
  std::uint64_t size = 1;
  while (size <= bytes + 31) size <<= 1;
  if (size < growHeadroom) size = growHeadroom;
  if (size > maxSegmentBytes) return 0;
  Address hint = segments[numSegments - 1].segLimit();
  for (std::uint32_t i = 0; i + 1 < numSegments; ++i)
    if (segments[i + 1].segStart - segments[i].segLimit() >= size) {
      hint = segments[i].segLimit();
      break;
    }
  std::uint32_t obtained = 0;
  const Address start =
      jxAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(static_cast<std::uint32_t>(size), hint, obtained);
  if (start == 0) return 0;
  std::uint32_t index = 0;
  while (index < numSegments && segments[index].segStart < start) ++index;
  insertSegmentInfo(index, start, obtained);
  if (index > 0) bridgeFromto(&segments[index - 1], &segments[index]);
  bridgeFromto(&segments[index], index + 1 < numSegments ? &segments[index + 1] : nullptr);
  if (index + 1 == numSegments) resetEndOfMemory();
  jxMakeMemoryExecutableFromTo(start, start + obtained - 1);
  const std::uint32_t freeBytes = obtained - SegmentInfo::bridgeBytes;
  freeChunkWithBytesat(freeBytes, start);
  totalFreeOldSpace += freeBytes;
  return obtained;
}

void releaseSegment(std::uint32_t index) {
  const SegmentInfo segment = segments[index];
  jxDeallocateMemorySegmentAtOfSize(segment.segStart, segment.segSize);
  std::memmove(&segments[index], &segments[index + 1], (numSegments - index - 1) * sizeof(SegmentInfo));
  --numSegments;
  if (index > 0) bridgeFromto(&segments[index - 1], index < numSegments ? &segments[index] : nullptr);
  const Address end = segments[numSegments - 1].bridgeAddress();
  if (end < endOfMemory) endOfMemory = end;
  if (freeOldSpaceStart > end) freeOldSpaceStart = end;
}

}  // namespace jexlet
