#include "plugins/StarJexletPlugin/cells.h"

#include <algorithm>

namespace jexlet::cells {

void mapCells(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination,
              std::uint32_t width, std::uint32_t height, std::uint32_t patchSize, std::uint32_t rgbFlags,
              std::int32_t shift) {
  const std::uint32_t rgbMult =
      (rgbFlags & 4 ? 0x10000 : 0) + (rgbFlags & 2 ? 0x100 : 0) + (rgbFlags & 1 ? 1 : 0);
  std::size_t next = 0;
  for (std::uint32_t y = 0; y < height / patchSize; ++y) {
    for (std::uint32_t x = 0; x < width / patchSize; ++x) {
      std::uint32_t value = source[next++];
      if (shift < -31 || shift > 31)
        value = 0;
      else
        value = shift < 0 ? value >> -shift : value << shift;
      const std::int32_t level = static_cast<std::int32_t>(value);
      const std::uint32_t pixel = level > 255 ? 255 * rgbMult : level > 0 ? level * rgbMult : 1;
      for (std::uint32_t row = 0; row < patchSize; ++row)
        std::fill_n(destination.begin() + (std::size_t{y * patchSize + row} * width + x * patchSize),
                    patchSize, pixel);
    }
  }
}

void diffuse(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, std::uint32_t width,
             std::uint32_t height, std::int32_t delta) {
  const std::int64_t area = (2 * std::int64_t{delta} + 1) * (2 * std::int64_t{delta} + 1);
  const std::int64_t w = width, h = height;
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      std::int64_t sum = 0;
      for (std::int64_t row = std::max<std::int64_t>(0, y - delta); row <= std::min(h - 1, y + delta); ++row)
        for (std::int64_t column = std::max<std::int64_t>(0, x - delta); column <= std::min(w - 1, x + delta);
             ++column)
          sum += static_cast<std::int32_t>(source[row * w + column]);
      destination[y * w + x] = static_cast<std::uint32_t>(static_cast<std::int32_t>(sum / area));
    }
  }
}

void evaporate(std::span<std::uint32_t> cells, std::int32_t rate) {
  for (std::uint32_t& cell : cells) cell = (cell * static_cast<std::uint32_t>(rate)) >> 10;
}

}  // namespace jexlet::cells
