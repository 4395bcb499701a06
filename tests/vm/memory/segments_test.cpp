// Old space grows by segments wherever the system gives memory, and gives empty ones back.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_heap.h"
#include "vm/debug/heap_verifier.h"
#include "vm/memory/allocation.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

TEST(Segments, GrowFromAnOddSizedBlockShrinkAndGrowAgain) {
  // A block whose size is not a multiple of the 64 KB allocation granularity.
  TestHeap heap{TestHeapSizes{256 << 10, (100 << 10) + 4096 + 8}};
  growHeadroom = 256 << 10;
  shrinkThreshold = 512 << 10;
  const std::uint32_t grown = growOldSpaceByAtLeast(0);
  ASSERT_EQ(grown, growHeadroom) << "growth found no memory above the block";
  ASSERT_EQ(numSegments, 2u);
  EXPECT_GE(segments[1].segStart, segments[0].segLimit());
  EXPECT_EQ(verifyHeap(), 0u);
  // A large object lands in some segment; a request above the headroom adds a larger one.
  Oop keep = instantiateClassindexableSize(classArray(), 100000);
  addGCRoot(&keep);
  ASSERT_NE(keep, noObject);
  EXPECT_GT(growOldSpaceByAtLeast(2 << 20), 0u);
  EXPECT_EQ(numSegments, 3u);
  EXPECT_EQ(verifyHeap(), 0u);
  // Empty segments go back once free space passes the threshold; the headroom stays.
  keep = nilObject();
  fullGC();
  EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);
  EXPECT_LT(numSegments, 3u);
  EXPECT_GE(totalFreeOldSpace, growHeadroom / 2);
  EXPECT_GT(growOldSpaceByAtLeast(0), 0u);
  EXPECT_EQ(verifyHeap(), 0u);
}

TEST(Segments, TrimmedForASnapshotAndRestored) {
  TestHeap heap{TestHeapSizes{256 << 10, 1 << 20}};
  growHeadroom = 256 << 10;
  ASSERT_GT(growOldSpaceByAtLeast(0), 0u);
  Oop keep = instantiateClassindexableSize(classArray(), 30000);  // fills part of some segment
  addGCRoot(&keep);
  fullGC();
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < numSegments; ++i) sizes.push_back(segments[i].segSize);
  const std::uint64_t free = totalFreeOldSpace;
  const Address end = endOfMemory;

  trimSegmentsForSnapshot();
  std::uint64_t trimmed = 0;
  for (std::uint32_t i = 0; i < numSegments; ++i) {
    EXPECT_LE(segments[i].segSize, sizes[i]);
    trimmed += sizes[i] - segments[i].segSize;
  }
  EXPECT_EQ(totalFreeOldSpace + trimmed, free) << "only trailing chunks were taken";
  EXPECT_LT(endOfMemory, end);
  EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);

  restoreSegmentsAfterSnapshot();
  for (std::uint32_t i = 0; i < numSegments; ++i) EXPECT_EQ(segments[i].segSize, sizes[i]);
  EXPECT_EQ(totalFreeOldSpace, free);
  EXPECT_EQ(endOfMemory, end);
  EXPECT_EQ(verifyHeap({.forwardersAllowed = false}), 0u);
  EXPECT_NE(instantiateClassindexableSize(classArray(), 40000), noObject) << "the free space is usable again";
  removeGCRoot(&keep);
}

TEST(Segments, TheAddressesOfSegmentsAndGapsAreFound) {
  TestHeap heap{TestHeapSizes{256 << 10, 1 << 20}};
  growHeadroom = 64 << 10;
  ASSERT_GT(growOldSpaceByAtLeast(0), 0u);
  const SegmentInfo first = segments[0];
  EXPECT_EQ(segmentContainingObj(first.segStart + 8), &segments[0]);
  EXPECT_EQ(segmentContainingObj(first.segStart - 8), nullptr);
  EXPECT_FALSE(isInMemory(first.segLimit() + 8) && segments[1].segStart > first.segLimit() + 8);
  EXPECT_TRUE(isInMemory(segments[1].segStart));
  EXPECT_FALSE(isInMemory(freeStart + 64)) << "eden above its fill pointer";
}

}  // namespace
}  // namespace jexlet
