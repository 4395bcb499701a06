// Spans of gradient and bitmap fills: each position takes the colour of its fill coordinates.

#include "plugins/Q2DPlugin/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace jexlet::q2d {

namespace {

// Visits the positions of a span as anti-aliasing weighs them: single samples, then whole pixels by
// their first sample, then single samples. colourAt is called in increasing x.
template <class ColourAt>
void paint(std::span<std::uint32_t> span, const Engine& engine, std::int32_t x0, std::int32_t x1,
           ColourAt colourAt) {
  const auto level = static_cast<std::int32_t>(engine[word::aaLevel]);
  if (level == 1) {
    // Without anti-aliasing the colours replace the span's contents; the branches below add to
    // them.
    for (std::int32_t x = x0; x < x1; ++x) span[std::size_t(x)] = colourAt(x);
    return;
  }
  // The weights are those of Engine::accumulate, because the gradient spans change between
  // fillColour and paint, possibly within one pixel.
  const std::uint32_t shift = engine[word::aaShift], mask = engine[word::aaColorMask];
  const std::uint32_t colorShift = engine[word::aaColorShift];
  std::int32_t x = x0;
  const std::int32_t firstWhole = std::min(x1, (x0 + level - 1) / level * level);
  for (; x < firstWhole; ++x) span[std::uint32_t(x) >> shift] += (colourAt(x) & mask) >> colorShift;
  // A whole pixel costs one colour lookup instead of one for each sample, so colourAt sees x jump
  // by the level here.
  const std::int32_t lastWhole = (x1 - 1) / level * level;
  for (; x < lastWhole; x += level)
    span[std::uint32_t(x) >> shift] += (colourAt(x) & ((mask >> shift) | 0xF0F0F0F0)) >> shift;
  for (; x < x1; ++x) span[std::uint32_t(x) >> shift] += (colourAt(x) & mask) >> colorShift;
}

// The fill coordinates u and v of a gradient or bitmap fill at a sub-pixel of the current scan line,
// in 1/65536 of a ramp entry or a Form pixel; they wrap at 32 bits.
struct Orientation {
  std::uint32_t ox, oy, dsx, dsy, dtx, dty, y;

  Orientation(const Engine& engine, std::uint32_t fill)
      : ox{engine.objectWord(fill, fillWord::originX)},
        oy{engine.objectWord(fill, fillWord::originY)},
        dsx{engine.objectWord(fill, fillWord::dsx)},
        dsy{engine.objectWord(fill, fillWord::dsy)},
        dtx{engine.objectWord(fill, fillWord::dtx)},
        dty{engine.objectWord(fill, fillWord::dty)},
        y{engine[word::currentY]} {}
  // Left of the origin the unsigned difference wraps, and s32 reads it back as negative. With dsx
  // = 65536 on the origin's line, x = ox + 3 gives ramp index 3 and x = ox - 2 gives -2.
  std::uint32_t u(std::int32_t x) const { return (u32(x) - ox) * dsx + (y - oy) * dsy; }
  std::uint32_t v(std::int32_t x) const { return (u32(x) - ox) * dtx + (y - oy) * dty; }
};

}  // namespace

void Engine::linearGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int32_t n = s32(objectWord(fill, fillWord::rampSize));
  const Orientation at{*this, fill};
  // Division truncates towards zero, so a coordinate just below 0 still has index 0 and counts as
  // inside.
  auto index = [&](std::int32_t x) { return s32(at.u(x)) / 65536; };
  auto ramp = [&](std::int32_t i) { return objectWord(fill, fillWord::ramp + u32(std::clamp(i, 0, n - 1))); };
  auto inside = [&](std::int32_t i) { return i >= 0 && i < n; };
  std::int32_t x = x0;
  while (x < x1 && !inside(index(x))) ++x;
  // The run before the ramp takes the colour at x, the position that ended it, clamped to the
  // ramp. If nothing was inside, x is x1 and this fills the whole span.
  fillColour(span, ramp(index(x)), x0, x);
  const std::int32_t start = x;
  while (x < x1 && inside(index(x))) ++x;
  paint(span, *this, start, x, [&](std::int32_t position) { return ramp(index(position)); });
  // Everything after the ramp is one colour: an index of n, just past the end, clamps to the last
  // entry.
  fillColour(span, ramp(index(x)), x, x1);
}

void Engine::radialGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int64_t n = s32(objectWord(fill, fillWord::rampSize));
  const Orientation at{*this, fill};
  auto r2At = [&](std::int32_t x) {
    // Each term can reach 32768, and two such squares sum to 2^31, too much for a signed 32-bit
    // integer.
    const std::int64_t s = s32(at.u(x)) / 65536, t = s32(at.v(x)) / 65536;
    return s * s + t * t;
  };
  auto rounded = [](std::int64_t r2) { return static_cast<std::int64_t>(std::sqrt(double(r2)) + 0.5); };
  auto ramp = [&](std::int64_t i) {
    return objectWord(fill, fillWord::ramp + u32(std::clamp<std::int64_t>(i, 0, n - 1)));
  };
  // Comparing squared distances avoids a root for each position outside. With n = 256 the last
  // colour starts at 255 * 255 = 65025.
  const std::int64_t outer = (n - 1) * (n - 1);
  std::int32_t x = x0;
  while (x < x1 && r2At(x) >= outer) ++x;
  fillColour(span, ramp(n - 1), x0, x);
  // Towards the centre the index falls.
  const std::int32_t centre = s32(at.ox);
  // Positions left of the origin's x are treated as approaching the centre. The max keeps this
  // part empty when the outside run already ended beyond it.
  const std::int32_t decreasingEnd = std::min(x1, std::max(x, centre));
  if (x < decreasingEnd) {
    std::int64_t k = std::clamp<std::int64_t>(rounded(r2At(x)), 0, n - 1);
    paint(span, *this, x, decreasingEnd, [&](std::int32_t position) {
      const std::int64_t r2 = r2At(position);
      // The root is taken only once the distance has dropped below k - 1. With k = 10, r2 = 81
      // keeps 10, while r2 = 80 gives 8 + 1 = 9. This needs positions in increasing x, as k
      // carries over between calls.
      if (r2 < (k - 1) * (k - 1))
        k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::sqrt(double(r2))) + 1, 0, n - 1);
      return ramp(k);
    });
    x = decreasingEnd;
  }
  // Away from it the index rises, until the outside is reached again.
  std::int32_t increasingEnd = x;
  while (increasingEnd < x1 && r2At(increasingEnd) < outer) ++increasingEnd;
  if (x < increasingEnd) {
    std::int64_t k = std::clamp<std::int64_t>(rounded(r2At(x)), 0, n - 1), limit = (k + 1) * (k + 1);
    paint(span, *this, x, increasingEnd, [&](std::int32_t position) {
      const std::int64_t r2 = r2At(position);
      // Here k climbs by comparing squares, with no root: from k = 5 and limit 36, r2 = 50 passes
      // 49, so k becomes 7 and the limit 64.
      if (r2 > limit) {
        std::int64_t m = k + 1;
        while ((m + 1) * (m + 1) < r2) ++m;
        k = std::clamp<std::int64_t>(m, 0, n - 1);
        limit = (m + 1) * (m + 1);
      }
      return ramp(k);
    });
    x = increasingEnd;
  }
  fillColour(span, ramp(n - 1), x, x1);
}

void Engine::bitmapSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1) {
  const std::uint32_t formIndex = objectWord(fill, object::id);
  if (formIndex >= around.forms.size()) return;
  const FormBits& form = around.forms[formIndex];
  const std::int32_t width = s32(objectWord(fill, fillWord::formWidth)),
                     height = s32(objectWord(fill, fillWord::formHeight)),
                     depth = s32(objectWord(fill, fillWord::formDepth));
  const std::uint32_t words = objectWord(fill, fillWord::formWords),
                      raster = objectWord(fill, fillWord::formRaster),
                      mapSize = objectWord(fill, fillWord::mapSize);
  // The division below needs a positive depth, and the single-bit test admits only 1, 2, 4, 8, 16
  // and 32, so pixels fill a word exactly.
  if (form.words != words || width <= 0 || height <= 0 || depth <= 0 || depth > 32 ||
      !std::has_single_bit(u32(depth)))
    return;
  const std::int64_t p = 32 / depth;
  // A width of 10 at depth 8 needs (10 + 3) / 4 = 3 words a row. Together with the word count this
  // keeps every row and column that place can answer inside the Form's bits.
  if (raster != u32((width + p - 1) / p) || std::uint64_t{raster} * u32(height) != words) return;
  if (length::bitmapFill + std::uint64_t{mapSize} > objectWord(fill, object::length)) return;
  const bool tile = objectWord(fill, fillWord::tile) != 0;
  const Orientation at{*this, fill};
  auto place = [&](std::uint32_t u, std::int32_t size) -> std::int64_t {
    if (tile) {
      // Wrapping happens before the division so that fractions below 0 fall in the last pixel: for
      // size 10, half a pixel left of 0 becomes 9.5 and gives 9. Without tiling, coordinates
      // outside stick to the border pixel.
      const std::int64_t range = std::int64_t{size} * 65536;
      std::int64_t value = s32(u) % range;
      if (value < 0) value += range;
      return value / 65536;
    }
    return std::clamp<std::int64_t>(s32(u) / 65536, 0, size - 1);
  };
  paint(around.spanBuffer, *this, x0, x1, [&](std::int32_t x) {
    const std::int64_t col = place(at.u(x), width), row = place(at.v(x), height);
    std::uint32_t pixel;
    if (depth == 32) {
      pixel = form.bits[row * raster + col];
      // A colour with an empty top byte is made opaque, so 0x00123456 becomes 0xFF123456; 0 stays
      // transparent.
      if (pixel >= 1 && pixel <= 0xFFFFFF) pixel |= 0xFF000000;
    } else {
      const std::uint32_t word = form.bits[row * raster + col / p];
      // The leftmost pixel is in the highest bits: at depth 8, column 2 is shifted down by 32 - 8
      // - 16 = 8. Depth 32 is handled apart because shifting 1 by 32 would be undefined.
      const std::uint32_t value = (word >> (32 - depth - depth * (col % p))) & ((1u << depth) - 1);
      if (depth == 16) {
        // Repeating the top bits at the bottom stretches five bits to the full range: 0x1F gives
        // 0xFF and 0x10 gives 0x84.
        auto widen = [](std::uint32_t c5) { return c5 << 3 | c5 >> 2; };
        pixel = value == 0 ? 0
                           : 0xFF000000 | widen((value >> 10) & 0x1F) << 16 |
                                 widen((value >> 5) & 0x1F) << 8 | widen(value & 0x1F);
      } else {
        // A value past the end of the colour map, or any value without a map, is transparent.
        pixel = mapSize != 0 && value < mapSize ? objectWord(fill, fillWord::map + value) : 0;
      }
    }
    return uncheckedTransformColor(pixel);
  });
}

}  // namespace jexlet::q2d
