#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugins/Win32OSProcessPlugin/pointer_block.h"

namespace jexlet::osprocess {
namespace {

TEST(PointerBlock, PointsTheWordsAtTheStrings) {
  std::vector<std::uint8_t> block(16 + 8, 0);
  std::memcpy(block.data() + 12, "ab\0cde\0", 8);
  const std::int32_t offsets[] = {12, 15};
  ASSERT_TRUE(fixPointers(block, offsets));
  const char* pointers[3];
  std::memcpy(pointers, block.data(), sizeof pointers);
  EXPECT_STREQ(pointers[0], "ab");
  EXPECT_STREQ(pointers[1], "cde");
  EXPECT_EQ(pointers[2], nullptr);
}

TEST(PointerBlock, RefusesWhatWouldPointOutsideOrHasNoEnd) {
  const struct {
    std::size_t size;
    std::vector<std::int32_t> offsets;
    std::uint8_t third;
  } cases[] = {{20, {12, 20}, 0}, {20, {12, -1}, 0}, {20, {12, 13}, 1}, {8, {4, 4}, 0}, {3, {}, 0}};
  for (const auto& [size, offsets, third] : cases) {
    std::vector<std::uint8_t> block(size, 0);
    if (size > 8) block[8] = third;
    const std::vector<std::uint8_t> before = block;
    EXPECT_FALSE(fixPointers(block, offsets)) << size << " " << offsets.size();
    EXPECT_EQ(block, before);
  }
}

}  // namespace
}  // namespace jexlet::osprocess
