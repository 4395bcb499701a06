// The copy loops. The word loop moves whole words with shifts when the two sides share a pixel
// format; the pixel-map loop converts pixel by pixel; the no-source loop paints. Each is instantiated
// per combination rule, so the rule is inlined into the inner loop.

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/pixel_rules.h"

namespace jexlet::bitblt {
namespace {

constexpr std::uint32_t allOnes = 0xFFFFFFFF;

// x shifted left by n, or logically right by -n.
constexpr std::uint32_t shifted(std::uint32_t x, std::int32_t n) {
  return n >= 0 ? (n >= 32 ? 0 : x << n) : (n <= -32 ? 0 : x >> -n);
}

std::uint32_t* at(std::uint32_t* base, std::int64_t bytes) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(base) + bytes);
}

struct Copy {
  CopyBitsRequest r;
  RuleContext rule;
  ColourMap map;
  std::uint32_t ppw = 1, mask1 = 0, mask2 = 0;
  std::int32_t nWords = 0, hDir = 1, vDir = 1;
  std::uint32_t* destIndex = nullptr;
  std::int64_t destDelta = 0;

  std::uint32_t halftone(std::int32_t row) const {
    if (r.noHalftone) return allOnes;
    return r.halftoneBase[static_cast<std::uint32_t>(row) % static_cast<std::uint32_t>(r.halftoneHeight)];
  }

  void masksAndPointers() {
    const auto depth = static_cast<std::uint32_t>(r.destDepth);
    ppw = 32 / depth;
    const auto dx = static_cast<std::uint32_t>(r.dx), bbW = static_cast<std::uint32_t>(r.bbW);
    const std::uint32_t startBits = ppw - dx % ppw, endBits = (dx + bbW - 1) % ppw + 1;
    if (r.destMSB) {
      mask1 = allOnes >> (32 - startBits * depth);
      mask2 = allOnes << (32 - endBits * depth);
    } else {
      mask1 = allOnes << (32 - startBits * depth);
      mask2 = allOnes >> (32 - endBits * depth);
    }
    if (bbW < startBits) {
      mask1 &= mask2;
      mask2 = 0;
      nWords = 1;
    } else {
      nWords = static_cast<std::int32_t>((bbW - startBits + ppw - 1) / ppw + 1);
    }
    hDir = vDir = 1;
    destIndex = destWord(r.dx, r.dy);
    destDelta = r.destPitch - 4 * std::int64_t{nWords};
  }

  std::uint32_t* destWord(std::int32_t x, std::int32_t y) const {
    return at(r.destBits, std::int64_t{y} * r.destPitch + (x / static_cast<std::int32_t>(ppw)) * 4);
  }

  void chooseDirection() {
    if (!r.sameForm) return;
    if (r.dy > r.sy) {
      vDir = -1;
      r.sy += r.bbH - 1;
      r.dy += r.bbH - 1;
    } else if (r.dy == r.sy && r.dx > r.sx) {
      hDir = -1;
      r.sx += r.bbW - 1;
      r.dx += r.bbW - 1;
      if (nWords > 1) std::swap(mask1, mask2);
    } else {
      return;
    }
    destIndex = destWord(r.dx, r.dy);
    destDelta = std::int64_t{r.destPitch} * vDir - 4 * std::int64_t{nWords} * hDir;
  }
};

template <int Rule>
void noSourceLoop(Copy& c) {
  RuleContext& rule = c.rule;
  for (std::int32_t row = 0; row < c.r.bbH; ++row) {
    const std::uint32_t h = c.halftone(c.r.dy + row);
    std::uint32_t* word = c.destIndex;
    rule.destMask = c.mask1;
    *word = (*word & ~c.mask1) | (combine<Rule>(rule, h, *word) & c.mask1);
    ++word;
    rule.destMask = allOnes;
    for (std::int32_t i = 2; i < c.nWords; ++i, ++word) *word = Rule == 3 ? h : combine<Rule>(rule, h, *word);
    if (c.nWords > 1) {
      rule.destMask = c.mask2;
      *word = (*word & ~c.mask2) | (combine<Rule>(rule, h, *word) & c.mask2);
      ++word;
    }
    c.destIndex = at(word, c.destDelta);
  }
}

template <int Rule>
void wordLoop(Copy& c) {
  const CopyBitsRequest& r = c.r;
  RuleContext& rule = c.rule;
  const auto depth = static_cast<std::int32_t>(r.sourceDepth);
  const auto ppw = static_cast<std::int32_t>(c.ppw), m = ppw - 1;
  const std::int32_t sxLow = r.sx & m, dxLow = r.dx & m, hDir = c.hDir;
  const bool preload =
      hDir == 1 ? sxLow + std::min(r.bbW, ppw - dxLow) > m : sxLow - std::min(dxLow + 1, r.bbW) < -1;
  std::int32_t skew = (r.sourceMSB ? sxLow - dxLow : dxLow - sxLow) * depth;
  if (preload) skew += skew < 0 ? 32 : -32;
  std::int32_t unskew;
  std::uint32_t skewMask, notSkewMask;
  if (skew == -32) {
    skew = unskew = 0;
    skewMask = 0;
    notSkewMask = allOnes;
  } else {
    unskew = skew < 0 ? skew + 32 : skew > 0 ? skew - 32 : 0;
    skewMask = skew < 0 ? allOnes << -skew : allOnes >> skew;
    notSkewMask = ~skewMask;
  }
  // The first and the last pixel of each source row: no word outside them is read.
  const std::int32_t firstX = hDir == 1 ? r.sx : r.sx - r.bbW + 1;
  const std::int64_t firstWord = (firstX / ppw) * 4, lastWord = ((firstX + r.bbW - 1) / ppw) * 4;
  const std::int64_t step = 4 * hDir;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
    const std::int32_t y = r.dy + row * c.vDir;
    const std::uint32_t h = c.halftone(y);
    std::uint32_t* const rowBase = at(r.sourceBits, std::int64_t{r.sy + row * c.vDir} * r.sourcePitch);
    std::int64_t offset = (r.sx / ppw) * 4;
    auto fetch = [&] {
      const std::uint32_t word = offset >= firstWord && offset <= lastWord ? *at(rowBase, offset) : 0;
      offset += step;
      return word;
    };
    std::uint32_t prevWord = preload ? fetch() & notSkewMask : 0;
    std::uint32_t* word = c.destIndex;
    auto next = [&] {
      const std::uint32_t thisWord = fetch();
      const std::uint32_t skewWord =
          shifted(prevWord & notSkewMask, unskew) | shifted(thisWord & skewMask, skew);
      prevWord = thisWord;
      return skewWord & h;
    };
    rule.destMask = c.mask1;
    {
      const std::uint32_t s = next();
      *word = (*word & ~c.mask1) | (combine<Rule>(rule, s, *word) & c.mask1);
      word += hDir;
    }
    rule.destMask = allOnes;
    for (std::int32_t i = 2; i < c.nWords; ++i, word += hDir) {
      const std::uint32_t s = next();
      *word = Rule == 3 ? s : combine<Rule>(rule, s, *word);
    }
    if (c.nWords > 1) {
      rule.destMask = c.mask2;
      const std::uint32_t s = next();
      *word = (*word & ~c.mask2) | (combine<Rule>(rule, s, *word) & c.mask2);
      word += hDir;
    }
    c.destIndex = at(word, c.destDelta);
  }
}

// Always forward. A copy of a Form onto itself reads from a snapshot of the source rows.
template <int Rule>
void pixMapLoop(Copy& c) {
  CopyBitsRequest& r = c.r;
  RuleContext& rule = c.rule;
  const auto sourceDepth = static_cast<std::uint32_t>(r.sourceDepth),
             destDepth = static_cast<std::uint32_t>(r.destDepth);
  const std::uint32_t sourcePPW = 32 / sourceDepth, ppw = c.ppw;
  std::vector<std::uint32_t> snapshot;
  if (r.sameForm) {
    const std::int32_t first = r.sx / static_cast<std::int32_t>(sourcePPW);
    const std::int32_t words = (r.sx + r.bbW - 1) / static_cast<std::int32_t>(sourcePPW) - first + 1;
    snapshot.resize(static_cast<std::size_t>(words) * static_cast<std::size_t>(r.bbH));
    for (std::int32_t row = 0; row < r.bbH; ++row)
      std::copy_n(at(r.sourceBits, std::int64_t{r.sy + row} * r.sourcePitch) + first, words,
                  snapshot.begin() + static_cast<std::ptrdiff_t>(row) * words);
    r.sourceBits = snapshot.data();
    r.sourcePitch = words * 4;
    r.sx %= static_cast<std::int32_t>(sourcePPW);
    r.sy = 0;
  }
  const std::uint32_t sourceMask = maskTable[sourceDepth], destPixelMask = maskTable[destDepth];
  const auto dx = static_cast<std::uint32_t>(r.dx), bbW = static_cast<std::uint32_t>(r.bbW);
  const std::uint32_t startBits = c.nWords == 1 ? bbW : ppw - dx % ppw, endBits = (dx + bbW - 1) % ppw + 1;
  const std::uint32_t firstSourceShift = (static_cast<std::uint32_t>(r.sx) % sourcePPW) * sourceDepth;
  const std::uint32_t firstDestShift = (dx % ppw) * destDepth;
  const bool mapped = c.map.flags != 0;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
    const std::uint32_t h = c.halftone(r.dy + row);
    const std::uint32_t* source = at(r.sourceBits, std::int64_t{r.sy + row} * r.sourcePitch) +
                                  r.sx / static_cast<std::int32_t>(sourcePPW);
    std::int32_t sourceShift =
        static_cast<std::int32_t>(r.sourceMSB ? 32 - sourceDepth - firstSourceShift : firstSourceShift);
    std::uint32_t sourceWord = *source;
    std::uint32_t* word = c.destIndex;
    for (std::int32_t i = 0; i < c.nWords; ++i, ++word) {
      const std::uint32_t count = i == 0 ? startBits : i == c.nWords - 1 ? endBits : ppw;
      std::uint32_t destShift = i == 0 ? firstDestShift : 0;
      if (r.destMSB) destShift = 32 - destDepth - destShift;
      std::uint32_t gathered = 0;
      for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t pixel = (sourceWord >> sourceShift) & sourceMask;
        if (mapped) pixel = c.map.mapped(pixel);
        gathered |= (pixel & destPixelMask) << destShift;
        if (k + 1 < count || i + 1 < c.nWords) {
          sourceShift +=
              r.sourceMSB ? -static_cast<std::int32_t>(sourceDepth) : static_cast<std::int32_t>(sourceDepth);
          if (sourceShift < 0 || sourceShift > 31) {
            sourceShift += sourceShift < 0 ? 32 : -32;
            sourceWord = *++source;
          }
        }
        destShift = r.destMSB ? destShift - destDepth : destShift + destDepth;
      }
      const std::uint32_t mask = i == 0 ? c.mask1 : i == c.nWords - 1 ? c.mask2 : allOnes;
      rule.destMask = mask;
      if (mask == allOnes)
        *word = combine<Rule>(rule, gathered & h, *word);
      else
        *word = (*word & ~mask) | (combine<Rule>(rule, gathered & h, *word & mask) & mask);
    }
    c.destIndex = at(word, c.destDelta);
  }
}

// The dedicated loops of rules 34 and 41 from a 32-bit source. They ignore the halftone.
template <int Rule>
void blendLoop32(Copy& c) {
  const CopyBitsRequest& r = c.r;
  const auto depth = static_cast<std::uint32_t>(r.destDepth);
  const std::uint32_t ppw = 32 / depth, pixel = maskTable[depth];
  std::uint32_t m = (r.dx & 1) == (r.dy & 1) ? 0x1F1F1F1F : 0;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
    const std::uint32_t* source = at(r.sourceBits, std::int64_t{r.sy + row} * r.sourcePitch) + r.sx;
    const std::int32_t y = r.dy + row;
    std::uint32_t* destRow = at(r.destBits, std::int64_t{y} * r.destPitch);
    m ^= 0x1F1F1F1F;
    for (std::int32_t col = 0; col < r.bbW; ++col, m ^= 0x1F1F1F1F) {
      const std::uint32_t s = source[col];
      const auto x = static_cast<std::uint32_t>(r.dx + col);
      std::uint32_t& word = destRow[x / ppw];
      const std::uint32_t index = x % ppw;
      const std::uint32_t shift = r.destMSB ? 32 - depth * (index + 1) : depth * index;
      const std::uint32_t d = depth == 32 ? word : (word >> shift) & pixel;
      const std::uint32_t cell = ditherMatrix4x4[(static_cast<std::uint32_t>(y) & 3) * 4 +
                                                 (static_cast<std::uint32_t>(r.sx + col) & 3)];
      std::uint32_t result;
      if constexpr (Rule == 34) {
        const std::uint32_t alpha = s >> 24;
        if (depth == 32) {
          if (alpha == 0) continue;
          result = alpha == 255 ? s : alphaBlendScaled(s, d);
        } else if (depth == 16) {
          if (alpha == 0) continue;
          result = ditherTo16(alpha == 255 ? s : alphaBlendScaled(s, expand16To32(d)), cell);
        } else {
          const std::uint32_t v = s | m;
          if ((v >> 24) <= 31) continue;
          result = c.map.mapped((v >> 24) >= 224 ? v : alphaBlendScaled(v, defaultPalette8[d]));
        }
      } else {
        if ((s & 0xFFFFFF) == 0) continue;
        if (depth == 32) {
          result = rgbComponentAlpha32(c.rule, s, d);
        } else if (depth == 16) {
          result = ditherTo16(rgbComponentAlpha32(c.rule, s, expand16To32(d)), cell);
        } else {
          const std::uint32_t v = s | m;
          const std::uint32_t brightness = (((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF)) / 3;
          if (brightness <= 31) continue;
          result = c.map.mapped(
              rgbComponentAlpha32(c.rule, brightness >= 225 ? 0xFFFFFFFF : v, defaultPalette8[d]));
        }
      }
      word = depth == 32 ? result : (word & ~(pixel << shift)) | (result & pixel) << shift;
    }
  }
}

struct Loops {
  void (*noSource)(Copy&);
  void (*words)(Copy&);
  void (*pixMap)(Copy&);
};

template <std::size_t... rules>
constexpr std::array<Loops, sizeof...(rules)> makeLoops(std::index_sequence<rules...>) {
  return {Loops{noSourceLoop<int{rules}>, wordLoop<int{rules}>, pixMapLoop<int{rules}>}...};
}

constexpr std::array loops = makeLoops(std::make_index_sequence<ruleCount>{});

}  // namespace

namespace {

void prepare(Copy& c) {
  const CopyBitsRequest& r = c.r;
  c.map.flags = r.cmFlags;
  if (r.cmShiftTable) std::copy_n(r.cmShiftTable, 4, c.map.shifts.begin());
  if (r.cmMaskTable) std::copy_n(r.cmMaskTable, 4, c.map.masks.begin());
  c.map.table = r.cmLookupTable;
  c.map.tableMask = r.cmMask;
  c.map.bitsPerColor = bitsPerColorOfTable(r.cmMask + 1);
  c.rule.destDepth = static_cast<std::uint32_t>(r.destDepth);
  c.rule.destPPW = 32 / c.rule.destDepth;
  c.rule.colourMap = &c.map;
  if (r.combinationRule == 30 || r.combinationRule == 31) c.rule.sourceAlpha = r.ruleWord0;
  if (r.combinationRule == 41) {
    c.rule.componentColor = r.ruleWord0;
    c.rule.componentAlpha = r.ruleWord1;
    c.rule.gammaTable = r.gammaTable;
    c.rule.ungammaTable = r.ungammaTable;
  }
}

}  // namespace

namespace {

// An edge of the quadrilateral, stepped once per destination row. Its arithmetic wraps at 32 bits.
struct Edge {
  std::uint32_t x, y;
  std::int32_t dx, dy;

  Edge(const std::int32_t (&from)[2], const std::int32_t (&to)[2], std::int32_t steps)
      : dx{deltaFrom(from[0], to[0], steps)}, dy{deltaFrom(from[1], to[1], steps)} {
    x = startOf(from[0], to[0], dx, steps);
    y = startOf(from[1], to[1], dy, steps);
  }
  static std::uint32_t startOf(std::int32_t from, std::int32_t to, std::int32_t step, std::int32_t steps) {
    return step >= 0 ? static_cast<std::uint32_t>(from)
                     : static_cast<std::uint32_t>(to) -
                           static_cast<std::uint32_t>(steps) * static_cast<std::uint32_t>(step);
  }
  void advance(std::uint32_t rows = 1) {
    x += rows * static_cast<std::uint32_t>(dx);
    y += rows * static_cast<std::uint32_t>(dy);
  }
};

struct WarpSampler {
  const WarpRequest& w;
  const ColourMap& map;
  std::uint32_t depth, alignShift, alignMask, mask;
  std::array<std::uint32_t, 32> bitShift{};

  WarpSampler(const WarpRequest& w, const ColourMap& map) : w{w}, map{map} {
    depth = static_cast<std::uint32_t>(w.copy.sourceDepth);
    alignShift = 5 - static_cast<std::uint32_t>(std::countr_zero(depth));
    alignMask = 32 / depth - 1;
    mask = maskTable[depth];
    for (std::uint32_t i = 0; i <= alignMask; ++i)
      bitShift[i] = w.copy.sourceMSB ? 32 - (i + 1) * depth : i * depth;
  }

  // The raw pixel under a point, or none outside the source.
  bool at(std::uint32_t x, std::uint32_t y, std::uint32_t& pixel) const {
    const auto sx = static_cast<std::int32_t>(x), sy = static_cast<std::int32_t>(y);
    if (sx < 0 || sy < 0) return false;
    const std::uint32_t px = x >> 14, py = y >> 14;
    if (px >= static_cast<std::uint32_t>(w.sourceWidth) || py >= static_cast<std::uint32_t>(w.sourceHeight))
      return false;
    const std::uint32_t word =
        *at32(w.copy.sourceBits, std::int64_t{py} * w.copy.sourcePitch + (px >> alignShift) * 4);
    pixel = (word >> bitShift[px & alignMask]) & mask;
    return true;
  }
  static const std::uint32_t* at32(const std::uint32_t* base, std::int64_t bytes) {
    return reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(base) + bytes);
  }

  std::uint32_t colourOf(std::uint32_t pixel) const {
    if (depth < 16) return w.sourceMap[pixel];
    if (depth == 16) return ((pixel >> 10) & 0x1F) << 19 | ((pixel >> 5) & 0x1F) << 11 | (pixel & 0x1F) << 3;
    return pixel;
  }

  std::uint32_t sample(std::uint32_t x, std::uint32_t y, std::int32_t xDelta, std::int32_t yDelta,
                       const Edge& left) const {
    const std::int32_t n = w.smoothing;
    if (n <= 1) {
      std::uint32_t pixel = 0;
      at(x, y, pixel);
      return map.mapped(pixel);
    }
    const auto xdh = static_cast<std::uint32_t>(xDelta / n), ydh = static_cast<std::uint32_t>(yDelta / n);
    const auto xdv = static_cast<std::uint32_t>(left.dx / n), ydv = static_cast<std::uint32_t>(left.dy / n);
    const bool paint = w.copy.combinationRule == 25;
    std::uint64_t sums[4]{};
    std::uint32_t taken = 0;
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t k = 0; k < n; ++k) {
        const auto ui = static_cast<std::uint32_t>(i), uk = static_cast<std::uint32_t>(k);
        std::uint32_t pixel = 0;
        const bool inside = at(x + ui * xdh + uk * xdv, y + ui * ydh + uk * ydv, pixel);
        if (paint && (!inside || pixel == 0)) continue;
        const std::uint32_t colour = colourOf(pixel);
        for (std::uint32_t c = 0; c < 4; ++c) sums[c] += (colour >> (8 * c)) & 0xFF;
        ++taken;
      }
    if (taken == 0 || (paint && taken < static_cast<std::uint32_t>(n * n / 2))) return 0;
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
  const std::int32_t steps = std::max(1, request.height - 1), across = std::max(1, request.width - 1);
  Edge left{request.corners[0], request.corners[1], steps},
      right{request.corners[3], request.corners[2], steps};
  if (request.destY < r.dy) {
    left.advance(static_cast<std::uint32_t>(r.dy - request.destY));
    right.advance(static_cast<std::uint32_t>(r.dy - request.destY));
  }
  const WarpSampler sampler{request, c.map};
  const RuleFunction rule = opTable[static_cast<std::size_t>(r.combinationRule)];
  const auto destDepth = static_cast<std::uint32_t>(r.destDepth), ppw = c.ppw;
  const std::uint32_t destPixelMask = maskTable[destDepth];
  const auto dx = static_cast<std::uint32_t>(r.dx), bbW = static_cast<std::uint32_t>(r.bbW);
  const std::uint32_t startBits = c.nWords == 1 ? bbW : ppw - dx % ppw, endBits = (dx + bbW - 1) % ppw + 1;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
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
      std::uint32_t destShift = i == 0 ? (dx % ppw) * destDepth : 0;
      if (r.destMSB) destShift = 32 - destDepth - destShift;
      std::uint32_t gathered = 0;
      for (std::uint32_t k = 0; k < count; ++k) {
        gathered |= (sampler.sample(x, y, xDelta, yDelta, left) & destPixelMask) << destShift;
        x += static_cast<std::uint32_t>(xDelta);
        y += static_cast<std::uint32_t>(yDelta);
        destShift = r.destMSB ? destShift - destDepth : destShift + destDepth;
      }
      const std::uint32_t mask = i == 0 ? c.mask1 : i == c.nWords - 1 ? c.mask2 : allOnes;
      c.rule.destMask = mask;
      if (mask == allOnes)
        *word = rule(c.rule, gathered & h, *word);
      else
        *word = (*word & ~mask) | (rule(c.rule, gathered & h, *word & mask) & mask);
    }
    c.destIndex = at(word, c.destDelta);
    left.advance();
    right.advance();
  }
}

CopyOutcome copyLoopPixMap(const CopyBitsRequest& request) {
  Copy c{request, {}, {}};
  if (c.r.bbW <= 0 || c.r.bbH <= 0) return {};
  prepare(c);
  c.masksAndPointers();
  loops[static_cast<std::size_t>(c.r.combinationRule)].pixMap(c);
  return {c.rule.bitCount};
}

CopyOutcome copyBitsFallback(const CopyBitsRequest& request, std::uint32_t) {
  Copy c{request, {}, {}};
  const CopyBitsRequest& r = c.r;
  if (r.bbW <= 0 || r.bbH <= 0) return {};
  prepare(c);
  if (!r.noSource && (r.combinationRule == 34 || r.combinationRule == 41) && r.sourceDepth == 32 &&
      !r.sameForm) {
    const bool dedicated = r.destDepth == 32 || r.destDepth == 16 ||
                           (r.destDepth == 8 && (r.combinationRule == 41 || (r.cmFlags & cmPresentFlag)));
    if (dedicated) {
      (r.combinationRule == 34 ? blendLoop32<34> : blendLoop32<41>)(c);
      return {};
    }
  }
  c.masksAndPointers();
  const Loops& loop = loops[static_cast<std::size_t>(r.combinationRule)];
  if (r.noSource) {
    loop.noSource(c);
  } else if (r.sourceDepth != r.destDepth || r.cmFlags != 0 || r.sourceMSB != r.destMSB) {
    loop.pixMap(c);
  } else {
    c.chooseDirection();
    loop.words(c);
  }
  return {c.rule.bitCount};
}

}  // namespace jexlet::bitblt
