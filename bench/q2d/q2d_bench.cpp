// Frames per second of the vector engine: a scene of an oval with a border, a stroked polygon, a
// stroked curve and a radial gradient on a background, 1024 by 768, at each anti-aliasing level.
// Rows are copied out as BitBlt would copy them; memcpy of one frame is the reference.

#include <cstring>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/Q2DPlugin/shapes.h"

namespace {

using namespace jexlet::q2d;

constexpr std::int32_t width = 1024, height = 768;

struct Target {
  // The size is given in parentheses since braces would make a vector of one element with that
  // value.
  std::vector<std::uint32_t> buffer = std::vector<std::uint32_t>(200000);
  std::vector<std::uint32_t> span = std::vector<std::uint32_t>(width + 1);
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(std::size_t{width} * height);

  // Static, so that it can be passed as a plain function; context is the Target that frame() hands
  // over. Copies columns left up to but not including right: left 100, right 600 and row 2 move
  // 500 pixels to pixels[2148].
  static bool copyRow(void* context, std::int32_t left, std::int32_t right, std::int32_t row) {
    auto& target = *static_cast<Target*>(context);
    std::memcpy(&target.pixels[std::size_t(row) * width + left], &target.span[std::size_t(left)],
                std::size_t(right - left) * 4);
    return true;
  }

  // Builds the scene anew on every call, so a timed frame includes adding the shapes as well as
  // rendering them. The buffer must be initialised before an Engine is used on it.
  void frame(std::int32_t level) {
    Engine::initialise(buffer);
    Engine engine{buffer};
    engine.setAALevel(level);
    engine[word::clipMaxX] = width;
    engine[word::clipMaxY] = height;
    engine[word::spanSize] = width;
    addRect(engine, {0, 0}, {width, height}, 0xFF202040, 0, 0);
    engine[word::currentZ] = 1;
    addOval(engine, {100, 60}, {600, 560}, 0xFFE0A000, 20, 0xFF000000);
    engine[word::currentZ] = 2;
    // The last point repeats the first, which closes the outline.
    addPolygon(engine, std::vector<Point>{{560, 120}, {960, 380}, {500, 700}, {560, 120}}, 0xFF00C0FF, 12,
               0xFFFFFFFF);
    // Two groups of three points; the second starts at (440, 700), where the first ends.
    const std::vector<Point> wave{{60, 700}, {250, 380}, {440, 700}, {440, 700}, {630, 380}, {820, 700}};
    addBezierShape(engine, wave, false, 0, 16, 0xFFFF4040);
    engine[word::currentZ] = 3;
    std::vector<std::uint32_t> ramp(64);
    // Runs from 0xFFFF0080 at i = 0 to 0xFF03FC80 at i = 63. With 64 steps of 4 red and green stay
    // within a byte; a longer ramp would spill into the neighbouring channels.
    for (std::uint32_t i = 0; i < 64; ++i) ramp[i] = 0xFF000000 | (255 - 4 * i) << 16 | (4 * i) << 8 | 0x80;
    // The second and third points lie 130 pixels right of and below the first, on the lines of the
    // oval's right and bottom edges.
    const std::uint32_t glow =
        engine.addGradient(ramp, true, engine.transformPoint(820, 600), engine.transformPoint(950, 600),
                           engine.transformPoint(820, 730));
    addOval(engine, {700, 480}, {950, 730}, glow, 0, 0);
    engine.commit();
    // A second Engine on the same buffer does the rendering, so the scene reaches it through the
    // buffer alone and has to be committed first.
    Engine{buffer}.renderImage({span, {}, copyRow, this});
  }
};

}  // namespace

int main() {
  using namespace jexlet;
  Target target;
  std::vector<std::uint32_t> copy(target.pixels.size());
  const double memcpyFrames = 20 / bench::bestSeconds([&] {
                                for (int i = 0; i < 20; ++i)
                                  std::memcpy(copy.data(), target.pixels.data(), target.pixels.size() * 4);
                              });
  bench::Report report;
  for (const std::int32_t level : {1, 2, 4}) {
    const double frames = 3 / bench::bestSeconds(
                                  [&] {
                                    for (int i = 0; i < 3; ++i) target.frame(level);
                                  },
                                  3);
    // Indexed by the level itself, so the unused levels 0 and 3 need empty entries. A new level
    // needs its name here.
    const char* names[] = {"", "vector scene 1024x768, level 1", "vector scene 1024x768, level 2", "",
                           "vector scene 1024x768, level 4"};
    report.figure(names[level], frames, "frames/s", "memcpy frames/s", memcpyFrames);
  }
  target.frame(4);
  // (350, 300) lies inside the first oval, left of the polygon, which starts at x = 500, and above
  // the curve; (5, 5) is bare background. The values are printed for the reader and do not affect
  // the exit code.
  const auto oval = target.pixels[std::size_t(300) * width + 350], background = target.pixels[5 * width + 5];
  std::printf("check: oval 0x%08X, background 0x%08X\n", unsigned(oval), unsigned(background));
  return report.exitCode();
}
