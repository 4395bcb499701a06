#include <gtest/gtest.h>

#include <vector>

#include "plugins/StarJexletPlugin/cells.h"

namespace jexlet::cells {
namespace {

using Words = std::vector<std::uint32_t>;

TEST(StarJexlet, MapsCellsToSquaresOfColour) {
  const Words source = {0, 300, 7, 0x80000000u};
  Words destination(16, 0xEEEEEEEE);
  mapCells(source, destination, 4, 4, 2, 7, 0);
  EXPECT_EQ(destination, (Words{1, 1, 0xFFFFFF, 0xFFFFFF, 1, 1, 0xFFFFFF, 0xFFFFFF,  //
                                0x070707, 0x070707, 1, 1, 0x070707, 0x070707, 1, 1}));
  const struct {
    std::uint32_t value, flags;
    std::int32_t shift;
    std::uint32_t pixel;
  } cases[] = {{0x100, 1, -1, 0x80},  {0x100, 4, -8, 0x10000}, {3, 2, 2, 0x0C00}, {0xFF, 1, 32, 1},
               {0x40000000, 1, 1, 1}, {1, 1, 31, 1},           {5, 0, 0, 0},      {0xFFFFFFFF, 1, -24, 0xFF}};
  for (const auto& [value, flags, shift, pixel] : cases) {
    Words one(1);
    mapCells(Words{value}, one, 1, 1, 1, flags, shift);
    EXPECT_EQ(one[0], pixel) << value << " " << shift;
  }
}

TEST(StarJexlet, DiffusesOverTheFullArea) {
  Words destination(9);
  diffuse(Words(9, 9), destination, 3, 3, 1);
  EXPECT_EQ(destination, (Words{4, 6, 4, 6, 9, 6, 4, 6, 4}));
  const Words negative = {static_cast<std::uint32_t>(-9), 0, 0, 0};
  Words result(4);
  diffuse(negative, result, 2, 2, 1);
  EXPECT_EQ(result, (Words{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                           static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)}));
}

TEST(StarJexlet, Evaporates) {
  Words grid = {1000, 0x3FFFFF, 0x400000, 0xFFFFFFFF};
  evaporate(grid, 1024);
  EXPECT_EQ(grid, (Words{1000, 0x3FFFFF, 0, 0x3FFFFF}));
  Words half = {1000};
  evaporate(half, 512);
  EXPECT_EQ(half[0], 500u);
}

}  // namespace
}  // namespace jexlet::cells
