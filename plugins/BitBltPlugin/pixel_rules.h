// The combination rules: each takes a source word and a destination word and answers the new
// destination word. A rule works on the whole word, per pixel, or per colour component (three 5-bit
// components in each half at depth 16, four bytes at depth 32, whole pixels below 16 bits).
//
// 0 is the transparent pixel value, so a blend that would store 0 at 16 bits stores 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "plugins/BitBltPlugin/colour_map.h"

namespace jexlet::bitblt {

inline constexpr std::int32_t ruleCount = 42;  // 0 to 41; 16 and 17 are refused

// What a rule may read and the tallies it keeps.
struct RuleContext {
  // Must be a power of two from 1 to 32: the loops over a word advance by it, so 0 would never
  // end.
  std::uint32_t destDepth = 32;
  std::uint32_t destPPW = 1;
  std::uint32_t destMask = 0xFFFFFFFF;  // the pixels of the word being written
  const ColourMap* colourMap = nullptr;
  // The weight of the source in rules 30 and 31, from 0 to 255. constantAlpha subtracts it from
  // 255 in unsigned arithmetic, so a larger value would wrap.
  std::uint32_t sourceAlpha = 0;
  // The colour painted by rule 41, with red in bits 16 to 23; the top byte is not read.
  std::uint32_t componentColor = 0xFFFFFF;
  std::uint32_t componentAlpha = 255;
  const std::uint8_t* gammaTable = nullptr;    // 256 entries, or null
  const std::uint8_t* ungammaTable = nullptr;  // 256 entries, or null
  // Rules 22 and 32 add to this word after word. Nothing in the rules resets it, so the total
  // spans as many words as share the context.
  std::uint64_t bitCount = 0;
};

// 32-bit colour stored at 16 bits is dithered in a 4 by 4 cell pattern.
inline constexpr std::array<std::uint8_t, 16> ditherMatrix4x4{0, 8,  2, 10, 12, 4, 14, 6,
                                                              3, 11, 1, 9,  15, 7, 13, 5};
// Indexed by the three bits that a component loses. Out of 16 cells, an entry says how many round
// up: 0 for none, 16 for all of them.
inline constexpr std::array<std::uint8_t, 8> ditherThresholds16{0, 2, 4, 6, 8, 12, 14, 16};

// One level lower, as dither8 may add 1 again; this keeps the largest result at 31, within its 5
// bits.
constexpr std::uint32_t ditherValue16(std::uint32_t index) { return index == 0 ? 0 : index - 1; }

// An 8-bit component brought to 5 bits in dither cell t.
constexpr std::uint32_t dither8(std::uint32_t t, std::uint32_t v) {
  // For v = 100 the level is 12 and the remainder 4, so the base is 11 and the threshold 8: cells
  // 0 to 7 give 12, cells 8 to 15 give 11. For v = 255 the base is 30 and the threshold 16, so
  // every cell gives 31.
  return ditherValue16(v >> 3) + (t < ditherThresholds16[v & 7] ? 1 : 0);
}

// The cell is a value from 0 to 15, as held in ditherMatrix4x4. All three components use the same
// one, so a grey stays grey.
constexpr std::uint32_t ditherTo16(std::uint32_t colour, std::uint32_t cell) {
  const std::uint32_t pixel = dither8(cell, (colour >> 16) & 0xFF) << 10 |
                              dither8(cell, (colour >> 8) & 0xFF) << 5 | dither8(cell, colour & 0xFF);
  return pixel == 0 ? 1 : pixel;
}

// A 16-bit pixel as an opaque 32-bit colour.
constexpr std::uint32_t expand16To32(std::uint32_t pixel) {
  // The low three bits of each component stay 0, so 0x1F becomes 0xF8 and not 0xFF. Bit 15 of the
  // pixel is dropped.
  return 0xFF000000 | ((pixel >> 10) & 0x1F) << 19 | ((pixel >> 5) & 0x1F) << 11 | (pixel & 0x1F) << 3;
}

// The colours of 8-bit pixels where no colour map says otherwise.
extern const std::array<std::uint32_t, 256> defaultPalette8;

namespace detail {

// Calls operation(source pixel, destination pixel, pixel mask) for each pixel of the word. Below
// 32 bits each result is cut to the pixel's width, so an operation that yields too many bits
// cannot disturb the neighbouring pixel.
template <class Operation>
constexpr std::uint32_t perPixel(std::uint32_t depth, std::uint32_t s, std::uint32_t d, Operation operation) {
  if (depth == 32) return operation(s, d, 0xFFFFFFFFu);
  const std::uint32_t mask = maskTable[depth];
  std::uint32_t result = 0;
  for (std::uint32_t shift = 0; shift < 32; shift += depth)
    result |= (operation((s >> shift) & mask, (d >> shift) & mask, mask) & mask) << shift;
  return result;
}

// operation(source component, destination component, component maximum).
template <class Operation>
constexpr std::uint32_t perComponent(std::uint32_t depth, std::uint32_t s, std::uint32_t d,
                                     Operation operation) {
  std::uint32_t result = 0;
  if (depth == 32) {
    for (std::uint32_t shift = 0; shift < 32; shift += 8)
      result |= (operation((s >> shift) & 0xFF, (d >> shift) & 0xFF, 0xFFu) & 0xFF) << shift;
  } else if (depth == 16) {
    // Visits shifts 0, 5 and 10 in the low half and 16, 21 and 26 in the high half. Bit 15 of each
    // half is not visited and comes out as 0.
    for (std::uint32_t half = 0; half < 32; half += 16)
      for (std::uint32_t shift = half; shift < half + 15; shift += 5)
        result |= (operation((s >> shift) & 0x1F, (d >> shift) & 0x1F, 0x1Fu) & 0x1F) << shift;
  } else {
    // Below 16 bits a pixel is an index or a grey level with no components, so it is handled whole
    // and its mask serves as the maximum.
    return perPixel(depth, s, d, operation);
  }
  return result;
}

// Division by 255 rounded up: 0 stays 0, 1 gives 1, and 255 * 255 gives exactly 255, so a weighted
// mean of two bytes still fits in a byte.
constexpr std::uint32_t divide255Up(std::uint32_t x) { return (x + 254) / 255; }

constexpr std::uint32_t alphaBlend(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  // Both shortcuts give what the full formula would give, since rounding up leaves exact multiples
  // of 255 alone.
  if (a == 0) return d;
  if (a == 255) return s;
  const std::uint32_t u = 255 - a;
  // The source's alpha counts as a component of 255, which makes the result a + da * (255 - a) /
  // 255. For s = 0x80FF0000 over d = 0xFF0000FF, a is 128 and u is 127, and the result is
  // 0xFF80007F.
  std::uint32_t result = divide255Up(255 * a + (d >> 24) * u) << 24;
  for (std::uint32_t shift = 0; shift < 24; shift += 8)
    result |= divide255Up(((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * u) << shift;
  return result;
}

}  // namespace detail

// The premultiplied blend of rules 34 to 36.
constexpr std::uint32_t alphaBlendScaled(std::uint32_t s, std::uint32_t d) {
  // The source is added unscaled, as its components already carry their alpha. The division is by
  // 256, so even s = 0 turns a destination component of 255 into 254. The clamp keeps a source
  // component larger than its alpha from carrying into the next byte.
  const std::uint32_t u = 255 - (s >> 24);
  std::uint32_t result = 0;
  for (std::uint32_t shift = 0; shift < 32; shift += 8)
    result |= std::min(255u, ((s >> shift) & 0xFF) + ((d >> shift) & 0xFF) * u / 256) << shift;
  return result;
}

// Component alpha of one 32-bit pixel: the source holds a coverage per component.
constexpr std::uint32_t rgbComponentAlpha32(const RuleContext& context, std::uint32_t s, std::uint32_t d) {
  const std::uint32_t opacity = context.componentAlpha & 0xFF;
  // Scales all four coverages, alpha included. An opacity of 255 skips this, because the division
  // by 256 would turn a full coverage of 255 into 254.
  if (opacity != 255) {
    std::uint32_t scaled = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8)
      scaled |= (((s >> shift) & 0xFF) * opacity / 256) << shift;
    s = scaled;
  }
  std::uint32_t result = 0;
  for (std::uint32_t shift = 0; shift < 24; shift += 8) {
    const std::uint32_t coverage = (s >> shift) & 0xFF;
    std::uint32_t dc = (d >> shift) & 0xFF;
    std::uint32_t kc = (context.componentColor >> shift) & 0xFF;
    // The destination and the painted colour both go through the ungamma table before they are
    // mixed, and the mix goes through the gamma table after. Either table may be missing without
    // affecting the use of the other.
    if (context.ungammaTable) {
      dc = context.ungammaTable[dc];
      kc = context.ungammaTable[kc];
    }
    // With coverage 128, dc = 200 and kc = 100 this is 99 + 50 = 149. Each product is rounded down
    // on its own.
    std::uint32_t v = std::min(255u, (255 - coverage) * dc / 256 + kc * coverage / 256);
    if (context.gammaTable) v = context.gammaTable[v];
    result |= v << shift;
  }
  // Alpha takes no part in the gamma correction and no colour is mixed in: the source's own alpha
  // is added to what remains of the destination's.
  const std::uint32_t sa = s >> 24;
  return result | std::min(255u, (d >> 24) * (255 - sa) / 256 + sa) << 24;
}

namespace detail {

// The map entry under which a pixel is counted. From 16 bits up, its components are first brought
// to the map's bitsPerColor and packed with red highest; masking with tableMask keeps the index
// within the table.
inline std::uint32_t tallyIndex(const ColourMap& map, std::uint32_t depth, std::uint32_t pixel) {
  if (depth < 16) return pixel & map.tableMask;
  const std::uint32_t w = depth == 16 ? 5 : 8;
  const std::uint32_t b = map.bitsPerColor;
  // The widths agree, so the pixel is already packed; the mask only removes bit 15 or the alpha
  // byte.
  if (b == w) return pixel & (depth == 16 ? 0x7FFFu : 0xFFFFFFu) & map.tableMask;
  const std::uint32_t mask = maskTable[w];
  const std::uint32_t r = (pixel >> (2 * w)) & mask, g = (pixel >> w) & mask, bl = pixel & mask;
  std::uint32_t packed;
  // At depth 16 with 4 bits per colour, pure red 0x7C00 has r = 31, which becomes 15 and is packed
  // as 0xF00.
  if (b < w) {
    const std::uint32_t down = w - b;
    packed = ((r >> down) << (2 * b) | (g >> down) << b | (bl >> down)) & map.tableMask;
    // A dark pixel that loses all its bits is counted under 1, so that entry 0 is kept apart from
    // colours that are not 0.
    if (packed == 0 && pixel != 0) packed = map.tableMask & 1;
  } else {
    const std::uint32_t up = b - w;
    packed = ((r << up) << (2 * b) | (g << up) << b | (bl << up)) & map.tableMask;
  }
  return packed;
}

// Counts the pixels of d in the colour map, which here is written to and not used for translation.
// It does nothing unless the map is both present and indexed.
inline void tallyIntoMap(RuleContext& context, std::uint32_t d, bool inMaskOnly) {
  const ColourMap* map = context.colourMap;
  if (map == nullptr || (map->flags & (cmPresentFlag | cmIndexedFlag)) != (cmPresentFlag | cmIndexedFlag))
    return;
  const std::uint32_t depth = context.destDepth, mask = maskTable[depth];
  for (std::uint32_t shift = 0; shift < 32; shift += depth)
    if (!inMaskOnly || (context.destMask & (mask << shift)) != 0)
      ++map->table[tallyIndex(*map, depth, (d >> shift) & mask)];
}

// The sum of the absolute differences of red, green and blue. At depth 16, white 0x7FFF against 0
// gives 3 * 31 = 93. Bit 15 or the alpha byte does not count.
constexpr std::uint32_t rgbDistance(std::uint32_t depth, std::uint32_t s, std::uint32_t d) {
  const std::uint32_t width = depth == 16 ? 5 : 8, mask = maskTable[width];
  std::uint32_t sum = 0;
  for (std::uint32_t shift = 0; shift < 3 * width; shift += width)
    sum += static_cast<std::uint32_t>(
        std::abs(static_cast<int>((s >> shift) & mask) - static_cast<int>((d >> shift) & mask)));
  return sum;
}

// Mixes s and d by sourceAlpha. With paint set, a source pixel of 0 leaves the destination alone.
// Depths below 16 are returned unchanged, as their pixels have no components to mix.
inline std::uint32_t constantAlpha(const RuleContext& context, std::uint32_t s, std::uint32_t d, bool paint) {
  const std::uint32_t depth = context.destDepth, a = context.sourceAlpha, u = 255 - a;
  if (depth < 16 || (paint && s == 0)) return d;
  if (depth == 32) {
    std::uint32_t result = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8)
      result |= divide255Up(((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * u) << shift;
    return result;
  }
  std::uint32_t result = d;
  // The halves are separate pixels. Starting from d means that a half outside destMask, or one
  // that paint skips, keeps its old value.
  for (std::uint32_t half = 0; half < 32; half += 16) {
    const std::uint32_t sp = (s >> half) & 0xFFFF;
    if ((context.destMask & (0xFFFFu << half)) == 0 || (paint && sp == 0)) continue;
    std::uint32_t pixel = 0;
    // Rounds up as divide255Up does: with a = 128, a source component of 31 over 0 gives 4222 /
    // 255 = 16.
    for (std::uint32_t shift = 0; shift < 15; shift += 5)
      pixel |= ((a * ((sp >> shift) & 0x1F) + u * ((d >> (half + shift)) & 0x1F) + 254) / 255) << shift;
    result = (result & ~(0xFFFFu << half)) | pixel << half;
  }
  return result;
}

// Rule 41 for a whole word. Depth 16 goes through the 32-bit blend half by half, and the other
// depths below 32 leave d unchanged.
inline std::uint32_t componentAlphaWord(const RuleContext& context, std::uint32_t s, std::uint32_t d) {
  if (s == 0) return d;
  if (context.destDepth == 32) return rgbComponentAlpha32(context, s, d);
  if (context.destDepth != 16) return d;
  std::uint32_t result = d;
  for (std::uint32_t half = 0; half < 32; half += 16) {
    const std::uint32_t sp = (s >> half) & 0xFFFF;
    if (sp == 0) continue;
    const std::uint32_t blended =
        rgbComponentAlpha32(context, expand16To32(sp), expand16To32((d >> half) & 0xFFFF));
    std::uint32_t pixel =
        ((blended >> 19) & 0x1F) << 10 | ((blended >> 11) & 0x1F) << 5 | ((blended >> 3) & 0x1F);
    // Both expanded pixels are opaque, so blended has a nonzero alpha even where its colour is
    // black; such a pixel is stored as 1.
    if (pixel == 0 && blended != 0) pixel = 1;
    result = (result & ~(0xFFFFu << half)) | pixel << half;
  }
  return result;
}

}  // namespace detail

// Rule r applied to one word. Rules 16 and 17 act as rule 5.
template <int Rule>
inline std::uint32_t combine(RuleContext& context, std::uint32_t s, std::uint32_t d) {
  using namespace detail;
  const std::uint32_t depth = context.destDepth;
  if constexpr (Rule == 0)
    return 0;
  else if constexpr (Rule == 1)
    return s & d;
  else if constexpr (Rule == 2)
    return s & ~d;
  else if constexpr (Rule == 3)
    return s;
  else if constexpr (Rule == 4)
    return ~s & d;
  else if constexpr (Rule == 5 || Rule == 15 || Rule == 16 || Rule == 17)
    return d;
  else if constexpr (Rule == 6)
    return s ^ d;
  else if constexpr (Rule == 7)
    return s | d;
  else if constexpr (Rule == 8)
    return ~s & ~d;
  else if constexpr (Rule == 9)
    return ~s ^ d;
  else if constexpr (Rule == 10)
    return ~d;
  else if constexpr (Rule == 11)
    return s | ~d;
  else if constexpr (Rule == 12)
    return ~s;
  else if constexpr (Rule == 13)
    return ~s | d;
  else if constexpr (Rule == 14)
    return ~s | ~d;
  else if constexpr (Rule == 18)
    return s + d;
  else if constexpr (Rule == 19)
    return s - d;
  else if constexpr (Rule == 20)
    return perComponent(depth, s, d, [](std::uint32_t a, std::uint32_t b, std::uint32_t max) {
      // Saturates instead of carrying: at depth 16, 20 + 15 is stored as 31.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, max));
    });
  else if constexpr (Rule == 21)
    return perComponent(
        depth, s, d, [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return a > b ? a - b : b - a; });
  else if constexpr (Rule == 22) {
    // Only the tally matters, so the word that perPixel builds is discarded. This rule ignores
    // destMask and compares the whole word; rule 32 is the one that counts pixels inside the mask
    // only.
    if (depth < 16)
      perPixel(depth, s, d, [&](std::uint32_t a, std::uint32_t b, std::uint32_t) {
        return context.bitCount += a != b, 0u;
      });
    else if (depth == 16)
      context.bitCount += rgbDistance(16, s & 0xFFFF, d & 0xFFFF) + rgbDistance(16, s >> 16, d >> 16);
    else
      context.bitCount += rgbDistance(32, s, d);
    return d;
  } else if constexpr (Rule == 23 || Rule == 33) {
    // Rule 23 also counts the pixels outside destMask, with the value that d has there; warpBits
    // passes them as 0 in a partial word.
    tallyIntoMap(context, d, Rule == 33);
    return d;
  } else if constexpr (Rule == 24)
    return alphaBlend(s, d);
  else if constexpr (Rule == 25 || Rule == 26) {
    // Keeps the destination where the source pixel is 0 and clears it elsewhere. Rule 25 then
    // fills the cleared places: at depth 8, s = 0x00120034 over d = 0xAABBCCDD keeps 0xAA00CC00
    // and gives 0xAA12CC34.
    const std::uint32_t kept = perPixel(
        depth, s, d, [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return a == 0 ? b : 0u; });
    if constexpr (Rule == 26)
      return kept;
    else
      return s == 0 ? d : s | kept;
  } else if constexpr (Rule == 27)
    return perComponent(depth, s, d,
                        [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return std::max(a, b); });
  else if constexpr (Rule == 28)
    return perComponent(depth, s, d,
                        [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return std::min(a, b); });
  else if constexpr (Rule == 29)
    return perComponent(depth, ~s, d,
                        [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return std::min(a, b); });
  else if constexpr (Rule == 30 || Rule == 31)
    return constantAlpha(context, s, d, Rule == 31);
  else if constexpr (Rule == 32) {
    const std::uint32_t mask = maskTable[depth];
    for (std::uint32_t shift = 0; shift < 32; shift += depth) {
      if ((context.destMask & (mask << shift)) == 0) continue;
      const std::uint32_t a = (s >> shift) & mask, b = (d >> shift) & mask;
      context.bitCount += depth < 16 ? (a != b) : rgbDistance(depth, a, b);
    }
    return d;
  } else if constexpr (Rule >= 34 && Rule <= 36)
    return alphaBlendScaled(s, d);
  else if constexpr (Rule == 37) {
    // Adding 1 to both factors makes the maximum neutral without a division: at 5 bits, 31 times b
    // is (32 * (b + 1) - 1) >> 5 = b, and 0 times b is 0.
    const std::uint32_t width = depth == 16 ? 5 : depth == 32 ? 8 : depth;
    return perComponent(depth, s, d, [width](std::uint32_t a, std::uint32_t b, std::uint32_t) {
      return static_cast<std::uint32_t>(((std::uint64_t{a} + 1) * (std::uint64_t{b} + 1) - 1) >> width);
    });
  } else if constexpr (Rule == 38) {
    // Reverses the order of the pixels in the destination word; the source is not read. At depth
    // 8, 0x11223344 becomes 0x44332211. A word of one pixel has nothing to reverse.
    if (context.destPPW == 1) return d;
    const std::uint32_t mask = maskTable[depth];
    std::uint32_t result = 0;
    for (std::uint32_t low = 0, high = 32 - depth; low < 32; low += depth, high -= depth)
      result |= ((d >> low) & mask) << high;
    return result;
  } else if constexpr (Rule == 39) {
    // Clears the destination pixels that equal the source pixel and keeps the rest.
    if (depth == 32) return s == d ? 0 : d;
    return perPixel(depth, s, d,
                    [](std::uint32_t a, std::uint32_t b, std::uint32_t) { return a == b ? 0u : b; });
  } else if constexpr (Rule == 40) {
    // Gives a coloured pixel without alpha the alpha of the source: 0x00123456 with a source alpha
    // of 0xFF becomes 0xFF123456. A pixel of 0 stays transparent, and one that has some alpha is
    // left alone.
    if (depth == 32 && d != 0 && (d >> 24) == 0) return d | (s & 0xFF000000);
    return d;
  } else if constexpr (Rule == 41)
    return componentAlphaWord(context, s, d);
  else
    static_assert(Rule < 0, "no such rule");
}

}  // namespace jexlet::bitblt

namespace jexlet::bitblt {

using RuleFunction = std::uint32_t (*)(RuleContext&, std::uint32_t, std::uint32_t);

// combine<r> for each rule r, for callers that choose the rule at run time.
extern const std::array<RuleFunction, ruleCount> opTable;

}  // namespace jexlet::bitblt
