#include "plugins/BitBltPlugin/fast_paths.h"

#include "plugins/BitBltPlugin/blend_rows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace jexlet::bitblt {
namespace {

namespace flag {
enum : std::uint32_t {
  noSource = 0x1,
  sourceBelow32 = 0x3E,
  source32 = 0x40,
  destBelow32 = 0x3E00,
  colourMapped = 0x1C0000,
  noHalftone = 0x200000,
  halftoneOfOneWord = 0x400000,
  halftoneOfSeveralWords = 0x800000,
  rule41 = 0x3000000,
};
}  // namespace flag

std::uint32_t* row(std::uint32_t* bits, std::int32_t pitch, std::int32_t y, std::int32_t x) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(bits) + std::int64_t{y} * pitch) +
         x;
}

// Stores one word into a row of pixels, sixteen at a time; the compiler's own loop for this is a
// word at a time.
void fillRow(std::uint32_t* pixels, std::size_t count, std::uint32_t value) {
  const __m128i words = _mm_set1_epi32(static_cast<int>(value));
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 4), words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 8), words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 12), words);
  }
  for (; i < count; ++i) pixels[i] = value;
}

void fillRows(const CopyBitsRequest& r, std::uint32_t value) {
  for (std::int32_t y = r.dy; y < r.dy + r.bbH; ++y)
    fillRow(row(r.destBits, r.destPitch, y, r.dx), std::size_t(r.bbW), value);
}

// Rule 3 without a source at 32 bits: every pixel becomes the row's halftone word.
CopyOutcome fillWord32(const CopyBitsRequest& r, std::uint32_t) {
  fillRows(r, r.noHalftone ? 0xFFFFFFFF : r.halftoneBase[0]);
  return {};
}

CopyOutcome clearWord32(const CopyBitsRequest& r, std::uint32_t) {
  fillRows(r, 0);
  return {};
}

// Rule 3 from 32 to 32 bits. One Form onto itself is copied as through a buffer, which is what the
// general copy's choice of direction gives; two Forms that share their bits go the general way.
CopyOutcome sourceWord32(const CopyBitsRequest& r, std::uint32_t flags) {
  if (r.sourceBits == r.destBits && !r.sameForm) return copyBitsFallback(r, flags);
  const bool upwards = r.sameForm && r.dy > r.sy;
  for (std::int32_t i = 0; i < r.bbH; ++i) {
    const std::int32_t offset = upwards ? r.bbH - 1 - i : i;
    std::memmove(row(r.destBits, r.destPitch, r.dy + offset, r.dx),
                 row(r.sourceBits, r.sourcePitch, r.sy + offset, r.sx), std::size_t(r.bbW) * 4);
  }
  return {};
}

// Rules 24 and 34 from 32 to 32 bits between different bitmaps.
template <void (*blendRow)(const std::uint32_t*, std::uint32_t*, std::size_t)>
CopyOutcome blend32(const CopyBitsRequest& r, std::uint32_t flags) {
  if (r.sourceBits == r.destBits) return copyBitsFallback(r, flags);
  for (std::int32_t y = 0; y < r.bbH; ++y)
    blendRow(row(r.sourceBits, r.sourcePitch, r.sy + y, r.sx), row(r.destBits, r.destPitch, r.dy + y, r.dx),
             std::size_t(r.bbW));
  return {};
}

CopyOutcome noOp(const CopyBitsRequest&, std::uint32_t) { return {}; }

}  // namespace

void addGenericFastPaths() {
  static bool added = false;
  if (std::exchange(added, true)) return;
  constexpr std::uint32_t notPlain32 = flag::destBelow32 | flag::rule41;
  addFastPath(noOp, 5, 0);
  addFastPath(clearWord32, 0, notPlain32);
  addFastPath(fillWord32, 3,
              flag::sourceBelow32 | flag::source32 | notPlain32 | flag::halftoneOfSeveralWords);
  constexpr std::uint32_t notPlainCopy32 = flag::noSource | flag::sourceBelow32 | notPlain32 |
                                           flag::colourMapped | flag::halftoneOfOneWord |
                                           flag::halftoneOfSeveralWords;
  addFastPath(blend32<alphaBlendRow>, 24, notPlainCopy32);
  addFastPath(blend32<blendScaledRow>, 34, notPlainCopy32);
  addFastPath(sourceWord32, 3,
              flag::noSource | flag::sourceBelow32 | notPlain32 | flag::colourMapped |
                  flag::halftoneOfOneWord | flag::halftoneOfSeveralWords);
}

}  // namespace jexlet::bitblt
