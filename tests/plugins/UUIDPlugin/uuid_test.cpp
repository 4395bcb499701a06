#include <gtest/gtest.h>

#include <array>

#include "plugins/UUIDPlugin/uuid.h"

namespace jexlet::uuid {
namespace {

TEST(UUID, EachIsNewAndRandomlyMade) {
  std::array<std::byte, 16> first{}, second{};
  ASSERT_TRUE(makeUUID(first));
  ASSERT_TRUE(makeUUID(second));
  EXPECT_NE(first, second);
  // The version lives in the top of the third field, which is little-endian.
  EXPECT_EQ(std::to_integer<int>(first[7]) >> 4, 4);
  EXPECT_EQ(std::to_integer<int>(first[8]) >> 6, 2);
}

}  // namespace
}  // namespace jexlet::uuid
