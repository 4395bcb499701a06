// The image draws into its Display Form; the host copies changed rectangles of it to the main
// window. A Form's pixels are big-endian within each 32-bit word at depths below 32, the window
// system's little-endian, so the words of the rectangle are reordered in place around the copy and
// put back before the call returns.
#pragma once

#include <windows.h>

#include <cstdint>

namespace jexlet {

inline HCURSOR currentCursor = nullptr;
inline HPALETTE palette = nullptr;
inline bool shouldBeFullScreen = false;
inline bool wasFullScreen = false;

void SetupPixmaps();
BITMAPINFO* BmiForDepth(std::int32_t depth);

// The words of [left, right) x [top, bottom) in a Form of `width` pixels at `depth`.
struct WordRange {
  std::int32_t firstWord, endWord, wordsPerRow;
};
WordRange wordRangeOf(std::int32_t depth, std::int32_t width, std::int32_t left, std::int32_t right);
// Reverses the bytes (depths 1 to 8) or swaps the halves (depth 16) of each word of a rectangle.
void reorderImageWords(std::uint32_t* bits, std::int32_t depth, std::int32_t width, std::int32_t left,
                       std::int32_t right, std::int32_t top, std::int32_t bottom);

// The two planes of a 1-bit cursor of `rowBytes` a row from 16 rows of bits and an optional mask.
void cursorPlanes(const std::uint32_t* bits, const std::uint32_t* mask, std::uint8_t* andPlane,
                  std::uint8_t* xorPlane, int rowBytes, int rows);

}  // namespace jexlet
