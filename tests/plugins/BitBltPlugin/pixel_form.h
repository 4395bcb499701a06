// Forms as plain data for the BitBlt tests, and pixel access written without the copy loops.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "plugins/BitBltPlugin/colour_map.h"
#include "plugins/BitBltPlugin/copy_request.h"

namespace jexlet::bitblt {

// Rows may be padded, as a surface's are; the memory then ends with the last row's last pixel word.
struct PixelForm {
  // The size of words is worked out from the fields above it, so words must stay declared after
  // them.
  std::int32_t width, height, depth;
  bool msb = true;
  std::int32_t padding = 0;  // words after each row but the last
  std::vector<std::uint32_t> words;

  // The words start at zero. Five 8-bit pixels take 2 words; with 1 word of padding and 3 rows
  // that makes (2 + 1) * 3 - 1 = 8, the last row having no padding.
  PixelForm(std::int32_t width, std::int32_t height, std::int32_t depth, bool msb = true,
            std::int32_t padding = 0)
      : width{width},
        height{height},
        depth{depth},
        msb{msb},
        padding{padding},
        words((wordsPerRow() + padding) * height - padding) {}

  std::int32_t pixelsPerWord() const { return 32 / depth; }
  std::int32_t wordsPerRow() const { return (width + pixelsPerWord() - 1) / pixelsPerWord(); }
  std::int32_t stride() const { return wordsPerRow() + padding; }
  std::int32_t pitch() const { return stride() * 4; }

  // Pixel 0 sits in the top bits when msb is set and in the bottom bits otherwise: at depth 8, x 1
  // is shifted by 16 or by 8.
  std::uint32_t shiftOf(std::int32_t x) const {
    const std::int32_t index = x % pixelsPerWord();
    return static_cast<std::uint32_t>(msb ? 32 - depth * (index + 1) : depth * index);
  }
  // Nothing checks x and y; they must lie inside the Form.
  std::uint32_t& wordOf(std::int32_t x, std::int32_t y) { return words[y * stride() + x / pixelsPerWord()]; }
  std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return (words[y * stride() + x / pixelsPerWord()] >> shiftOf(x)) & maskTable[depth];
  }
  // Bits of the pixel above the depth are dropped, and the word's other pixels keep their values.
  void put(std::int32_t x, std::int32_t y, std::uint32_t pixel) {
    const std::uint32_t mask = maskTable[depth] << shiftOf(x);
    wordOf(x, y) = (wordOf(x, y) & ~mask) | ((pixel << shiftOf(x)) & mask);
  }
  // Padding and the unused bits at the end of a row are filled as well, so a stray write there
  // shows when whole words are compared.
  void randomise(std::mt19937& random) {
    for (std::uint32_t& word : words) word = random();
  }
};

// A request between two plain Forms for an already clipped rectangle.
inline CopyBitsRequest requestFor(std::int32_t rule, PixelForm* source, PixelForm& dest, std::int32_t sx,
                                  std::int32_t sy, std::int32_t dx, std::int32_t dy, std::int32_t w,
                                  std::int32_t h) {
  // Fields not set below stay zero: no colour map, and rule words of 0 until the caller sets them.
  CopyBitsRequest request{};
  request.combinationRule = rule;
  request.noSource = source == nullptr;
  if (source) {
    request.sourceBits = source->words.data();
    request.sourceDepth = source->depth;
    request.sourcePitch = source->pitch();
    request.sourceMSB = source->msb;
    // Decided by address, so a twin with equal contents counts as another Form.
    request.sameForm = source == &dest;
  }
  request.sx = sx;
  request.sy = sy;
  request.destBits = dest.words.data();
  request.destDepth = dest.depth;
  request.destPitch = dest.pitch();
  request.destMSB = dest.msb;
  request.dx = dx;
  request.dy = dy;
  request.bbW = w;
  request.bbH = h;
  request.noHalftone = 1;
  return request;
}

// The request receives pointers into the map, which must therefore outlive it. Shifts and masks
// are handed over only when the map's fixed flag is set.
inline void useColourMap(CopyBitsRequest& request, ColourMap& map) {
  request.cmFlags = map.flags;
  request.cmShiftTable = (map.flags & cmFixedFlag) ? map.shifts.data() : nullptr;
  request.cmMaskTable = (map.flags & cmFixedFlag) ? map.masks.data() : nullptr;
  request.cmLookupTable = map.table;
  request.cmMask = map.tableMask;
}

}  // namespace jexlet::bitblt
