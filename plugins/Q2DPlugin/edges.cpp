// Lines and curves: loading them, cutting curves into pieces the stepping can follow, stepping
// every kind of edge from scan line to scan line, and the global and active edge tables.

#include "plugins/Q2DPlugin/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jexlet::q2d {

namespace e = edge;

// Loading lines and curves.

void Engine::loadLine(Point start, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                      std::uint32_t leftFill, std::uint32_t rightFill) {
  // Without both a fill and a width the line is stored as a plain edge, and the other of the two
  // is ignored.
  const bool wide = lineFill != 0 && lineWidth != 0;
  std::uint32_t edge;
  if (!allocateObject(wide ? length::wideLine : length::line, wide ? type::wideLine : type::line, edge))
    return;
  // Edges are stored from top to bottom. At equal y the start counts as the upper end, and yDir
  // records whether the ends were exchanged.
  const bool fromStart = start.y <= end.y;
  const Point upper = fromStart ? start : end, lower = fromStart ? end : start;
  const std::int32_t half = wide ? lineWidth / 2 : 0;
  objectWord(edge, e::x) = u32(upper.x);
  // Both ends of a wide line move up by half its width, which leaves the height as it was;
  // startWideEdge later adds the whole width to the line count. A line from y 10 to 20 with width
  // 4 is stored as 8 to 18 and covers 14 lines, 8 to 21.
  objectWord(edge, e::y) = u32(std::int64_t{upper.y} - half);
  objectWord(edge, e::z) = w[word::currentZ];
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
  objectWord(edge, e::yDir) = fromStart ? 1 : u32(-1);
  objectWord(edge, e::lowerX) = u32(lower.x);
  objectWord(edge, e::lowerY) = u32(std::int64_t{lower.y} - half);
  if (wide) {
    objectWord(edge, e::lineFill) = lineFill;
    objectWord(edge, e::strokeWidth) = u32(lineWidth);
    objectWord(edge, e::lineWidth) = u32(lineWidth);
  }
}

// Pieces are stacked downward from the end of the buffer, and a piece is named by its distance
// from that end. Starting from an empty area the names are 6, 12, 18 and so on, which leaves 0
// free to report failure, and a name stays good while more pieces are added.
std::uint32_t Engine::allocateBezierPiece() {
  if (!needAvailableSpace(6)) return 0;
  w[word::bufferTop] -= 6;
  return w[word::size] - w[word::bufferTop];
}

// Splits piece d into (P0, leftVia, shared) and a new piece (shared, rightVia, P2), with the via
// points between the piece's points and the shared point between the via points, each as `between`
// places it; the halving measures the shared point from the right via point. The via points' y
// values are kept between the y values of their piece's ends. Answers the new piece, 0 when the
// engine stopped.
template <class Between>
std::uint32_t Engine::splitPiece(std::uint32_t d, Between between, bool sharedFromRight) {
  std::int32_t p[6];
  for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
  std::int32_t left[2], right[2], shared[2];
  for (std::uint32_t c = 0; c < 2; ++c) {
    left[c] = between(p[c], p[2 + c]);
    right[c] = between(p[2 + c], p[4 + c]);
    // The rounding depends on the side measured from: halfway between 0 and 3 is 1 from the left
    // and 2 from the right.
    shared[c] = sharedFromRight ? between(right[c], left[c]) : between(left[c], right[c]);
  }
  // Rounding may put a via point just outside its piece. The clamp keeps y from turning back
  // within a piece, which the stepping down the scan lines relies on.
  left[1] = std::clamp(left[1], std::min(p[1], shared[1]), std::max(p[1], shared[1]));
  right[1] = std::clamp(right[1], std::min(shared[1], p[5]), std::max(shared[1], p[5]));
  // Allocated before anything is written, so a failure leaves piece d whole.
  const std::uint32_t second = allocateBezierPiece();
  if (second == 0) return 0;
  const std::int32_t first[6] = {p[0], p[1], left[0], left[1], shared[0], shared[1]};
  const std::int32_t next[6] = {shared[0], shared[1], right[0], right[1], p[4], p[5]};
  for (std::uint32_t i = 0; i < 6; ++i) piece(d, i) = first[i], piece(second, i) = next[i];
  return second;
}

std::uint32_t Engine::cutPiece(std::uint32_t d, double t) {
  return splitPiece(
      d, [t](std::int32_t a, std::int32_t b) { return s32(u32(a) + u32(truncated(t * (double(b) - a)))); },
      false);
}

std::uint32_t Engine::halvePiece(std::uint32_t d) {
  return splitPiece(
      d, [](std::int32_t a, std::int32_t b) { return s32(u32(a) + u32(s32(u32(b) - u32(a)) / 2)); }, true);
}

// Halves a piece until it is less than 256 high and at most 32 times as wide as high. A piece 100
// wide and 3 high is halved, since 100 > 96; one 96 wide is not. Flat pieces return first, which
// also ends the halving of nearly flat ones.
void Engine::subdivide(std::uint32_t d) {
  if (engineStopped) return;
  const std::int64_t height = std::abs(std::int64_t{piece(d, 5)} - piece(d, 1));
  const std::int64_t width = std::abs(std::int64_t{piece(d, 4)} - piece(d, 0));
  if (height == 0) return;
  if (height >= 256) {
    ++w[word::bezierStats + 1];
  } else if (width > 32 * height) {
    ++w[word::bezierStats + 2];
  } else {
    return;
  }
  const std::uint32_t second = halvePiece(d);
  if (second == 0) return;
  // Piece d now holds the first half, so both halves are examined again.
  subdivide(d);
  subdivide(second);
}

std::uint32_t Engine::cutCurve(Point start, Point via, Point end, bool wide) {
  const std::uint32_t first = allocateBezierPiece();
  if (first == 0) return 0;
  const std::int32_t points[6] = {start.x, start.y, via.x, via.y, end.x, end.y};
  for (std::uint32_t i = 0; i < 6; ++i) piece(first, i) = points[i];
  // Cuts a piece where the given coordinate, 0 for x and 1 for y, turns around. Answers the new
  // second piece, d itself when there is no turn, and 0 when no room was left.
  auto monotonic = [&](std::uint32_t d, std::uint32_t c) -> std::uint32_t {
    const std::int64_t a = std::int64_t{piece(d, 2 + c)} - piece(d, c),
                       b = std::int64_t{piece(d, 4 + c)} - piece(d, 2 + c);
    // Opposite signs mean a turn inside the piece. This test also ensures that b - a is not 0 in
    // the division below. From 0 via 30 to 20, a is 30 and b is -10, so the cut is at 30 / 40 =
    // 0.75.
    if (a * b >= 0) return d;
    ++w[word::bezierStats];
    return cutPiece(d, double(std::abs(a)) / double(std::abs(b - a)));
  };
  std::uint32_t second = monotonic(first, 1);
  if (second == 0) return 0;
  const bool cutInY = second != first;
  // A wide curve must also run one way in x, since its two sides are placed by the direction it
  // starts in. If the cut in y made two pieces, each is examined.
  if (wide) {
    if (monotonic(first, 0) == 0) return 0;
    if (cutInY && monotonic(second, 0) == 0) return 0;
  }
  // Counted before subdividing: subdivide follows the pieces it adds by itself, so the loop covers
  // just those present now. The count assumes the area was empty when the curve began.
  const std::uint32_t made = (w[word::size] - w[word::bufferTop]) / 6;
  for (std::uint32_t i = 1; i <= made && !engineStopped; ++i) subdivide(6 * i);
  if (engineStopped) return 0;
  return (w[word::size] - w[word::bufferTop]) / 6;
}

void Engine::loadCurvePieces(std::uint32_t pieces, std::int32_t lineWidth, std::uint32_t lineFill,
                             std::uint32_t leftFill, std::uint32_t rightFill) {
  const bool wide = lineFill != 0 && lineWidth != 0;
  const std::int32_t half = wide ? lineWidth / 2 : 0;
  for (std::uint32_t d = 6 * pieces; d >= 6; d -= 6) {
    std::uint32_t edge;
    if (!allocateObject(wide ? length::wideBezier : length::bezier, wide ? type::wideBezier : type::bezier,
                        edge))
      return;
    std::int32_t p[6];
    for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
    // The pieces follow the curve's direction, so one that climbs has its ends exchanged. The via
    // point serves both directions.
    if (p[5] < p[1]) std::swap(p[0], p[4]), std::swap(p[1], p[5]);
    const std::uint32_t at[6] = {e::x, e::y, e::viaX, e::viaY, e::lowerX, e::lowerY};
    // Odd indices are y values, lifted by half the width as in loadLine.
    for (std::uint32_t i = 0; i < 6; ++i)
      objectWord(edge, at[i]) = u32(i % 2 ? std::int64_t{p[i]} - half : p[i]);
    objectWord(edge, e::z) = w[word::currentZ];
    objectWord(edge, e::leftFill) = leftFill;
    objectWord(edge, e::rightFill) = rightFill;
    if (wide) {
      objectWord(edge, e::lineFill) = lineFill;
      objectWord(edge, e::strokeWidth) = u32(lineWidth);
      objectWord(edge, e::lineWidth) = u32(lineWidth);
    }
  }
  emptyTopDownArea();
}

void Engine::loadCurve(Point start, Point via, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                       std::uint32_t leftFill, std::uint32_t rightFill) {
  const std::uint32_t pieces = cutCurve(start, via, end, lineFill != 0 && lineWidth != 0);
  // No pieces means that the engine stopped midway; those already made are thrown away.
  if (pieces == 0) return emptyTopDownArea();
  loadCurvePieces(pieces, lineWidth, lineFill, leftFill, rightFill);
}

// Edge stepping.

void Engine::lineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperX = edgeX(edge), upperY = edgeY(edge);
  const std::int32_t lowerX = s32(objectWord(edge, e::lowerX)), lowerY = s32(objectWord(edge, e::lowerY));
  const bool wide = typeOf(edge) & 1;
  // The line ends at or above y. A count of 0 lines keeps moveEdgesFromGETToAET from inserting it.
  if (!wide && lowerY <= y) {
    objectWord(edge, e::lines) = 0;
    return;
  }
  const std::int32_t dx = s32(u32(std::int64_t{lowerX} - upperX)),
                     dy = s32(u32(std::int64_t{lowerY} - upperY));
  const std::int32_t direction = dx < 0 ? -1 : 1;
  const std::uint32_t adx = dx < 0 ? 0u - u32(dx) : u32(dx);
  std::int32_t error = 0, increment = 0, errorIncrement = 0;
  if (dy != 0) {
    // Spreads dx over dy lines in whole pixels, with the remainder collected in the error. For dx
    // 10 and dy 4 the increment is 2 and the remainder 2, and the steps are 3, 2, 3, 2. Leftward
    // the error starts at 1 - dy, here -3, and the steps are -2, -3, -2, -3. Both reach the end
    // exactly.
    error = dx < 0 ? s32(1u - u32(dy)) : 0;
    if (dy > 0 && adx >= u32(dy)) {
      increment = s32(u32(direction) * (adx / u32(dy)));
      errorIncrement = s32(adx % u32(dy));
    } else {
      errorIncrement = s32(adx);
    }
  } else {
    increment = dx;
  }
  objectWord(edge, e::xDir) = u32(direction);
  objectWord(edge, e::xInc) = u32(increment);
  objectWord(edge, e::error) = u32(error);
  objectWord(edge, e::errorInc) = u32(errorIncrement);
  objectWord(edge, e::errorDec) = u32(dy);
  objectWord(edge, e::lines) = u32(dy);
  // A wide line takes its line count and its catching up from wideLineFirstStep.
  if (wide) return;
  // An edge that starts above the current line is brought down to it first; the lines left are
  // then those from y to the lower end.
  if (y > upperY) lineSteps(edge, std::uint64_t(std::int64_t{y} - upperY));
  objectWord(edge, e::lines) = u32(std::int64_t{upperY} + dy - y);
}

void Engine::lineStep(std::uint32_t edge) {
  std::uint32_t error = objectWord(edge, e::error) + objectWord(edge, e::errorInc);
  std::uint32_t x = objectWord(edge, e::x) + objectWord(edge, e::xInc);
  // The sum wraps as an unsigned number and is judged by its sign.
  if (s32(error) > 0) {
    x += objectWord(edge, e::xDir);
    error -= objectWord(edge, e::errorDec);
  }
  objectWord(edge, e::error) = error;
  objectWord(edge, e::x) = x;
}

// As many line steps as `count` at once. While the error increment is below the decrement and the
// error lies in 1 - decrement to 0, as every line sets them up, the error falls by the decrement
// exactly when the sum of its increments passes a multiple of it, which gives the x and the error
// after any number of lines; otherwise the lines are stepped one by one.
void Engine::lineSteps(std::uint32_t edge, std::uint64_t count) {
  const std::int64_t error = s32(objectWord(edge, e::error)), increment = s32(objectWord(edge, e::errorInc)),
                     decrement = s32(objectWord(edge, e::errorDec));
  const bool regular = increment >= 0 && (increment < decrement || (increment == 0 && decrement == 0)) &&
                       error <= 0 && error >= 1 - std::max<std::int64_t>(decrement, 1);
  // Single steps draw on the edge's budget, so a long run may end early; the closed form below
  // costs nothing.
  if (!regular) {
    for (std::uint64_t i = 0; i < count && spendStep(); ++i) lineStep(edge);
    return;
  }
  const std::int64_t total = error + std::int64_t(count) * increment;  // count is below 2^32
  // The division rounds up. With increment 2, error increment 2 and decrement 4, three steps from
  // error 0 give total 6 and 2 falls: x moves by 3 * 2 + 2 = 8 and the error ends at -2, just as
  // 3, 2, 3 do one by one.
  const std::int64_t falls = total > 0 ? (total + decrement - 1) / decrement : 0;
  objectWord(edge, e::x) += u32(count) * objectWord(edge, e::xInc) + u32(falls) * objectWord(edge, e::xDir);
  objectWord(edge, e::error) = u32(total - falls * decrement);
}

// Moves both counters on by one line. The flag is cleared once the entry counter reaches half the
// width and set again once the exit counter reaches 0. The exit test comes second, so it wins when
// a short edge meets both conditions.
void Engine::wideCounters(std::uint32_t edge) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  const std::int32_t entry = s32(++objectWord(edge, e::entry)), exit = s32(++objectWord(edge, e::exit));
  if (entry >= width / 2) objectWord(edge, object::type) &= ~wideFlag;
  if (exit >= 0) objectWord(edge, object::type) |= wideFlag;
}

// Corrects the position and the stroke near the ends of a wide line, where just one of its sides
// moves. Needs the x from before lineStep, because holding the left side still means putting that
// x back.
void Engine::adjustWideStroke(std::uint32_t edge, std::int32_t oldX) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int32_t dx = s32(objectWord(edge, e::x) - u32(oldX)), direction = s32(objectWord(edge, e::xDir));
  std::uint32_t& stroke = objectWord(edge, e::strokeWidth);
  // Near the upper end the stroke grows by the distance stepped. Going left, x moves and the right
  // side stands still; going right, x is held.
  if (s32(objectWord(edge, e::entry)) < width) {
    if (direction == -1) {
      stroke -= u32(dx);
    } else {
      objectWord(edge, e::x) = u32(oldX);
      stroke += u32(dx);
    }
  }
  // Reaches 0 after as many steps as the line is high. That line takes back the extra increment
  // that wideLineFirstStep put into the stroke, and later lines shrink the stroke by the distance
  // stepped. A line shorter than its width can be in both phases at once.
  const std::int32_t c = s32(objectWord(edge, e::exit) + u32(half));
  if (c == 0) {
    if (direction <= 0) {
      objectWord(edge, e::x) = u32(oldX);
      stroke += objectWord(edge, e::xInc);
    } else {
      stroke -= objectWord(edge, e::xInc);
    }
  } else if (c > 0) {
    if (direction < 0) {
      objectWord(edge, e::x) = u32(oldX);
      stroke += u32(dx);
    } else {
      stroke -= u32(dx);
    }
  }
}

void Engine::wideLineStep(std::uint32_t edge) {
  wideCounters(edge);
  // Must be read before lineStep overwrites x.
  const std::int32_t oldX = edgeX(edge);
  lineStep(edge);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  if (s32(objectWord(edge, e::entry)) <= width || s32(objectWord(edge, e::exit) + u32(width / 2)) >= 0)
    adjustWideStroke(edge, oldX);
}

// A wide edge's counters at its first line: its lines with the width added, the entry and exit
// counters, and whether it is wide on that line.
void Engine::startWideEdge(std::uint32_t edge, std::int32_t width, std::int32_t height) {
  const std::int32_t half = width / 2;
  objectWord(edge, e::lines) = u32(std::int64_t{height} + width);
  objectWord(edge, e::entry) = 0;
  // Chosen so that the counter reaches -half at the lower end and 0 half a width later. For height
  // 10 and width 4 it starts at -12: after 10 steps it is -2, after 12 it is 0.
  const std::int32_t exit = s32(u32(-std::int64_t{height} - half));
  objectWord(edge, e::exit) = u32(exit);
  if (exit < 0 && half <= 0)
    objectWord(edge, object::type) &= ~wideFlag;
  else
    objectWord(edge, object::type) |= wideFlag;
}

void Engine::wideLineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperY = edgeY(edge);
  // Called with the line's own upper y, so it sets up the increments without catching up; the loop
  // below does that, as the stroke changes on the way.
  lineFirstStep(edge, upperY);
  // The error decrement was set to the line's height in lineFirstStep.
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), height = s32(objectWord(edge, e::errorDec));
  const std::int32_t half = width / 2;
  objectWord(edge, e::x) -= u32(half);
  startWideEdge(edge, width, height);
  const std::int32_t increment = s32(objectWord(edge, e::xInc));
  // The first line also covers the run to the next one, so the stroke is widened by the increment.
  // Going left, x moves along, which keeps the right side in place.
  if (s32(objectWord(edge, e::xDir)) == -1) {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} - increment);
    objectWord(edge, e::x) += u32(increment);
  } else {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} + increment);
  }
  for (std::int64_t line = upperY; line < y && spendStep();) {
    // Stretches between entry and exit go in one jump, with the counters, the flag and the line
    // count brought along by hand. Otherwise a single step is taken.
    if (const std::int64_t plain = plainWideLineSteps(edge, y - line)) {
      objectWord(edge, e::entry) += u32(plain);
      objectWord(edge, e::exit) += u32(plain);
      objectWord(edge, object::type) &= ~wideFlag;
      lineSteps(edge, std::uint64_t(plain));
      objectWord(edge, e::lines) -= u32(plain);
      line += plain;
    } else {
      wideLineStep(edge);
      // wideLineStep leaves the line count to its caller, here as in stepAET.
      --objectWord(edge, e::lines);
      ++line;
    }
  }
}

// How many of the next `most` wide-line steps, up to `most`, are plain line steps: past the entry,
// before the exit, and leaving the flag clear.
std::int64_t Engine::plainWideLineSteps(std::uint32_t edge, std::int64_t most) const {
  const std::int64_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int64_t entry = s32(objectWord(edge, e::entry)), exit = s32(objectWord(edge, e::exit));
  if (entry + 1 <= width || entry + 1 < half) return 0;
  // The last plain step must leave exit + half below 0. With height 100 and width 4, after 4 steps
  // the exit counter is -98, so 98 - 1 - 2 = 95 steps are plain, and step 100 is the first of the
  // exit phase.
  return std::clamp<std::int64_t>(-exit - 1 - std::max<std::int64_t>(half, 0), 0, most);
}

void Engine::bezierSetUp(std::uint32_t edge, std::uint32_t stepper, Point p0, Point p1, Point p2,
                         std::int32_t n) {
  // The parameter step for two steps per line, with 24 fraction bits: for 4 lines it is 2^24 / 8 =
  // 2097152. A curve without height gets a step of one half, which avoids dividing by 0.
  const std::uint32_t s = 2 * std::int64_t{n} > 1 ? u32((1u << 24) / u32(2 * std::int64_t{n})) : 1u << 23;
  const std::uint32_t h = s >> 16, l = s & 0xFFFF;
  // The square of s, again with 24 fraction bits, put together from 16-bit halves because the full
  // product does not fit 32 bits. For s = 2097152, h is 32 and l is 0, which gives 262144, or 2^24
  // / 64.
  const std::uint32_t s2 = ((h * h << 16) + 2 * h * l + ((l * l) >> 16)) >> 8;
  auto coordinate = [&](std::int32_t c0, std::int32_t c1, std::int32_t c2, std::uint32_t at) {
    // The curve is c0 + a*t + b*t*t. The stepper holds the position in 1/256 pixel, then the first
    // difference s*a + s2*b and the constant second difference 2*s2*b, both with 24 fraction bits.
    // Unsigned arithmetic lets intermediate sums wrap.
    const std::uint32_t a = 2 * (u32(c1) - u32(c0)), b = u32(c0) + u32(c2) - 2 * u32(c1);
    objectWord(edge, stepper + at) = u32(c0) * 256;
    objectWord(edge, stepper + 2 + at) = s * a + s2 * b;
    objectWord(edge, stepper + 4 + at) = 2 * s2 * b;
  };
  coordinate(p0.x, p1.x, p2.x, 0);
  coordinate(p0.y, p1.y, p2.y, 1);
}

void Engine::bezierStepTo(std::uint32_t edge, std::uint32_t stepper, std::int32_t y) {
  std::uint32_t fx = objectWord(edge, stepper), fy = objectWord(edge, stepper + 1);
  std::uint32_t dfx = objectWord(edge, stepper + 2), dfy = objectWord(edge, stepper + 3);
  const std::uint32_t ddfx = objectWord(edge, stepper + 4), ddfy = objectWord(edge, stepper + 5);
  const std::int64_t limit = std::int64_t{y} * 256;
  // Several parameter steps may be needed for one scan line, or none if the curve is already
  // there. A negative dfy ends the loop, since fy would then move away from the limit.
  while (s32(fy) < limit && s32(dfy) >= 0 && spendStep()) {
    // Adding 0x8000 rounds to the nearest 1/256 pixel as the difference drops from 24 fraction
    // bits to 8.
    fx += u32(s32(dfx + 0x8000) >> 16);
    fy += u32(s32(dfy + 0x8000) >> 16);
    dfx += ddfx;
    dfy += ddfy;
  }
  objectWord(edge, stepper) = fx, objectWord(edge, stepper + 1) = fy;
  objectWord(edge, stepper + 2) = dfx, objectWord(edge, stepper + 3) = dfy;
}

void Engine::bezierFirstStep(std::uint32_t edge, std::int32_t y) {
  const Point p0{edgeX(edge), edgeY(edge)},
      p1{s32(objectWord(edge, e::viaX)), s32(objectWord(edge, e::viaY))},
      p2{s32(objectWord(edge, e::lowerX)), s32(objectWord(edge, e::lowerY))};
  const bool wide = typeOf(edge) & 1;
  if (!wide && p2.y <= y) {
    objectWord(edge, e::lines) = 0;
    return;
  }
  const std::int32_t n = s32(u32(std::int64_t{p2.y} - p0.y));
  bezierSetUp(edge, e::fx, p0, p1, p2, n);
  objectWord(edge, e::lines) = u32(n);
  // On its own first line the edge already has its x. A wide curve places its two sides in
  // wideBezierFirstStep first.
  if (wide || y == p0.y) return;
  bezierStepTo(edge, e::fx, y);
  objectWord(edge, e::x) = u32(s32(objectWord(edge, e::fx)) >> 8);
  objectWord(edge, e::lines) = u32(std::int64_t{p0.y} + n - y);
}

// Takes the left one of the two sides as x and their distance as the stroke, but no less than the
// line width. Sides at 10 and 17 with width 4 give x 10 and stroke 7.
void Engine::wideBezierFinal(std::uint32_t edge) {
  const std::int32_t a = s32(objectWord(edge, e::fx)) / 256, b = s32(objectWord(edge, e::second)) / 256;
  objectWord(edge, e::x) = u32(std::min(a, b));
  objectWord(edge, e::strokeWidth) =
      u32(std::max<std::int64_t>(s32(objectWord(edge, e::lineWidth)), std::abs(std::int64_t{b} - a)));
}

void Engine::wideBezierStep(std::uint32_t edge, std::int32_t y) {
  wideCounters(edge);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  // The first side follows the curve until the curve's height is used up and then stays at finalX,
  // while the second, which runs a line width behind, comes down to the end.
  if (s32(objectWord(edge, e::exit) + u32(width / 2)) < 0)
    bezierStepTo(edge, e::fx, y);
  else
    objectWord(edge, e::fx) = objectWord(edge, e::finalX) * 256;
  bezierStepTo(edge, e::second, y);
  wideBezierFinal(edge);
}

void Engine::wideBezierFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int32_t lowerX = s32(objectWord(edge, e::lowerX)), upperY = edgeY(edge);
  // Called with the upper y, this just fills the stepper and the height; the stepper is then
  // copied, so that each side runs on its own.
  bezierFirstStep(edge, upperY);
  const std::int32_t height = s32(objectWord(edge, e::lines));
  for (std::uint32_t i = 0; i < 6; ++i) objectWord(edge, e::second + i) = objectWord(edge, e::fx + i);
  // The starting direction picks the leading side: the left one for a curve going left, otherwise
  // the right one. The second side starts a line width across from it.
  if (s32(objectWord(edge, e::dfx)) < 0) {
    objectWord(edge, e::fx) -= u32(half) * 256;
    objectWord(edge, e::second) = objectWord(edge, e::fx) + u32(width) * 256;
    objectWord(edge, e::finalX) = u32(std::int64_t{lowerX} - half);
  } else {
    objectWord(edge, e::fx) += u32(half) * 256;
    objectWord(edge, e::second) = objectWord(edge, e::fx) - u32(width) * 256;
    objectWord(edge, e::finalX) = u32(std::int64_t{lowerX} + width - half);
  }
  // Starts the second side a line width lower. Until the scan line gets there its fy is at or
  // above the limit, so bezierStepTo leaves it standing.
  objectWord(edge, e::second + 1) += u32(width) * 256;
  if (height == 0) objectWord(edge, e::fx) = objectWord(edge, e::finalX) * 256;
  startWideEdge(edge, width, height);
  wideBezierFinal(edge);
  for (std::int32_t line = upperY; line < y && spendStep(); ++line) wideBezierStep(edge, line);
  // wideBezierStep does not count lines, so the skipped ones are taken off here together.
  objectWord(edge, e::lines) -= u32(std::int64_t{y} - upperY);
}

void Engine::stepToFirstLine(std::uint32_t edge, std::int32_t y) {
  // Renewed for each edge, so that a costly one does not use up the steps of the next.
  stepBudget = maxStepsPerEdge;
  switch (typeOf(edge)) {
    case type::line: return lineFirstStep(edge, y);
    case type::wideLine: return wideLineFirstStep(edge, y);
    case type::bezier: return bezierFirstStep(edge, y);
    case type::wideBezier: return wideBezierFirstStep(edge, y);
    default: return;
  }
}

// Tables.

bool Engine::getSortsBefore(std::uint32_t a, std::uint32_t b) const {
  return a == b || edgeY(a) < edgeY(b) || (edgeY(a) == edgeY(b) && edgeX(a) < edgeX(b));
}

bool Engine::setUpGET() {
  setAALevel(s32(w[word::aaLevel]));
  const std::uint32_t shift = w[word::aaShift];
  // References into the work buffer: clamping changes the words themselves, and the fill bounds
  // below are computed from the clamped values. With a shift of 2, a clip edge at 100 becomes 400.
  std::int32_t& clipMinX = reinterpret_cast<std::int32_t&>(w[word::clipMinX]);
  std::int32_t& clipMaxX = reinterpret_cast<std::int32_t&>(w[word::clipMaxX]);
  clipMinX = std::max(clipMinX, 0);
  clipMaxX = std::min(clipMaxX, s32(w[word::spanSize]));
  auto shifted = [&](std::uint32_t at) { return u32(std::int64_t{s32(w[at])} * (1 << shift)); };
  w[word::fillMinX] = shifted(word::clipMinX);
  w[word::fillMaxX] = shifted(word::clipMaxX);
  w[word::fillMinY] = shifted(word::clipMinY);
  w[word::fillMaxY] = shifted(word::clipMaxY);
  // Both counts must be 0 before the first insertion, whose memmove is sized by the active table's
  // count.
  w[word::getUsed] = w[word::aetUsed] = 0;
  const std::int32_t fillMaxX = s32(w[word::fillMaxX]);
  const std::int32_t fillMinY = s32(w[word::fillMinY]), fillMaxY = s32(w[word::fillMaxY]);
  for (std::uint32_t next = 0; next < objectsUsed;) {
    const std::uint32_t words = objectWord(next, object::length);
    // A length of 0 would repeat the same object forever, and one beyond the rest would lead past
    // the objects.
    if (words == 0 || words > objectsUsed - next) break;
    const std::uint32_t t = typeOf(next), here = next;
    next += words;
    // Fills, and objects too short for their type, are no edges.
    if (edgeLength(t) == 0 || words < edgeLength(t) || edgeY(here) >= fillMaxY) continue;
    // External edges are taken on their y alone; the tests of the lower end and of x are for the
    // built-in kinds.
    if (t != type::externalEdge) {
      const std::int64_t width = (t & 1) ? s32(objectWord(here, e::lineWidth)) : 0;
      const bool curve = t == type::bezier || t == type::wideBezier;
      const std::int64_t lowerY = s32(objectWord(here, e::lowerY));
      // A curve's via point can bulge past the ends.
      const bool reachesLeft = edgeX(here) - width < fillMaxX ||
                               s32(objectWord(here, e::lowerX)) - width < fillMaxX ||
                               (curve && s32(objectWord(here, e::viaX)) - width < fillMaxX);
      // Drops edges that end above the clip or lie wholly to its right. Edges wholly to its left
      // are kept.
      if (lowerY + width < fillMinY || !reachesLeft) continue;
    }
    if (!needAvailableSpace(1)) return false;
    const std::uint32_t base = getBase(), used = w[word::getUsed];
    // The active table lies right behind the global one, so its entries move up a word to make
    // room for each new edge.
    std::memmove((w.data() + (base + used + 1)), (w.data() + (base + used)), w[word::aetUsed] * 4);
    w[base + used] = here;
    ++w[word::getUsed];
  }
  if (w[word::getUsed] == 0) {
    // Without edges the current line is put at the bottom of the clip at once.
    w[word::currentY] = u32(fillMaxY);
    return true;
  }
  std::uint32_t* table = (w.data() + (getBase()));
  // A stable sort, so edges with equal y and x keep the order in which their objects were loaded.
  std::stable_sort(table, table + w[word::getUsed], [&](std::uint32_t a, std::uint32_t b) {
    return edgeY(a) < edgeY(b) || (edgeY(a) == edgeY(b) && edgeX(a) < edgeX(b));
  });
  // Starts at the topmost edge but not above the clip. An edge from further up is brought down by
  // stepToFirstLine.
  w[word::currentY] = u32(std::max(edgeY(table[0]), fillMinY));
  return true;
}

bool Engine::insertAET(std::uint32_t edge) {
  const std::int32_t x = edgeX(edge);
  std::uint32_t position = 0;
  const std::uint32_t used = w[word::aetUsed];
  while (position < used && edgeX(aetEntry(position)) < x) ++position;
  // Among entries with the same x, the new edge goes behind those that sort before it.
  while (position < used && edgeX(aetEntry(position)) == x && getSortsBefore(aetEntry(position), edge))
    ++position;
  if (!needAvailableSpace(1)) return false;
  const std::uint32_t base = aetBase();
  std::memmove((w.data() + (base + position + 1)), (w.data() + (base + position)), (used - position) * 4);
  w[base + position] = edge;
  ++w[word::aetUsed];
  return true;
}

// Answers true when an external edge has to be handled by the caller. getStart then still points
// at that edge. False means that the edges for this line are done or that space ran out.
bool Engine::moveEdgesFromGETToAET() {
  const std::int32_t y = s32(w[word::currentY]);
  while (w[word::getStart] < w[word::getUsed]) {
    const std::uint32_t edge = getEntry(w[word::getStart]);
    // The table is sorted by y, so no later entry can start on this line either.
    if (edgeY(edge) > y) break;
    if (typeOf(edge) == type::externalEdge) return true;
    // Checked before stepping, so that running out of space here does not leave a stepped edge in
    // the global table.
    if (!needAvailableSpace(1)) return false;
    stepToFirstLine(edge, y);
    // An edge that has no lines left is passed over without entering the active table.
    if (s32(objectWord(edge, e::lines)) > 0 && !insertAET(edge)) return false;
    ++w[word::getStart];
  }
  return false;
}

void Engine::removeAETEntry(std::uint32_t index) {
  const std::uint32_t base = aetBase();
  std::memmove((w.data() + (base + index)), (w.data() + (base + index + 1)),
               (w[word::aetUsed] - index - 1) * 4);
  --w[word::aetUsed];
}

// Looks to the left alone, because entries further right have not been stepped to this line yet
// and will find their own place when their turn comes. Equal x values keep their order.
void Engine::resortAETEntry(std::uint32_t index) {
  const std::uint32_t base = aetBase(), edge = w[base + index];
  const std::int32_t x = edgeX(edge);
  while (index > 0 && x < edgeX(w[base + index - 1])) {
    w[base + index] = w[base + index - 1];
    --index;
  }
  w[base + index] = edge;
}

bool Engine::stepAET() {
  const std::int32_t y = s32(w[word::currentY]);
  while (w[word::aetStart] < w[word::aetUsed]) {
    const std::uint32_t index = w[word::aetStart], edge = aetEntry(index);
    // This was the edge's last line. The next entry slides into its place, so aetStart stays.
    if (objectWord(edge, e::lines) == 1) {
      removeAETEntry(index);
      continue;
    }
    --objectWord(edge, e::lines);
    stepBudget = maxStepsPerEdge;
    switch (typeOf(edge)) {
      // Answers true with aetStart still on this edge, so the caller can tell which one needs its
      // step.
      case type::externalEdge: return true;
      case type::line: lineStep(edge); break;
      case type::wideLine: wideLineStep(edge); break;
      case type::bezier:
        bezierStepTo(edge, e::fx, y);
        objectWord(edge, e::x) = u32(s32(objectWord(edge, e::fx)) >> 8);
        break;
      case type::wideBezier: wideBezierStep(edge, y); break;
      default: break;
    }
    // Needed after each step, as the new x may have crossed a neighbour's.
    resortAETEntry(index);
    ++w[word::aetStart];
  }
  return false;
}

}  // namespace jexlet::q2d
