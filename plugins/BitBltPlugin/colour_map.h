// A colour map turns a source pixel into a destination pixel. Its fixed part moves the colour
// components by shifts under masks (reducing or widening them); its indexed part then looks the
// result up in a table. Both parts are optional.
#pragma once

#include <array>
#include <cstdint>

namespace jexlet::bitblt {

enum ColourMapFlag : std::uint32_t {
  cmPresentFlag = 1,
  cmFixedFlag = 2,
  cmIndexedFlag = 4,
  cmRecordFlag = 8
};

// The pixel mask of a depth, and of a 5- or 8-bit colour component; 0 for any other index.
inline constexpr std::array<std::uint32_t, 33> maskTable = [] {
  std::array<std::uint32_t, 33> table{};
  for (const std::uint32_t bits : {1u, 2u, 4u, 5u, 8u, 16u}) table[bits] = (1u << bits) - 1;
  table[32] = 0xFFFFFFFF;
  return table;
}();

struct ColourMap {
  std::uint32_t flags = 0;
  std::array<std::int32_t, 4> shifts{};
  std::array<std::uint32_t, 4> masks{};
  std::uint32_t* table = nullptr;  // written by the tallying rules
  std::uint32_t tableMask = 0;     // the table's size - 1
  std::uint32_t bitsPerColor = 0;  // 3, 4 or 5 for the tables of 512, 4096 and 32768 entries, else 0

  // Shifts count modulo 32; a positive one moves left.
  std::uint32_t mapped(std::uint32_t pixel) const {
    if (flags & cmFixedFlag) {
      std::uint32_t result = 0;
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t part = pixel & masks[i];
        const std::int32_t shift = shifts[i];
        result |= shift >= 0 ? part << (shift & 31) : part >> (-shift & 31);
      }
      pixel = result == 0 && pixel != 0 ? 1 : result;
    }
    if (flags & cmIndexedFlag) pixel = table[pixel & tableMask];
    return pixel;
  }
};

constexpr std::uint32_t bitsPerColorOfTable(std::uint32_t size) {
  return size == 512 ? 3 : size == 4096 ? 4 : size == 32768 ? 5 : 0;
}

// Derives the fixed part that brings a source of more than 8 bits to the destination's component
// width, or to the table's; does nothing when the widths agree.
void setupColorMasks(ColourMap& map, std::uint32_t sourceDepth, std::uint32_t destDepth);
// The same from a source component width of `sourceWidth` bits to `targetWidth` bits.
void setupColorMasksFromto(ColourMap& map, std::uint32_t sourceWidth, std::uint32_t targetWidth);

// Fixed parts given by the image: shifts 0 and masks of ARGB in place change nothing.
constexpr bool isIdentity(const std::array<std::int32_t, 4>& shifts,
                          const std::array<std::uint32_t, 4>& masks) {
  return shifts == std::array<std::int32_t, 4>{} &&
         masks == std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
}

}  // namespace jexlet::bitblt
