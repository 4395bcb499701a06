/*
 * Computes two constant tables: the default colours of 8-bit pixels, filled in by a constexpr
 * function, and an array of function pointers that holds combine<r> at index r, so that a rule
 * known only at run time is reached by one indexed call.
 */
#include "plugins/BitBltPlugin/pixel_rules.h"

#include <utility>

namespace jexlet::bitblt {
namespace {

// The multiplication repeats the level in three bytes: 0x20 gives 0xFF202020.
constexpr std::uint32_t grey(std::uint32_t level) { return 0xFF000000 + level * 0x10101; }

// Transparent, black, white and a few pure colours; two ramps of greys; then a 6 by 6 by 6 cube.
constexpr std::array<std::uint32_t, 256> makePalette() {
  std::array<std::uint32_t, 256> palette{0,          0xFF000001, 0xFFFFFFFF, 0xFF808080, 0xFFFF0000,
                                         0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
  constexpr std::uint32_t greys[] = {0x20, 0x40, 0x60, 0x9F, 0xBF, 0xDF, 0x08, 0x10, 0x18, 0x28,
                                     0x30, 0x38, 0x48, 0x50, 0x58, 0x68, 0x70, 0x78, 0x87, 0x8F,
                                     0x97, 0xA7, 0xAF, 0xB7, 0xC7, 0xCF, 0xD7, 0xE7, 0xEF, 0xF7};
  // Fills entries 10 to 39, so the 30 greys end just before the colour cube.
  for (std::size_t i = 0; i < std::size(greys); ++i) palette[10 + i] = grey(greys[i]);
  constexpr std::uint32_t levels[] = {0x00, 0x33, 0x66, 0x99, 0xCC, 0xFF};
  // Green varies fastest, then blue, then red; the 216 entries from 40 end exactly at 255.
  for (std::uint32_t r = 0; r < 6; ++r)
    for (std::uint32_t b = 0; b < 6; ++b)
      for (std::uint32_t g = 0; g < 6; ++g)
        palette[40 + 36 * r + 6 * b + g] = 0xFF000000 | levels[r] << 16 | levels[g] << 8 | levels[b];
  palette[40] = 0xFF000001;
  return palette;
}

template <std::size_t... rules>
constexpr std::array<RuleFunction, sizeof...(rules)> makeOpTable(std::index_sequence<rules...>) {
  return {combine<int{rules}>...};
}

}  // namespace

const std::array<std::uint32_t, 256> defaultPalette8 = makePalette();
const std::array<RuleFunction, ruleCount> opTable = makeOpTable(std::make_index_sequence<ruleCount>{});

}  // namespace jexlet::bitblt
