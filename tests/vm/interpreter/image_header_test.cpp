/*
 * Checks the image header codec, the bridge codec, the segment size test and the heap planner on
 * values held in memory, with no file read or heap allocated. The codec tests encode a value,
 * decode it, then reverse the bytes by hand and decode again with the swap argument true. The
 * planner test changes one header step by step, so its later expectations depend on the earlier
 * assignments.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "vm/interpreter/image_header.h"

namespace jexlet {
namespace {

TEST(ImageHeader, SurvivesEncodingInBothByteOrders) {
  ImageHeader header;
  header.dataSize = 0x12345678;
  header.oldBaseAddress = 0x10000000;
  header.specialObjectsOop = 0x10000040;
  header.flags = 0x7E;
  header.numStackPages = 0xABCD;
  header.codeZoneKBytes = 17;
  header.edenBytes = 3 << 20;
  header.the2ndUnknownShort = 0xFEDC;
  header.firstSegmentSize = 4096;
  auto bytes = encodeImageHeader(header);
  const ImageHeader same = decodeImageHeader(bytes, false);
  EXPECT_EQ(same.dataSize, header.dataSize);
  EXPECT_EQ(same.numStackPages, 0xABCD);
  EXPECT_EQ(same.codeZoneKBytes, 17);
  EXPECT_EQ(same.the2ndUnknownShort, 0xFEDC);
  EXPECT_EQ(same.firstSegmentSize, 4096u);

  // A writer of the other byte order reverses each field in place.
  const std::uint32_t widths[] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 4, 2, 2, 4, 4, 4, 4};
  // The widths add up to 64 bytes. The 2-byte fields are reversed singly: reversing a pair as one
  // word would also make the two fields trade places.
  std::uint32_t offset = 0;
  for (std::uint32_t width : widths) {
    std::reverse(bytes.begin() + offset, bytes.begin() + offset + width);
    offset += width;
  }
  const ImageHeader swapped = decodeImageHeader(bytes, true);
  EXPECT_EQ(swapped.format, imageFormatVersion);
  EXPECT_EQ(swapped.specialObjectsOop, header.specialObjectsOop);
  EXPECT_EQ(swapped.numStackPages, 0xABCD);
  EXPECT_EQ(swapped.edenBytes, header.edenBytes);
  EXPECT_EQ(swapped.the2ndUnknownShort, 0xFEDC);
}

TEST(ImageHeader, BridgesGiveGapAndNextSize) {
  // The size needs more than 32 bits, so losing its upper word would show.
  const auto withGap = encodeBridge(4096, 0x123456789ull);
  EXPECT_EQ(decodeBridge(withGap, false).gap, 4096u);
  EXPECT_EQ(decodeBridge(withGap, false).nextSize, 0x123456789ull);
  const auto adjacent = encodeBridge(0, 64);
  EXPECT_EQ(adjacent[0], 0x4A000003u);
  EXPECT_EQ(decodeBridge(adjacent, false).gap, 0u);
  // Each of the four words is swapped on its own and keeps its place, even where two of them form
  // the 64-bit size.
  std::array<std::uint32_t, 4> reversed;
  std::ranges::transform(withGap, reversed.begin(), byteSwapped);
  EXPECT_EQ(decodeBridge(reversed, true).gap, 4096u);
  EXPECT_EQ(decodeBridge(reversed, true).nextSize, 0x123456789ull);
}

TEST(ImageHeader, SegmentSizesMustFitTheData) {
  // 8 fits and is a multiple of 8 but is still too small, 20 is not a multiple of 8, and 104
  // exceeds the 100 bytes left.
  struct Case {
    std::uint64_t size, remaining;
    bool plausible;
  } cases[] = {{16, 16, true},   {8, 100, false},   {24, 100, true},
               {20, 100, false}, {104, 100, false}, {0, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(isPlausibleSegmentSize(c.size, c.remaining), c.plausible) << c.size;
}

TEST(ImageHeader, PlansTheHeapWithDefaultsRoundingAndLimits) {
  ImageHeader header;
  header.dataSize = 1 << 20;
  HeapPlan plan;
  ASSERT_TRUE(planHeap(header, {}, 2 << 20, plan));
  EXPECT_EQ(plan.numStackPages, 160u);
  EXPECT_EQ(plan.codeBytes, 1048576u);
  EXPECT_EQ(plan.edenBytes, 4194304u);
  EXPECT_EQ(plan.reserveBytes, 160u * 9672);
  EXPECT_EQ(plan.desiredBytes, (2u << 20) + 1048576 + 4194304 + 160 * 9672);

  header.numStackPages = 2;
  header.codeZoneKBytes = 5;
  header.edenBytes = 1001;
  ASSERT_TRUE(planHeap(header, {}, 2 << 20, plan));
  EXPECT_EQ(plan.numStackPages, 4u) << "fewer pages would make a new page one in use";
  EXPECT_EQ(plan.codeBytes, 16u * 1024) << "whole pages, at least 16 KB";
  EXPECT_EQ(plan.edenBytes, 4u * 9672) << "at least the reserve, in whole units";

  // Nonzero options win over the header's values and are rounded too: 70000 goes up to 18 pages of
  // 4096, and 5000001 to the next multiple of 8.
  ASSERT_TRUE(planHeap(header, {.stackPages = 9, .codeBytes = 70000, .edenBytes = 5000001}, 2 << 20, plan));
  EXPECT_EQ(plan.numStackPages, 9u);
  EXPECT_EQ(plan.codeBytes, 73728u);
  EXPECT_EQ(plan.edenBytes, 5000008u);
  ASSERT_TRUE(planHeap(header, {.stackPages = 65535, .maxStackPages = 300}, 2 << 20, plan));
  EXPECT_EQ(plan.numStackPages, 300u);

  EXPECT_FALSE(planHeap(header, {}, 1 << 19, plan)) << "a heap smaller than the data";
  // The heap just holds the data, but 65536 bytes remain below 4 GB, while code, eden and reserve
  // need 16384 + 38688 + 38688 = 93760.
  header.dataSize = 0xFFFF0000;
  EXPECT_FALSE(planHeap(header, {}, 0xFFFF0000, plan)) << "beyond 32 bits";
  header.dataSize = 16;
  // Added in 32 bits, this eden and the heap size would wrap round to a sum that seems to fit.
  header.edenBytes = 0xFFFFFFF0;
  EXPECT_FALSE(planHeap(header, {}, 0xFFFFFF00, plan));
}

}  // namespace
}  // namespace jexlet
