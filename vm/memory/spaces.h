// The heap is one block and, above it, any segments that old space grows by:
//
//   memory          the JIT's code zone
//   newSpaceStart   two survivor spaces of equal size, then eden
//   oldSpaceStart   old space: segments in address order, each closed by a bridge (segments.h)
//
// Young means below newSpaceLimit, so code-zone addresses count as young: a compiled method's slot 0
// may point there, and the collectors skip that slot. Addresses compare unsigned.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

struct SpaceBounds {
  Address start;
  Address limit;
};

inline Address memory;
inline std::uint32_t kezCodeSize;
inline Address newSpaceStart;
inline Address newSpaceLimit;
inline Address oldSpaceStart;
// The last segment's bridge: old-space walks stop here.
inline Address endOfMemory;
inline Address freeOldSpaceStart;
inline Address heapBlockEnd;  // the end of the block that layOutHeap was given

inline SpaceBounds eden;
inline SpaceBounds pastSpace;
inline SpaceBounds futureSpace;
inline Address freeStart;            // eden's fill pointer
inline Address pastSpaceStart;       // the end of past space's survivors
inline Address futureSurvivorStart;  // a running scavenge's copy pointer
inline Address scavengeThreshold;
inline bool needGCFlag;
// A debugging switch, a word that tools set through the export table: eden below the threshold is
// kept filled with each word's own address, so that a primitive that writes beyond what it allocated
// can be caught.
inline std::int32_t checkAllocFiller;

inline bool isYoungObject(Oop object) { return bits(object) < newSpaceLimit; }
inline bool isYoung(Oop oop) { return isNonImmediate(oop) && isYoungObject(oop); }
inline bool isReallyYoungObject(Oop object) {
  return bits(object) >= newSpaceStart && bits(object) < newSpaceLimit;
}
inline bool isReallyYoung(Oop oop) { return isNonImmediate(oop) && isReallyYoungObject(oop); }
inline bool isOldObject(Oop object) { return bits(object) >= oldSpaceStart; }
inline Address storeCheckBoundary() { return newSpaceLimit; }

// Lays new space and the first segment out in a block of blockBytes at base: the code zone, then
// edenBytes of new space (raised so that the scavenge threshold lies inside eden), then old space.
// The first segment ends with its bridge; what lies before it is left to the caller. All sizes are
// rounded up to 8 bytes first. Answers false when the parts do not fit the block.
bool layOutHeap(Address base, std::uint32_t blockBytes, std::uint32_t codeBytes, std::uint32_t edenBytes);

// The next eden allocation past this address asks for a scavenge.
void resetScavengeThreshold();
// With checkAllocFiller set, fills eden from freeStart up to the threshold with each word's address.
void fillEdenWithAllocFiller();
// Eden's room is kept for turning frames into contexts.
std::uint32_t interpreterAllocationReserveBytes();

// True inside the used part of new space or inside a segment.
bool isInMemory(Address address);

}  // namespace jexlet
