/*
 * Turns lines, curves, polygons, rectangles, ovals and run-length shapes into edges that are
 * loaded into the engine. A shape has its fills checked and colour-transformed, its points and
 * widths transformed, and its outline passed on as lines or curves. The loading loops end as soon
 * as the engine stops, and `finish` then turns that state into the answer. Failures found earlier
 * mostly return directly, before any edge is loaded. The engine's header words hold the shared
 * state: the space in use, the stop reason and the flush flag.
 */
#include "plugins/Q2DPlugin/shapes.h"

#include "plugins/Q2DPlugin/failure_codes.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace jexlet::q2d {
namespace {

Point transformed(const Engine& engine, Point p) { return engine.transformPoint(p.x, p.y); }

// Checks and transforms the fills; 0 or a failure code.
std::int32_t prepareFills(Engine& engine, std::initializer_list<std::uint32_t*> fills) {
  // All fills are checked before the first one is changed, so an invalid fill leaves every value
  // as the caller gave it. The transform writes back through the pointers and may itself stop the
  // engine, hence the test at the end.
  for (const std::uint32_t* fill : fills)
    if (!engine.isValidFill(*fill)) return code::invalidFill;
  for (std::uint32_t* fill : fills) *fill = engine.transformColor(*fill);
  return engine.stopped() ? code::stopped : 0;
}

// A shape checks its space before it adds anything; a refusal tells the image to grow the buffer.
bool hasSpace(Engine& engine, std::uint64_t words) {
  // The first operand is 64 bits wide, so neither this sum nor adding `words` wraps round at 32
  // bits and passes the test by mistake.
  const std::uint64_t used =
      std::uint64_t{headerWords} + engine.objUsed() + engine[word::getUsed] + engine[word::aetUsed];
  if (used + words <= engine[word::bufferTop]) return true;
  engine[word::stopReason] = noSpace;
  return false;
}

// Common end of the shapes that got as far as loading. A stopped engine has its top-down area
// emptied and raises no flush flag; `addLine` and `addBezier` never ask for a flush.
std::int32_t finish(Engine& engine, bool flush) {
  if (engine.stopped()) {
    engine.emptyTopDownArea();
    return code::stopped;
  }
  if (flush) engine[word::needsFlush] = 1;
  return 0;
}

// cos and sin of k pi / 16, exact where they are 0 or 1.
struct Circle {
  // 33 entries cover a full turn with both ends included, so index 32 can be read without wrapping
  // back to 0.
  std::array<double, 33> cosine, sine;
  Circle() {
    for (int k = 0; k <= 32; ++k) {
      cosine[k] = std::cos(k * std::numbers::pi / 16);
      sine[k] = std::sin(k * std::numbers::pi / 16);
      // Library results at quarter turns are slightly off zero. With a radius of 10 and a centre
      // of 1, entry 24 would give a value just below 1, which loses a whole unit when cut to an
      // integer.
      if (k % 8 == 0) {
        cosine[k] = std::round(cosine[k]);
        sine[k] = std::round(sine[k]);
      }
    }
  }
};

}  // namespace

std::int32_t addLine(Engine& engine, Point start, Point end, std::uint32_t leftFill,
                     std::uint32_t rightFill) {
  if (const std::int32_t failure = prepareFills(engine, {&leftFill, &rightFill})) return failure;
  engine.loadLine(transformed(engine, start), transformed(engine, end), 0, 0, leftFill, rightFill);
  return finish(engine, false);
}

std::int32_t addBezier(Engine& engine, Point start, Point end, Point via, std::uint32_t leftFill,
                       std::uint32_t rightFill) {
  // Tested before the curve is cut, so an invalid fill returns with nothing to tidy up. Note that
  // `end` comes before `via` in this parameter list, while `cutCurve` takes the via point in the
  // middle.
  if (!engine.isValidFill(leftFill) || !engine.isValidFill(rightFill)) return code::invalidFill;
  const std::uint32_t pieces =
      engine.cutCurve(transformed(engine, start), transformed(engine, via), transformed(engine, end), false);
  if (pieces == 0 || !hasSpace(engine, length::bezier * std::uint64_t{pieces})) {
    engine.stop(noSpace);
    return finish(engine, false);
  }
  // `finish` is called only for its tidying up; the comma operator discards its answer and returns
  // `failure`.
  if (const std::int32_t failure = prepareFills(engine, {&leftFill, &rightFill}))
    return finish(engine, false), failure;
  engine.loadCurvePieces(pieces, 0, 0, leftFill, rightFill);
  return finish(engine, false);
}

std::int32_t addPolygon(Engine& engine, std::span<const Point> points, std::uint32_t fill,
                        std::int32_t lineWidth, std::uint32_t lineFill) {
  const std::uint64_t n = points.size();
  // Reckoned from the fill and width as given; the branches below test the transformed line fill.
  if (!hasSpace(engine, n * (lineFill != 0 && lineWidth != 0 ? length::wideLine : length::line)))
    return code::generic;
  if (const std::int32_t failure = prepareFills(engine, {&fill, &lineFill})) return failure;
  if (lineFill != 0 && lineWidth != 0) {
    lineWidth = engine.transformWidth(lineWidth);
  } else if (fill == 0) {
    return 0;
  } else if (lineWidth != 0) {
    lineWidth = engine.transformWidth(lineWidth);
  }
  std::vector<Point> corners(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) corners[i] = transformed(engine, points[i]);
  // Joins neighbours only and does not close the outline: a closed square takes five points, the
  // last equal to the first. Starting at 1 also means that an empty or one-point list loads
  // nothing.
  for (std::size_t i = 1; i < corners.size() && !engine.stopped(); ++i)
    engine.loadLine(corners[i - 1], corners[i], lineWidth, lineFill, fill, 0);
  return finish(engine, true);
}

std::int32_t addBezierShape(Engine& engine, std::span<const Point> points, bool compareUntransformed,
                            std::uint32_t fill, std::int32_t lineWidth, std::uint32_t lineFill) {
  // Rounds down, so points left over after the last full three are ignored: 7 points make 2
  // segments.
  const std::uint64_t segments = points.size() / 3;
  if (!hasSpace(engine, segments * (lineFill != 0 && lineWidth != 0 ? length::wideLine : length::line)))
    return code::badAreas;
  if (const std::int32_t failure = prepareFills(engine, {&fill, &lineFill})) return failure;
  if (lineFill != 0 && lineWidth != 0) {
    // At least 1, so scaling down cannot make a border vanish.
    lineWidth = std::max(1, engine.transformWidth(lineWidth));
  } else if (fill == 0) {
    return 0;
  } else if (lineWidth != 0) {
    lineWidth = std::max(1, engine.transformWidth(lineWidth));
  }
  const bool stroked = lineWidth != 0 && lineFill != 0;
  for (std::uint64_t s = 0; s < segments && !engine.stopped(); ++s) {
    if (fill == 0 && !stroked) continue;
    const Point raw[3] = {points[3 * s], points[3 * s + 1], points[3 * s + 2]};
    Point p[3];
    for (int i = 0; i < 3; ++i) p[i] = transformed(engine, raw[i]);
    const Point* compared = compareUntransformed ? raw : p;
    auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
    // A via point on either end makes the curve straight. If all three points agree nothing is
    // loaded; if only start and end agree, the segment is still a curve.
    if (same(compared[0], compared[1]) || same(compared[1], compared[2])) {
      if (!same(compared[0], compared[2])) engine.loadLine(p[0], p[2], lineWidth, lineFill, fill, 0);
    } else {
      engine.loadCurve(p[0], p[1], p[2], lineWidth, lineFill, fill, 0);
    }
  }
  return finish(engine, true);
}

namespace {

// Runs that must cover exactly `segments`; a run of length 0 covers one segment.
bool runsCover(std::span<const std::uint32_t> runs, std::uint64_t segments, std::uint32_t maxValue) {
  std::uint64_t covered = 0;
  for (const std::uint32_t run : runs) {
    // `maxValue` itself is allowed, because fill indices count from 1 and 0 means no fill.
    if ((run & 0xFFFF) > maxValue) return false;
    covered += std::max<std::uint32_t>(1, run >> 16);
  }
  return covered == segments;
}

// Hands out one value per segment. `index` is already past the current run, hence `index - 1`. The
// word 0x00020005 answers 5 twice, then the next run is read. There is no bounds check:
// `runsCover` must have accepted the list for the number of calls made.
struct RunReader {
  std::span<const std::uint32_t> runs;
  std::size_t index = 0;
  std::uint32_t left = 0;

  std::uint32_t next() {
    if (left == 0) left = std::max<std::uint32_t>(1, runs[index++] >> 16);
    --left;
    return runs[index - 1] & 0xFFFF;
  }
};

}  // namespace

std::int32_t addCompressedShape(Engine& engine, const CompressedShape& shape) {
  const std::uint64_t segments = shape.points.size() / 3;
  const auto fillCount = static_cast<std::uint32_t>(shape.fillList.size());
  for (const std::uint32_t fill : shape.fillList)
    if (!engine.isValidFill(fill)) return code::compressedShape;
  if (!runsCover(shape.leftFills, segments, fillCount) || !runsCover(shape.rightFills, segments, fillCount) ||
      !runsCover(shape.lineFills, segments, fillCount) || !runsCover(shape.lineWidths, segments, 0xFFFF))
    return code::compressedShape;
  if (!hasSpace(engine, length::line * segments)) return code::badAreas;
  RunReader lefts{shape.leftFills}, rights{shape.rightFills}, widths{shape.lineWidths},
      lines{shape.lineFills};
  auto fillAt = [&](std::uint32_t index) { return index == 0 ? 0 : shape.fillList[index - 1]; };
  for (std::uint64_t s = 0; s < segments && !engine.stopped(); ++s) {
    // All four readers must advance once for every segment, so they are read before the `continue`
    // below; otherwise the lists would fall out of step.
    const std::uint32_t leftFill = engine.transformColor(fillAt(lefts.next()));
    const std::uint32_t rightFill = engine.transformColor(fillAt(rights.next()));
    const std::uint32_t width = widths.next();
    const std::int32_t lineWidth = width == 0 ? 0 : engine.transformWidth(static_cast<std::int32_t>(width));
    const std::uint32_t lineFill = fillAt(lines.next());
    if (engine.stopped()) break;
    // With the same fill on both sides and no visible line, the edge would change nothing.
    if (leftFill == rightFill && (lineFill == 0 || lineWidth == 0)) continue;
    const Point raw[3] = {shape.points[3 * s], shape.points[3 * s + 1], shape.points[3 * s + 2]};
    Point p[3];
    for (int i = 0; i < 3; ++i) p[i] = transformed(engine, raw[i]);
    auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
    if (same(raw[0], raw[1]) || same(raw[1], raw[2])) {
      if (!same(raw[0], raw[2])) engine.loadLine(p[0], p[2], lineWidth, lineFill, leftFill, rightFill);
    } else {
      engine.loadCurve(p[0], p[1], p[2], lineWidth, lineFill, leftFill, rightFill);
    }
  }
  return finish(engine, true);
}

namespace {

// The checks that rectangles and ovals share; `nothing` tells whether there is anything to draw.
// A rectangle has no border when its width is 0, an oval when it is less than 1.
std::int32_t prepareOutline(Engine& engine, std::uint32_t& fill, std::int32_t& borderWidth,
                            std::uint32_t& borderFill, bool oval, std::uint32_t space, bool& nothing) {
  // Set before any return, since the callers pass it uninitialised.
  nothing = false;
  if (const std::int32_t failure = prepareFills(engine, {&fill, &borderFill})) return failure;
  if (fill == 0 && (borderFill == 0 || (oval ? borderWidth < 1 : borderWidth == 0))) {
    nothing = true;
    return 0;
  }
  if (!hasSpace(engine, space)) return code::badAreas;
  // From here on a width other than 0 implies a border fill too.
  borderWidth = borderFill != 0 && borderWidth > 0 ? engine.transformWidth(borderWidth) : 0;
  return 0;
}

}  // namespace

std::int32_t addRect(Engine& engine, Point origin, Point corner, std::uint32_t fill, std::int32_t borderWidth,
                     std::uint32_t borderFill) {
  bool nothing;
  if (const std::int32_t failure = prepareOutline(engine, fill, borderWidth, borderFill, false, 64, nothing))
    return failure;
  if (nothing) return 0;
  const Point corners[4] = {transformed(engine, origin), transformed(engine, {corner.x, origin.y}),
                            transformed(engine, corner), transformed(engine, {origin.x, corner.y})};
  // The remainder joins the fourth corner back to the first, closing the outline.
  for (int i = 0; i < 4 && !engine.stopped(); ++i)
    engine.loadLine(corners[i], corners[(i + 1) % 4], borderWidth, borderFill, 0, fill);
  return finish(engine, true);
}

std::int32_t addOval(Engine& engine, Point origin, Point corner, std::uint32_t fill, std::int32_t borderWidth,
                     std::uint32_t borderFill) {
  bool nothing;
  if (const std::int32_t failure = prepareOutline(engine, fill, borderWidth, borderFill, true, 256, nothing))
    return failure;
  if (nothing) return 0;
  static const Circle circle;
  // Differences and sums are taken in 64 bits because they can exceed 32. Halves are cut towards
  // zero: from 0 to 5 both radius and centre are 2, so the oval spans 0 to 4.
  const std::int64_t rx = (std::int64_t{corner.x} - origin.x) / 2,
                     ry = (std::int64_t{corner.y} - origin.y) / 2;
  const std::int64_t mx = (std::int64_t{corner.x} + origin.x) / 2,
                     my = (std::int64_t{corner.y} + origin.y) / 2;
  auto at = [&](int k) {
    return Point{truncated(double(rx) * circle.cosine[k] + double(mx)),
                 truncated(double(ry) * circle.sine[k] + double(my))};
  };
  // The via point puts the curve through the point halfway round the segment.
  auto via = [](std::int32_t start, std::int32_t middle, std::int32_t end) {
    // A quadratic curve passes halfway through (start + 2 via + end) / 4, solved here for via. For
    // start 0, middle 6 and end 8 it gives 12 - 4 = 8, and (0 + 16 + 8) / 4 is 6 again.
    return s32(u32(2 * std::int64_t{middle} - (std::int64_t{start} + end) / 2));
  };
  // Sixteen curves of two table steps each: even entries are end points, odd ones the middles. The
  // last ends at entry 32, which equals entry 0 exactly after the rounding, so the oval closes.
  for (int s = 0; s < 16 && !engine.stopped(); ++s) {
    const Point start = at(2 * s), end = at(2 * s + 2), middle = at(2 * s + 1);
    const Point viaPoint{via(start.x, middle.x, end.x), via(start.y, middle.y, end.y)};
    engine.loadCurve(transformed(engine, start), transformed(engine, viaPoint), transformed(engine, end),
                     borderWidth, borderFill, 0, fill);
  }
  return finish(engine, true);
}

}  // namespace jexlet::q2d
