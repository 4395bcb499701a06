// The work buffer belongs to the image, which may write anything into it between two calls. Seeded
// damage to a buffer in the middle of a sweep: whatever the load check lets through must sweep
// without reading or writing outside the buffer, the span buffer or a Form (the buffers here are
// exactly sized, so the address sanitizer sees every stray access).

#include <gtest/gtest.h>

#include <random>

#include "tests/plugins/Q2DPlugin/canvas.h"

namespace jexlet::q2d {
namespace {

TEST(DamagedBuffers, SweepOnlyInsideTheirObjects) {
  Canvas canvas{40, 30, 2, 3000};
  Engine engine = canvas.engine();
  ASSERT_EQ(addOval(engine, {2, 2}, {30, 26}, 0xFFE0A000, 3, 0xFF000001), 0);
  ASSERT_EQ(
      addPolygon(engine, std::vector<Point>{{20, 1}, {39, 15}, {10, 29}, {20, 1}}, 0xFF00C0FF, 2, 0xFFFFFFFF),
      0);
  const std::vector<std::uint32_t> bits{0xFF112233, 0, 0x80445566, 0xFF778899};
  const FormBits forms[] = {{bits.data(), 4}};
  const std::uint32_t fill = engine.addBitmapFill({2, 2, 32, 4}, {}, true, {0, 0}, {4, 0}, {0, 4}, 1);
  const std::vector<std::uint32_t> ramp{0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  const std::uint32_t glow = engine.addGradient(ramp, true, {60, 40}, {70, 40}, {60, 50});
  ASSERT_EQ(addRect(engine, {5, 20}, {35, 28}, fill, 0, 0), 0);
  ASSERT_EQ(addOval(engine, {24, 14}, {38, 28}, glow, 0, 0), 0);
  engine.commit();
  for (int line = 0; line < 25; ++line) {
    Engine sweep = canvas.engine();
    sweep.renderScanline(canvas.around(forms));
    sweep.commit();
  }
  const std::vector<std::uint32_t> middle = canvas.buffer;
  ASSERT_EQ(Engine::check(middle), 0);

  std::mt19937 random{2024};
  const std::uint32_t size = std::uint32_t(middle.size());
  const std::uint32_t values[] = {0,   1,        2,    3,          4,          6,         127,
                                  128, size - 1, size, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  std::int32_t swept = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    canvas.buffer = middle;
    for (int damage = 0; damage < 1 + int(random() % 3); ++damage) {
      const std::uint32_t at = random() % 2 ? random() % headerWords : random() % size;
      canvas.buffer[at] = random() % 3 ? values[random() % std::size(values)] : std::uint32_t(random());
    }
    // Every primitive that sweeps sets the span size from the span buffer it loads.
    canvas.buffer[word::spanSize] = std::uint32_t(canvas.span.size() - 1);
    if (Engine::check(canvas.buffer) != 0) continue;
    ++swept;
    for (int line = 0; line < 8; ++line) {
      Engine sweep = canvas.engine();
      const std::uint32_t state = sweep.state();
      if (state == waitingForEdge || state == waitingForFill || state == waitingForChange ||
          state == finished)
        break;
      sweep.renderScanline(canvas.around(forms));
      if (sweep.stopped()) break;
      sweep.commit();
    }
  }
  EXPECT_GT(swept, 1000);
}

}  // namespace
}  // namespace jexlet::q2d
