// One scan line of a 24-bit BMP file is a run of blue, green, red byte triples; a 32-bit Form holds
// ARGB words. Pixels read from a file are opaque, and black is stored as 0xFF000001, since 0 is the
// transparent pixel.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::bmp {

// The line holds at least 3 bytes for each word.
inline void readLine(std::span<const std::uint8_t> line, std::span<std::uint32_t> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t colour =
        std::uint32_t{line[3 * i + 2]} << 16 | std::uint32_t{line[3 * i + 1]} << 8 | line[3 * i];
    words[i] = colour == 0 ? 0xFF000001 : colour | 0xFF000000;
  }
}

inline void writeLine(std::span<const std::uint32_t> words, std::span<std::uint8_t> line) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    line[3 * i] = static_cast<std::uint8_t>(words[i]);
    line[3 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    line[3 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
  }
}

}  // namespace jexlet::bmp
