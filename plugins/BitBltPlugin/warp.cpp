// The warp: each destination pixel is sampled, or averaged over n by n samples, from a point that
// moves across a quadrilateral of the source. Edge and point stepping wrap at 32 bits, as the image
// expects.

#include "plugins/BitBltPlugin/warp.h"

#include <algorithm>
#include <array>
#include <bit>

#include "plugins/BitBltPlugin/copy_state.h"

namespace jexlet::bitblt {
namespace {

// An edge of the quadrilateral, stepped once per destination row. Its arithmetic wraps at 32 bits.
struct Edge {
  // Fixed-point with 14 fraction bits. They are unsigned so that wrapping is well defined, and are
  // cast to signed where direction or sign matters.
  std::uint32_t x, y;
  std::int32_t dx, dy;

  Edge(const std::int32_t (&from)[2], const std::int32_t (&to)[2], std::int32_t steps)
      : dx{deltaFrom(from[0], to[0], steps)}, dy{deltaFrom(from[1], to[1], steps)} {
    x = startOf(from[0], to[0], dx, steps);
    y = startOf(from[1], to[1], dy, steps);
  }
  // A rising edge starts exactly at from, a falling one where its last step lands exactly on to.
  // With to = 3, two steps and a step of -3, it starts at 9 and passes 6 to reach 3.
  static std::uint32_t startOf(std::int32_t from, std::int32_t to, std::int32_t step, std::int32_t steps) {
    return step >= 0 ? static_cast<std::uint32_t>(from)
                     : static_cast<std::uint32_t>(to) -
                           static_cast<std::uint32_t>(steps) * static_cast<std::uint32_t>(step);
  }
  // Wrapping arithmetic makes one advance by several rows equal to that many single advances.
  void advance(std::uint32_t rows = 1) {
    x += rows * static_cast<std::uint32_t>(dx);
    y += rows * static_cast<std::uint32_t>(dy);
  }
};

// Reads source pixels for warpBits, singly or averaged. It holds references to the request and the
// colour map, so both must outlive it.
struct WarpSampler {
  const WarpRequest& w;
  const ColourMap& map;
  std::uint32_t depth, warpSrcShift, warpSrcMask, warpAlignShift, warpAlignMask;
  // The right shift that brings each pixel of a source word to the low bits.
  std::array<std::uint32_t, 32> warpBitShiftTable{};

  WarpSampler(const WarpRequest& w, const ColourMap& map) : w{w}, map{map} {
    depth = static_cast<std::uint32_t>(w.copy.sourceDepth);
    warpSrcShift = static_cast<std::uint32_t>(std::countr_zero(depth));
    warpSrcMask = maskTable[depth];
    // With warpAlignMask this splits a pixel's x into word and slot. At depth 8 the shift is 2 and
    // the mask 3, so x = 5 is slot 1 of word 1. It relies on the depth being a power of two.
    warpAlignShift = 5 - warpSrcShift;
    warpAlignMask = 32 / depth - 1;
    for (std::uint32_t i = 0; i <= warpAlignMask; ++i)
      warpBitShiftTable[i] = w.copy.sourceMSB ? 32 - (i + 1) * depth : i * depth;
  }

  // The raw pixel under a point, or none outside the source.
  bool at(std::uint32_t x, std::uint32_t y, std::uint32_t& pixel) const {
    const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
    // Coordinates of 2^31 and up are negative when seen as signed, so a point left of or above the
    // source is rejected before the unsigned shifts.
    if (sx < 0 || sy < 0) return false;
    const std::uint32_t px = x >> 14, py = y >> 14;
    if (px >= static_cast<std::uint32_t>(w.sourceWidth) || py >= static_cast<std::uint32_t>(w.sourceHeight))
      return false;
    // The pitch is in bytes, so the word index within the row is multiplied by 4.
    const std::uint32_t word =
        *at32(w.copy.sourceBits, std::int64_t{py} * w.copy.sourcePitch + (px >> warpAlignShift) * 4);
    pixel = (word >> warpBitShiftTable[px & warpAlignMask]) & warpSrcMask;
    return true;
  }
  static const std::uint32_t* at32(const std::uint32_t* base, std::int64_t bytes) {
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(base) + bytes);
  }

  std::uint32_t colourOf(std::uint32_t pixel) const {
    if (depth < 16) return w.sourceMap[pixel];
    // The alpha byte is left 0 here, unlike in expand16To32.
    if (depth == 16) return ((pixel >> 10) & 0x1F) << 19 | ((pixel >> 5) & 0x1F) << 11 | (pixel & 0x1F) << 3;
    return pixel;
  }

  std::uint32_t sample(std::uint32_t x, std::uint32_t y, std::int32_t xDelta, std::int32_t yDelta,
                       const Edge& left) const {
    const std::int32_t n = w.smoothing;
    // A point outside the source leaves pixel at 0, which still passes through the colour map.
    if (n <= 1) {
      std::uint32_t pixel = 0;
      at(x, y, pixel);
      return map.mapped(pixel);
    }
    // Spreads n by n samples over one destination pixel: across by a fraction of the row's step,
    // down by a fraction of the left edge's step. An xDelta of 16384, one source pixel, with n = 4
    // puts them a quarter of a pixel apart.
    const auto xdh = static_cast<std::uint32_t>(xDelta / n), ydh = static_cast<std::uint32_t>(yDelta / n);
    const auto xdv = static_cast<std::uint32_t>(left.dx / n), ydv = static_cast<std::uint32_t>(left.dy / n);
    const bool paint = w.copy.combinationRule == 25;
    std::uint64_t sums[4]{};
    std::uint64_t taken = 0;
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t k = 0; k < n; ++k) {
        const auto ui = static_cast<std::uint32_t>(i), uk = static_cast<std::uint32_t>(k);
        std::uint32_t pixel = 0;
        const bool inside = at(x + ui * xdh + uk * xdv, y + ui * ydh + uk * ydv, pixel);
        // For rule 25 transparent and outside samples are left out of the average; for other rules
        // they count with the colour of pixel 0.
        if (paint && (!inside || pixel == 0)) continue;
        const std::uint32_t colour = colourOf(pixel);
        for (std::uint32_t c = 0; c < 4; ++c) sums[c] += (colour >> (8 * c)) & 0xFF;
        ++taken;
      }
    // A painted pixel with too few samples becomes transparent. For n = 3 the limit is 9 / 2 = 4,
    // so 4 samples are enough and 3 are not.
    if (taken == 0 || (paint && taken < std::uint64_t(n) * std::uint64_t(n) / 2)) return 0;
    std::uint32_t average = 0;
    for (std::uint32_t c = 0; c < 4; ++c) average |= static_cast<std::uint32_t>(sums[c] / taken) << (8 * c);
    return map.mapped(average);
  }
};

}  // namespace

void warpBits(const WarpRequest& request) {
  Copy c{request.copy, {}, {}};
  if (c.r.bbW <= 0 || c.r.bbH <= 0) return;
  prepare(c);
  c.masksAndPointers();
  const CopyBitsRequest& r = c.r;
  // One step fewer than there are rows or columns, so that the last one falls on the far edge. The
  // minimum of 1 avoids a division by 0 for a single row or column.
  const std::int32_t steps = std::max(1, request.height - 1), across = std::max(1, request.width - 1);
  // The corners run around the quadrilateral: 0 to 1 is the left edge, 3 to 2 the right one.
  Edge left{request.corners[0], request.corners[1], steps},
      right{request.corners[3], request.corners[2], steps};
  // Rows clipped off at the top still move the edges, so clipping does not shift the picture.
  if (request.destY < r.dy) {
    left.advance(static_cast<std::uint32_t>(r.dy - request.destY));
    right.advance(static_cast<std::uint32_t>(r.dy - request.destY));
  }
  const WarpSampler sampler{request, c.map};
  const RuleFunction rule = opTable[static_cast<std::size_t>(r.combinationRule)];
  const auto destDepth = static_cast<std::uint32_t>(r.destDepth), ppw = c.ppw;
  const std::uint32_t destPixelMask = maskTable[destDepth];
  const auto dx = static_cast<std::uint32_t>(r.dx), bbW = static_cast<std::uint32_t>(r.bbW);
  // With 4 pixels to a word, dx = 5 and bbW = 9 cover pixels 5 to 13: 3 in the first word, 4 in
  // the middle one and 2 in the last. When everything falls in one word, the count is simply bbW.
  const std::uint32_t startBits = c.nWords == 1 ? bbW : ppw - dx % ppw, endBits = (dx + bbW - 1) % ppw + 1;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
    // Recomputed for each row, because the two edges may have different slopes and the distance
    // between them changes.
    const std::int32_t xDelta =
        deltaFrom(static_cast<std::int32_t>(left.x), static_cast<std::int32_t>(right.x), across);
    const std::int32_t yDelta =
        deltaFrom(static_cast<std::int32_t>(left.y), static_cast<std::int32_t>(right.y), across);
    std::uint32_t x =
        Edge::startOf(static_cast<std::int32_t>(left.x), static_cast<std::int32_t>(right.x), xDelta, across);
    std::uint32_t y =
        Edge::startOf(static_cast<std::int32_t>(left.y), static_cast<std::int32_t>(right.y), yDelta, across);
    if (request.destX < r.dx) {
      x += static_cast<std::uint32_t>(r.dx - request.destX) * static_cast<std::uint32_t>(xDelta);
      y += static_cast<std::uint32_t>(r.dx - request.destX) * static_cast<std::uint32_t>(yDelta);
    }
    const std::uint32_t h = c.halftone(r.dy + row);
    std::uint32_t* word = c.destIndex;
    for (std::int32_t i = 0; i < c.nWords; ++i, ++word) {
      const std::uint32_t count = i == 0 ? startBits : i == c.nWords - 1 ? endBits : ppw;
      // The first word skips the pixels left of dx. At depth 8 with one pixel to skip, the shift
      // is 8, or 16 when the leftmost pixel is in the highest bits.
      std::uint32_t destShift = i == 0 ? (dx % ppw) * destDepth : 0;
      if (r.destMSB) destShift = 32 - destDepth - destShift;
      std::uint32_t gathered = 0;
      for (std::uint32_t k = 0; k < count; ++k) {
        gathered |= (sampler.sample(x, y, xDelta, yDelta, left) & destPixelMask) << destShift;
        x += static_cast<std::uint32_t>(xDelta);
        y += static_cast<std::uint32_t>(yDelta);
        // After the word's last pixel this may pass either end of the word; the value is not used
        // again.
        destShift = r.destMSB ? destShift - destDepth : destShift + destDepth;
      }
      const std::uint32_t mask = i == 0 ? c.mask1 : i == c.nWords - 1 ? c.mask2 : allOnes;
      // Set before the rule is called, since the rules that count or blend by pixel read it to
      // find the pixels being written.
      c.rule.destMask = mask;
      // In a partial word the rule sees 0 outside the mask, and its result is masked again, so
      // neighbouring pixels keep their value whatever the rule answers.
      if (mask == allOnes)
        *word = rule(c.rule, gathered & h, *word);
      else
        *word = (*word & ~mask) | (rule(c.rule, gathered & h, *word & mask) & mask);
    }
    // word now points just past the row's last word, and destDelta leads from there to the start
    // of the next row.
    c.destIndex = at(word, c.destDelta);
    left.advance();
    right.advance();
  }
}

}  // namespace jexlet::bitblt
