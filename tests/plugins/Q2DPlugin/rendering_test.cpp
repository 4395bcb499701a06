#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tests/plugins/Q2DPlugin/canvas.h"

namespace jexlet::q2d {
namespace {

constexpr std::uint32_t red = 0xFFFF0000, blue = 0xFF0000FF, white = 0xFFFFFFFF;

TEST(Rendering, FillsARectangleExactlyAtLevelOne) {
  Canvas canvas{10, 6};
  Engine engine = canvas.engine();
  ASSERT_EQ(addRect(engine, {2, 1}, {6, 4}, red, 0, 0), 0);
  engine.commit();
  canvas.render();
  for (std::int32_t y = 0; y < 6; ++y)
    for (std::int32_t x = 0; x < 10; ++x)
      EXPECT_EQ(canvas.at(x, y), x >= 2 && x < 6 && y >= 1 && y < 4 ? red : 0u) << x << "," << y;
  EXPECT_EQ(canvas.engine().state(), finished);
}

TEST(Rendering, AccumulatesSamplesAtLevelFour) {
  Canvas canvas{8, 2, 4};
  Engine engine = canvas.engine();
  ASSERT_EQ(addRect(engine, {0, 0}, {4, 2}, white, 0, 0), 0);
  engine.commit();
  canvas.render();
  // A fully covered pixel sums to 0xFCFCFCFC; the last of the span is taken sample by sample.
  EXPECT_EQ(canvas.at(0, 0), 0xFCFCFCFCu);
  EXPECT_EQ(canvas.at(2, 1), 0xFCFCFCFCu);
  EXPECT_EQ(canvas.at(3, 0), 0xF0F0F0F0u);
  EXPECT_EQ(canvas.at(4, 0), 0u);
}

// A point-in-polygon model with even-odd filling; the engine may differ only next to the outline.
bool inside(const std::vector<Point>& polygon, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point a = polygon[i], b = polygon[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / double(b.y - a.y) + a.x) in = !in;
  }
  return in;
}

TEST(Rendering, FillsPolygonsLikeAPointInPolygonModel) {
  const std::vector<Point> star{{40, 4}, {52, 72}, {8, 28}, {72, 28}, {28, 72}, {40, 4}};
  Canvas canvas{80, 80};
  Engine engine = canvas.engine();
  ASSERT_EQ(addPolygon(engine, star, blue, 0, 0), 0);
  engine.commit();
  canvas.render();
  std::int32_t differences = 0, interior = 0;
  for (std::int32_t y = 0; y < 80; ++y)
    for (std::int32_t x = 0; x < 80; ++x) {
      const bool model = inside(star, x + 0.5, y + 0.5);
      bool near = false;
      for (double dy = -1; dy <= 2 && !near; dy += 0.25)
        for (double dx = -1; dx <= 2 && !near; dx += 0.25) near = inside(star, x + dx, y + dy) != model;
      interior += model && !near;
      if (!near && (canvas.at(x, y) == blue) != model) {
        ++differences;
        ADD_FAILURE() << x << "," << y << " model " << model;
      }
    }
  EXPECT_GT(interior, 400);
  EXPECT_EQ(differences, 0);
}

// A clip that starts below the tops of the edges steps every edge straight to its first visible scan
// line; the rows must be those of the drawing that stepped there line by line. At level 1 a clip at
// the sides cuts the spans and changes nothing else.
TEST(Rendering, ClippedRowsAreThoseOfTheWholeDrawing) {
  struct Clip {
    std::int32_t top, left = 0, right = 60;
    bool contains(std::int32_t x, std::int32_t y) const { return y >= top && x >= left && x < right; }
  };
  auto draw = [](Clip clip) {
    Canvas canvas{60, 120};
    Engine engine = canvas.engine();
    engine[word::clipMinY] = std::uint32_t(clip.top);
    engine[word::clipMinX] = std::uint32_t(clip.left);
    engine[word::clipMaxX] = std::uint32_t(clip.right);
    const std::vector<Point> steep{{30, 0}, {37, 119}, {2, 80}, {58, 5}, {30, 0}};
    EXPECT_EQ(addPolygon(engine, steep, red, 0, 0), 0);
    engine[word::currentZ] = 1;
    const std::vector<Point> stroked{{5, 3}, {52, 110}, {9, 117}};
    EXPECT_EQ(addPolygon(engine, stroked, 0, 5, blue), 0);
    EXPECT_EQ(addPolygon(engine, std::vector<Point>{{40, 2}, {59, 118}}, 0, 9, white), 0);
    engine.commit();
    canvas.render();
    return canvas;
  };
  const Canvas whole = draw({0});
  EXPECT_GT(std::ranges::count(whole.pixels, blue), 300);
  std::vector<Clip> clips{{0, 7, 60}, {0, 0, 41}, {50, 33, 38}};
  for (std::int32_t top = 1; top < 120; ++top) clips.push_back({top});
  for (const Clip& clip : clips) {
    const Canvas clipped = draw(clip);
    for (std::int32_t y = 0; y < 120; ++y)
      for (std::int32_t x = 0; x < 60; ++x)
        ASSERT_EQ(clipped.at(x, y), clip.contains(x, y) ? whole.at(x, y) : 0)
            << x << "," << y << " clip " << clip.top << " " << clip.left << " " << clip.right;
  }
}

// Coordinates at the ends of the SmallInteger range wrap in the sub-pixel arithmetic; nothing may
// overflow or reach outside the buffers on the way.
TEST(Shapes, CoordinatesAtTheEndsOfTheRangeOnlyWrap) {
  // At level 4 these reach the ends of the 32-bit range; the SmallInteger range reaches past them.
  constexpr std::int32_t low = -(1 << 29), high = (1 << 29) - 1, lowest = -(1 << 30), highest = (1 << 30) - 1;
  Canvas canvas{16, 16, 4};
  canvas.engine()[word::currentZ] = high;
  // Each shape either fits or stops for lack of space; what fits is drawn.
  const std::function<std::int32_t(Engine&)> shapes[] = {
      [](Engine& e) {
        return addOval(e, {lowest, lowest}, {highest, highest}, red, 3, blue);
      },
      [](Engine& e) {
        return addBezier(e, {low, 0}, {high, 16}, {high, 8}, red, 0);
      },
      [](Engine& e) {
        return addBezier(e, {low, 0}, {low, 16}, {high, 8}, red, 0);
      },
      [](Engine& e) {
        return addPolygon(e, std::vector<Point>{{low, low}, {high, 5}, {3, high}, {low, low}}, red, 2, blue);
      },
  };
  std::int32_t added = 0;
  for (const auto& shape : shapes) {
    Engine engine = canvas.engine();
    const std::int32_t failure = shape(engine);
    EXPECT_TRUE(failure == 0 || failure == 104) << failure;
    if (failure == 0) engine.commit(), ++added;
  }
  EXPECT_GT(added, 0);
  canvas.render();
  EXPECT_EQ(canvas.engine().state(), finished);
}

// The last gap of a scan line ends at the fill limit, which the image may have set beyond any
// stroke's end; the line must still end, at the span buffer.
TEST(Rendering, TheLastGapEndsWhereverTheFillLimitLies) {
  Canvas canvas{10, 4};
  Engine engine = canvas.engine();
  ASSERT_EQ(addRect(engine, {2, 1}, {6, 3}, red, 0, 0), 0);
  engine.commit();
  Engine sweep = canvas.engine();
  sweep.initializeProcessing(canvas.span);
  sweep[word::fillMaxX] = 2000000000;
  sweep.renderImage(canvas.around());
  EXPECT_EQ(sweep.state(), finished);
  EXPECT_EQ(canvas.at(5, 2), red);
  EXPECT_EQ(canvas.at(6, 2), 0u);
}

TEST(Rendering, DrawsAScene) {
  Canvas canvas{160, 120, 4};
  Engine engine = canvas.engine();
  ASSERT_EQ(addRect(engine, {0, 0}, {160, 120}, 0xFF202040, 0, 0), 0);
  engine[word::currentZ] = 1;
  ASSERT_EQ(addOval(engine, {20, 10}, {100, 90}, 0xFFE0A000, 6, 0xFF000000), 0);
  engine[word::currentZ] = 2;
  ASSERT_EQ(
      addPolygon(engine, std::vector<Point>{{90, 20}, {150, 60}, {80, 110}, {90, 20}}, 0xFF00C0FF, 3, white),
      0);
  const std::vector<Point> wave{{10, 110}, {40, 60}, {70, 110}, {70, 110}, {100, 60}, {130, 110}};
  ASSERT_EQ(addBezierShape(engine, wave, false, 0, 4, 0xFFFF4040), 0);
  engine[word::currentZ] = 3;
  std::vector<std::uint32_t> ramp(16);
  for (std::uint32_t i = 0; i < 16; ++i) ramp[i] = 0xFF000000 | (255 - 16 * i) << 16 | (16 * i) << 8 | 0x80;
  const std::uint32_t glow =
      engine.addGradient(ramp, true, engine.transformPoint(130, 95), engine.transformPoint(150, 95),
                         engine.transformPoint(130, 115));
  ASSERT_EQ(addOval(engine, {110, 75}, {150, 115}, glow, 0, 0), 0);
  engine.commit();
  canvas.render();
  if (const char* path = std::getenv("Q2D_SCENE")) canvas.save(path);
  EXPECT_EQ(canvas.at(40, 50), 0xFCE0A000u) << std::hex << canvas.at(40, 50);
  EXPECT_EQ(canvas.at(5, 5), 0xFC202040u) << std::hex << canvas.at(5, 5);
}

}  // namespace
}  // namespace jexlet::q2d

namespace jexlet::q2d {
namespace {

TEST(Fills, LinearGradientsClampAtBothEnds) {
  Canvas canvas{10, 1};
  Engine engine = canvas.engine();
  const std::vector<std::uint32_t> ramp{0xFF000010, 0xFF000020, 0xFF000030, 0xFF000040};
  const std::uint32_t fill = engine.addGradient(ramp, false, {2, 0}, {6, 0}, {2, 4});
  ASSERT_NE(fill, 0u);
  ASSERT_EQ(addRect(engine, {0, 0}, {10, 1}, fill, 0, 0), 0);
  engine.commit();
  canvas.render();
  const std::uint32_t expected[10] = {0x10, 0x10, 0x10, 0x20, 0x30, 0x40, 0x40, 0x40, 0x40, 0x40};
  for (std::int32_t x = 0; x < 10; ++x) EXPECT_EQ(canvas.at(x, 0), 0xFF000000 | expected[x]) << x;
}

TEST(Fills, BitmapsRepeatOrClampAndKeepTheirAlpha) {
  const std::vector<std::uint32_t> bits{0, 0x00123456, 0x80123456, 0xFF00FF00};
  const FormBits forms[] = {{bits.data(), 4}};
  for (const bool tile : {false, true}) {
    Canvas canvas{8, 1};
    Engine engine = canvas.engine();
    const std::uint32_t fill = engine.addBitmapFill({4, 1, 32, 4}, {}, tile, {0, 0}, {4, 0}, {0, 1}, 1);
    ASSERT_EQ(addRect(engine, {0, 0}, {8, 1}, fill, 0, 0), 0);
    engine.commit();
    canvas.render(forms);
    const std::uint32_t border = tile ? 0 : 0xFF00FF00;
    const std::vector<std::uint32_t> expected{0,
                                              0xFF123456,
                                              0x80123456,
                                              0xFF00FF00,
                                              border,
                                              tile ? 0xFF123456 : border,
                                              tile ? 0x80123456 : border,
                                              0xFF00FF00};
    EXPECT_EQ(canvas.pixels, expected) << tile;
  }
}

TEST(Fills, RampIndexesStayInsideSteepRadialGradients) {
  Canvas canvas{64, 64, 2};
  Engine engine = canvas.engine();
  const std::vector<std::uint32_t> ramp{0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  const std::uint32_t fill = engine.addGradient(ramp, true, engine.transformPoint(32, 32),
                                                engine.transformPoint(33, 32), engine.transformPoint(32, 33));
  ASSERT_NE(fill, 0u);
  ASSERT_EQ(addOval(engine, {0, 0}, {64, 64}, fill, 0, 0), 0);
  engine.commit();
  canvas.render();
  // Far from the centre every pixel has the last colour; a whole pixel at level 2 sums to 0xFE.
  EXPECT_EQ(canvas.at(5, 32), 0xFE0000FEu);
}

}  // namespace
}  // namespace jexlet::q2d

namespace jexlet::q2d {
namespace {

TEST(Shapes, CompressedShapesFillLikeTheirOutline) {
  // A square of four segments whose via point repeats the start, so each is a line; one segment whose
  // fills agree and that has no stroke adds nothing.
  const std::vector<Point> points{{2, 2}, {2, 2}, {8, 2}, {8, 2}, {8, 2}, {8, 6}, {8, 6}, {8, 6},
                                  {2, 6}, {2, 6}, {2, 6}, {2, 2}, {3, 3}, {4, 4}, {5, 3}};
  const std::vector<std::uint32_t> fills{0xFF112233}, leftRuns{4u << 16 | 1, 0x00000}, rightRuns{5u << 16},
      widthRuns{5u << 16}, lineRuns{5u << 16};
  Canvas compressed{10, 8}, outlined{10, 8};
  Engine engine = compressed.engine();
  ASSERT_EQ(addCompressedShape(engine, {points, leftRuns, rightRuns, widthRuns, lineRuns, fills}), 0);
  EXPECT_EQ(engine.objUsed(), 4u + 4 * 16);
  engine.commit();
  compressed.render();
  Engine other = outlined.engine();
  ASSERT_EQ(addRect(other, {2, 2}, {8, 6}, 0xFF112233, 0, 0), 0);
  other.commit();
  outlined.render();
  EXPECT_EQ(compressed.pixels, outlined.pixels);

  const std::vector<std::uint32_t> shortRuns{3u << 16 | 1};
  Canvas small{4, 4};
  Engine refused = small.engine();
  EXPECT_EQ(addCompressedShape(refused, {points, shortRuns, rightRuns, widthRuns, lineRuns, fills}), 120);
}

}  // namespace
}  // namespace jexlet::q2d
