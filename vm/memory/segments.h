// Old space is a list of segments in address order. The last 16 bytes of every segment are a bridge,
// a pinned and marked hidden object whose size spans the gap to the next segment, so a walk of old
// space steps from the last object of one segment to the first of the next without knowing about
// segments. Growth adds a segment wherever the system gives memory; shrinking gives empty ones back.
#pragma once

#include <bit>
#include <cstdint>

#include "vm/memory/object.h"

namespace jexlet {

// Shared with the image writer by field order.
struct SegmentInfo {
  Address segStart;
  std::uint32_t segSize;  // the closing bridge included
  std::int32_t swizzle;
  std::uint32_t containsPinned;
  std::uint32_t savedSegSize;
  Address lastFreeObject;

  Address segLimit() const { return segStart + segSize; }
  Address bridgeAddress() const { return segLimit() - bridgeBytes; }
  static constexpr std::uint32_t bridgeBytes = 16;
};

inline SegmentInfo* segments;
inline std::uint32_t numSegments;
inline std::uint32_t numSegInfos;

inline std::uint32_t growHeadroom = 16u << 20;
inline std::uint32_t shrinkThreshold = 32u << 20;
inline std::uint32_t statGrowMemory;
// The event check runs a full collection after a scavenge once old space has grown by this part of
// its size at the last full collection (heapSizeAtPreviousGC); just below one third.
inline float heapGrowthToSizeGCRatio = std::bit_cast<float>(0x3EAAAA9Fu);

void allocateOrExtendSegmentInfos();
// Forgets every segment and makes [start, start + size) the only one, closed by its bridge.
void initSingleSegment(Address start, std::uint32_t size);

// The last segment whose start is not above the address, or null.
SegmentInfo* segmentContainingObj(Address address);
std::uint64_t totalBytesInSegments();

// Writes the bridge at the end of segment for the gap up to next, or the short form when next is
// null.
void bridgeFromto(SegmentInfo* segment, SegmentInfo* next);

// Adds a segment of at least the given bytes to old space and turns it into free space; answers its
// size, or 0 when the system gives no memory.
std::uint32_t growOldSpaceByAtLeast(std::uint64_t bytes);
// The same for the collectors' own needs (tenuring, object-stack pages, the remembered set), which
// stop the system only when this fails.
inline bool growOldSpaceForCollector(std::uint64_t bytes) { return growOldSpaceByAtLeast(bytes) != 0; }
// While an image is read the table holds each image segment's old start and its displacement: a
// pointer from the file plus the displacement of the last segment not above it.
Address swizzleObj(Address pointer);

// Around writing a snapshot: every segment that ends in a free chunk is cut before it, and then
// given its chunk back. Between the two nothing may allocate in old space.
void trimSegmentsForSnapshot();
void restoreSegmentsAfterSnapshot();

// Removes a segment whose only content is one free chunk that is not in the free lists.
void releaseSegment(std::uint32_t index);

}  // namespace jexlet
