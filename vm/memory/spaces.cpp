#include "vm/memory/spaces.h"

#include "vm/memory/collector_hooks.h"
#include "vm/memory/segments.h"

namespace jexlet {

namespace {
constexpr std::uint64_t roundUp8(std::uint64_t bytes) { return (bytes + 7) & ~std::uint64_t{7}; }
constexpr std::uint32_t bytesPerFrameContext = 9672;
}  // namespace

std::uint32_t interpreterAllocationReserveBytes() { return numStackPagesForReserve() * bytesPerFrameContext; }

void resetScavengeThreshold() {
  scavengeThreshold =
      (eden.limit - (eden.limit - eden.start) / 64 - interpreterAllocationReserveBytes()) & ~7u;
}

bool layOutHeap(Address base, std::uint32_t blockBytes, std::uint32_t codeBytes, std::uint32_t edenBytes) {
  const std::uint64_t code = roundUp8(codeBytes);
  std::uint64_t newBytes = roundUp8(std::uint64_t{edenBytes} + interpreterAllocationReserveBytes());
  // The threshold must lie inside eden, above its start: eden is (B - 2S) with S about B/7.
  for (;;) {
    const std::uint64_t survivor = (newBytes - newBytes * 5 / 7) / 2 & ~std::uint64_t{7};
    const std::uint64_t edenSize = newBytes - 2 * survivor;
    if (edenSize - edenSize / 64 > interpreterAllocationReserveBytes() + 4096) break;
    newBytes = roundUp8(newBytes + newBytes / 2 + 65536);
  }
  if (code + newBytes + 1024 > blockBytes) return false;
  memory = base;
  kezCodeSize = static_cast<std::uint32_t>(code);
  newSpaceStart = base + kezCodeSize;
  const std::uint32_t survivor = static_cast<std::uint32_t>((newBytes - newBytes * 5 / 7) / 2) & ~7u;
  pastSpace = {newSpaceStart, newSpaceStart + survivor};
  futureSpace = {pastSpace.limit, pastSpace.limit + survivor};
  newSpaceLimit = newSpaceStart + static_cast<std::uint32_t>(newBytes);
  eden = {futureSpace.limit, newSpaceLimit};
  pastSpaceStart = pastSpace.start;
  futureSurvivorStart = futureSpace.start;
  freeStart = eden.start;
  oldSpaceStart = newSpaceLimit;
  resetScavengeThreshold();
  heapBlockEnd = base + (blockBytes & ~7u);
  initSingleSegment(oldSpaceStart, heapBlockEnd - oldSpaceStart);
  return true;
}

void fillEdenWithAllocFiller() {
  if (!checkAllocFiller) return;
  for (Address word = freeStart; word < scavengeThreshold; word += wordSize) *pointerAt<Address>(word) = word;
}

bool isInMemory(Address address) {
  if (address >= eden.start && address < freeStart) return true;
  if (address >= pastSpace.start && address < pastSpaceStart) return true;
  if (address >= futureSpace.start && address < futureSurvivorStart) return true;
  const SegmentInfo* segment = segmentContainingObj(address);
  return segment != nullptr && address < segment->segLimit();
}

}  // namespace jexlet
