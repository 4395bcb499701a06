// The closed form of a line's steps against the error term stepped as the line is drawn, and the
// steps it keeps against every step tried.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "plugins/BitBltPlugin/line_walk.h"

namespace jexlet::bitblt {
namespace {

TEST(LineWalk, FollowsTheErrorTermAndKeepsEveryStepThatMeetsTheClip) {
  std::mt19937 random{5};
  // Both ends are included: between(0, 4) can give 0, so empty rectangles and empty clips are
  // tried too.
  auto between = [&](std::int32_t low, std::int32_t high) {
    return low + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(high - low + 1));
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t xDelta = between(-60, 60), yDelta = between(-60, 60);
    const LineWalk walk{xDelta, yDelta};
    const std::int64_t x0 = between(-40, 40), y0 = between(-40, 40), w = between(0, 4), h = between(0, 4);
    const std::int64_t left = between(-10, 10), top = between(-10, 10);
    const std::int64_t right = left + between(0, 20), bottom = top + between(0, 20);
    // The search covers steps 1 to steps - 1, which leaves out both ends of the line.
    const LineWalk::Range range =
        walk.stepsMeeting(x0, y0, w, h, left, top, right, bottom, {1, walk.steps - 1});
    // The error starts at half the steps. For deltas 4 and 1 it runs 2, 1, 0, -1, so y moves at
    // step 3, the error returns to 3, and the line ends at 4, 1.
    std::int64_t x = x0, y = y0, error = walk.steps / 2;
    const std::int64_t minor = walk.alongX ? std::abs(yDelta) : std::abs(xDelta);
    for (std::int64_t i = 1; i <= walk.steps; ++i) {
      (walk.alongX ? x : y) += walk.alongX ? walk.unitX : walk.unitY;
      error -= minor;
      if (error < 0) {
        (walk.alongX ? y : x) += walk.alongX ? walk.unitY : walk.unitX;
        error += walk.steps;
      }
      ASSERT_EQ(x0 + walk.xAfter(i), x) << trial << " step " << i;
      ASSERT_EQ(y0 + walk.yAfter(i), y) << trial << " step " << i;
      // Edges are half open, so a rectangle that only touches the clip, or has no width or height,
      // does not meet it.
      const bool meets = i < walk.steps && std::max(x, left) < std::min(x + w, right) &&
                         std::max(y, top) < std::min(y + h, bottom);
      // Every step is compared, so the range may be neither too wide nor too narrow.
      ASSERT_EQ(meets, i >= range.first && i <= range.last) << trial << " step " << i;
    }
    ASSERT_EQ(x, x0 + xDelta);
    ASSERT_EQ(y, y0 + yDelta);
  }
}

}  // namespace
}  // namespace jexlet::bitblt
