// The copy loops. The word loop moves whole words with shifts when the two sides share a pixel
// format; the pixel-map loop converts pixel by pixel; the no-source loop paints. Each is instantiated
// per combination rule, so the rule is inlined into the inner loop.

#include <algorithm>
#include <utility>
#include <vector>

#include "plugins/BitBltPlugin/copy_state.h"

namespace jexlet::bitblt {
namespace {

// x shifted left by n, or logically right by -n.
constexpr std::uint32_t shifted(std::uint32_t x, std::int32_t n) {
  return n >= 0 ? (n >= 32 ? 0 : x << n) : (n <= -32 ? 0 : x >> -n);
}

// Paints each row with its halftone word in place of a source. The edge words are merged under
// mask1 and mask2, so pixels outside the rectangle keep their value. A row of one word uses mask1
// alone, which masksAndPointers has already cut at both ends.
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

// Builds each destination word from two neighbouring source words, shifted by the difference in
// pixel offset. Rows and words follow vDir and hDir, and sx, sy, dx and dy name the corner where
// the copy starts.
template <int Rule>
void wordLoop(Copy& c) {
  const CopyBitsRequest& r = c.r;
  RuleContext& rule = c.rule;
  const auto depth = static_cast<std::int32_t>(r.sourceDepth);
  const auto ppw = static_cast<std::int32_t>(c.ppw), m = ppw - 1;
  const std::int32_t sxLow = r.sx & m, dxLow = r.dx & m, hDir = c.hDir;
  // Going right, one source word is fetched ahead when the pixels of the first destination word
  // reach the last pixel of the first source word; going left, when they run past its first pixel.
  const bool preload =
      hDir == 1 ? sxLow + std::min(r.bbW, ppw - dxLow) > m : sxLow - std::min(dxLow + 1, r.bbW) < -1;
  // With 8-bit MSB pixels, sxLow 3 and dxLow 0, skew is 24 and preload makes it -8; unskew is then
  // 24 and skewMask 0xFFFFFF00. The low byte of the previous word moves to the top and the upper
  // three bytes of the new word move down behind it.
  std::int32_t skew = (r.sourceMSB ? sxLow - dxLow : dxLow - sxLow) * depth;
  if (preload) skew += skew < 0 ? 32 : -32;
  std::int32_t unskew;
  std::uint32_t skewMask, notSkewMask;
  // Equal offsets with a preload give -32. Each destination word is then the previous source word
  // unshifted, and a shift of the masks by 32, which C++ leaves undefined, is avoided.
  if (skew == -32) {
    skew = unskew = 0;
    skewMask = 0;
    notSkewMask = allOnes;
  } else {
    unskew = skew < 0 ? skew + 32 : skew > 0 ? skew - 32 : 0;
    skewMask = skew < 0 ? allOnes << -skew : allOnes >> skew;
    notSkewMask = ~skewMask;
  }
  // The loop reads a word on either side of each source row's pixels, as the carries of rules 18
  // and 19 expect. Those words are read where they lie in the row's own words, which are in the
  // source's bits; but the row that comes last in memory is read only up to its last pixel, since
  // the bits may end there. Any other word reads as 0.
  const std::int64_t pitch = r.sourcePitch, rowBytes = pitch < 0 ? -pitch : pitch;
  const std::int64_t lastRow = r.sy + std::int64_t{r.bbH - 1} * c.vDir;
  const std::int64_t lastInMemory =
      pitch < 0 ? std::min<std::int64_t>(r.sy, lastRow) : std::max<std::int64_t>(r.sy, lastRow);
  const std::int32_t rightmostX = hDir == 1 ? r.sx + r.bbW - 1 : r.sx;
  const std::int64_t step = 4 * hDir;
  for (std::int32_t row = 0; row < r.bbH; ++row) {
    const std::int32_t y = r.dy + row * c.vDir;
    const std::uint32_t h = c.halftone(y);
    const std::int64_t sourceRow = r.sy + std::int64_t{row} * c.vDir;
    std::uint32_t* const rowBase = at(r.sourceBits, sourceRow * pitch);
    const std::int64_t readableTo = sourceRow == lastInMemory ? (rightmostX / ppw + 1) * 4 : rowBytes;
    std::int64_t offset = (r.sx / ppw) * 4;
    auto fetch = [&] {
      const std::uint32_t word = offset >= 0 && offset + 4 <= readableTo ? *at(rowBase, offset) : 0;
      offset += step;
      return word;
    };
    // Without a preload the missing neighbour counts as 0; mask1 hides the pixels that would have
    // come from it.
    std::uint32_t prevWord = preload ? fetch() & notSkewMask : 0;
    std::uint32_t* word = c.destIndex;
    // One call per destination word is required, since each call advances the source and keeps the
    // word for the next shift.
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
    // Only the words that hold the row's pixels are saved, and all rows before the first store.
    // With 8-bit pixels, sx 5 and bbW 6, first is 1 and words is 2; sx then becomes 1 within the
    // snapshot.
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
  // masksAndPointers must have set ppw and nWords. For 8-bit pixels with dx 6 and bbW 7, startBits
  // is 2 and endBits 1, with one full word of 4 pixels between them.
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
        // Masking keeps a mapped value wider than the destination pixel from spilling into its
        // neighbours.
        gathered |= (pixel & destPixelMask) << destShift;
        // The source does not advance after the last pixel of a row, because the next word may lie
        // beyond the source bits.
        if (k + 1 < count || i + 1 < c.nWords) {
          sourceShift +=
              r.sourceMSB ? -static_cast<std::int32_t>(sourceDepth) : static_cast<std::int32_t>(sourceDepth);
          // Leaving the range 0 to 31 means the word is used up: with 8-bit MSB pixels the shift
          // goes from 0 to -8, becomes 24, and the next word is loaded.
          if (sourceShift < 0 || sourceShift > 31) {
            sourceShift += sourceShift < 0 ? 32 : -32;
            sourceWord = *++source;
          }
        }
        destShift = r.destMSB ? destShift - destDepth : destShift + destDepth;
      }
      const std::uint32_t mask = i == 0 ? c.mask1 : i == c.nWords - 1 ? c.mask2 : allOnes;
      rule.destMask = mask;
      // At an edge word the rule sees only the destination bits under the mask, the others reading
      // as 0, and the merge puts the old ones back.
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
  // Pixels are addressed from destBits directly, so prepare must have run but masksAndPointers
  // need not. Source pixels that count as transparent are skipped and leave the destination as it
  // is.
  const CopyBitsRequest& r = c.r;
  const auto depth = static_cast<std::uint32_t>(r.destDepth);
  const std::uint32_t ppw = 32 / depth, pixel = maskTable[depth];
  // Used for 8-bit destinations only: m alternates between 0 and 0x1F in each byte along a row. It
  // is toggled in the loop header, so skipped pixels count too.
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
          // A zero alpha raised by m is 31, so this bound keeps transparent pixels out in both
          // phases of m. From 224 on the pixel is mapped without blending.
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
          // The mean of the components takes the part that alpha has in rule 34; from 225 on the
          // source is taken as full white.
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

// Indexed by combination rule, so a rule must be below ruleCount before it comes here;
// loadBitBltFromwarping refuses others.
constexpr std::array loops = makeLoops(std::make_index_sequence<ruleCount>{});

}  // namespace

// Must run before any loop. A null shift or mask table leaves the zeros the map started with.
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
  // The rule keeps a pointer to this copy's own map, so c must stay where it is from here on.
  c.rule.colourMap = &c.map;
  if (r.combinationRule == 30 || r.combinationRule == 31) c.rule.sourceAlpha = r.ruleWord0;
  if (r.combinationRule == 41) {
    c.rule.componentColor = r.ruleWord0;
    c.rule.componentAlpha = r.ruleWord1;
    c.rule.gammaTable = r.gammaTable;
    c.rule.ungammaTable = r.ungammaTable;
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
    // Rule 34 needs a present map for an 8-bit destination, whose blended colour has to become an
    // index again; without one the request falls through to the general loops.
    const bool dedicated = r.destDepth == 32 || r.destDepth == 16 ||
                           (r.destDepth == 8 && (r.combinationRule == 41 || (r.cmFlags & cmPresentFlag)));
    if (dedicated) {
      (r.combinationRule == 34 ? blendLoop32<34> : blendLoop32<41>)(c);
      return {};
    }
  }
  // masksAndPointers comes first because chooseDirection swaps the masks and moves the pointer it
  // has set.
  c.masksAndPointers();
  const Loops& loop = loops[static_cast<std::size_t>(r.combinationRule)];
  if (r.noSource) {
    loop.noSource(c);
  } else if (r.sourceDepth != r.destDepth || r.cmFlags != 0 || r.sourceMSB != r.destMSB) {
    loop.pixMap(c);
  } else {
    // Only the word loop can run backwards; the pixel-map loop deals with overlap by its snapshot.
    c.chooseDirection();
    loop.words(c);
  }
  return {c.rule.bitCount};
}

}  // namespace jexlet::bitblt
