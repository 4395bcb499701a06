/*
 * Builds the shifts and masks that move three packed components from one width to another, keeping
 * the top bits when narrowing. For 8 to 5 bits d is -3, so the masks are 0xF80000, 0xF800 and 0xF8
 * and the shifts -9, -6 and -3.
 */
#include "plugins/BitBltPlugin/colour_map.h"

namespace jexlet::bitblt {

void setupColorMasksFromto(ColourMap& map, std::uint32_t sourceWidth, std::uint32_t targetWidth) {
  if (sourceWidth == targetWidth) return;
  const std::int32_t source = static_cast<std::int32_t>(sourceWidth);
  const std::int32_t d = static_cast<std::int32_t>(targetWidth) - source;
  if (d < 0) {
    const std::uint32_t m = (1u << targetWidth) - 1;
    map.masks = {m << (2 * source - d), m << (source - d), m << -d, 0};
  } else {
    const std::uint32_t m = (1u << sourceWidth) - 1;
    map.masks = {m << (2 * source), m << source, m, 0};
  }
  map.shifts = {3 * d, 2 * d, d, 0};
  map.flags |= cmPresentFlag | cmFixedFlag;
}

void setupColorMasks(ColourMap& map, std::uint32_t sourceDepth, std::uint32_t destDepth) {
  if (sourceDepth <= 8) return;
  const std::uint32_t sourceWidth = sourceDepth == 16 ? 5 : 8;
  // A table's own component width goes before the destination's, since the shifted pixel is the
  // table index.
  std::uint32_t targetWidth = map.bitsPerColor;
  if (targetWidth == 0) {
    if (destDepth <= 8) return;
    targetWidth = destDepth == 16 ? 5 : 8;
  }
  setupColorMasksFromto(map, sourceWidth, targetWidth);
}

}  // namespace jexlet::bitblt
