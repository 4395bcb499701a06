// A line is drawn as a run of copies of a pen. The pen moves one pixel along the major axis (the one
// of the larger delta) at each step, and one along the minor axis whenever the error term, which
// starts at half the number of steps and loses the minor delta at each step, falls below 0, when it
// gains the number of steps again. The error term stays in [0, steps), so the minor steps taken
// after i steps have a closed form, and the pen ends exactly at the start plus the deltas.
//
// Only the steps at which the pen can meet the clip rectangle need a copy; the others draw nothing
// and cannot fail, and a hostile line of 2^30 steps would otherwise take minutes.
#pragma once

#include <algorithm>
#include <cstdint>

namespace jexlet::bitblt {

struct LineWalk {
  std::int64_t steps = 0, minorDelta = 0;
  std::int32_t unitX = 0, unitY = 0;
  bool alongX = false;

  constexpr LineWalk(std::int32_t xDelta, std::int32_t yDelta)
      : unitX{(xDelta > 0) - (xDelta < 0)}, unitY{(yDelta > 0) - (yDelta < 0)} {
    const std::int64_t x = std::int64_t{xDelta} * unitX, y = std::int64_t{yDelta} * unitY;
    alongX = x > y;
    steps = std::max(x, y);
    minorDelta = alongX ? y : x;
  }

  constexpr std::int64_t minorSteps(std::int64_t i) const {
    const std::int64_t owed = i * minorDelta - steps / 2;
    return owed <= 0 ? 0 : (owed + steps - 1) / steps;
  }
  constexpr std::int64_t xAfter(std::int64_t i) const { return unitX * (alongX ? i : minorSteps(i)); }
  constexpr std::int64_t yAfter(std::int64_t i) const { return unitY * (alongX ? minorSteps(i) : i); }

  // The steps from first to last (inclusive; empty when first > last) at which a pen of the given
  // extent, whose origin starts at (x, y), overlaps the rectangle [left, right) by [top, bottom).
  struct Range {
    std::int64_t first, last;
  };
  constexpr Range stepsMeeting(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                               std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                               Range range) const {
    if (width <= 0 || height <= 0 || left >= right || top >= bottom) return {1, 0};
    range = within(range, [&](std::int64_t i) { return x + xAfter(i) > left - width; });
    range = within(range, [&](std::int64_t i) { return x + xAfter(i) < right; });
    range = within(range, [&](std::int64_t i) { return y + yAfter(i) > top - height; });
    return within(range, [&](std::int64_t i) { return y + yAfter(i) < bottom; });
  }

 private:
  // The part of the range where a condition holds that, along the range, changes at most once.
  template <class Condition>
  static constexpr Range within(Range range, Condition holds) {
    if (range.first > range.last) return range;
    const bool atFirst = holds(range.first), atLast = holds(range.last);
    if (atFirst == atLast) return atFirst ? range : Range{1, 0};
    std::int64_t low = range.first, high = range.last;  // holds(low) == atFirst, holds(high) == atLast
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (holds(middle) == atFirst ? low : high) = middle;
    }
    return atFirst ? Range{range.first, low} : Range{high, range.last};
  }
};

}  // namespace jexlet::bitblt
