// The generic fast paths: clears and fills, the plain 32-bit copy, and three that hand a piece of
// work on to another fast path (overlap in either direction, and a change of depth through a
// buffer). After them the module registers its own for fills and blends of 32-bit pixels.

#include "plugins/BitBltPlugin/fast_paths.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "plugins/BitBltPlugin/blend_rows.h"
#include "plugins/BitBltPlugin/colour_map.h"

namespace jexlet::bitblt {
namespace {

constexpr std::uint32_t allOnes = 0xFFFFFFFF;

std::uint32_t* row(std::uint32_t* bits, std::int32_t pitch, std::int32_t y) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(bits) + std::int64_t{y} * pitch);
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

void fillRows32(const CopyBitsRequest& r, std::uint32_t value) {
  for (std::int32_t y = r.dy; y < r.dy + r.bbH; ++y)
    fillRow(row(r.destBits, r.destPitch, y) + r.dx, std::size_t(r.bbW), value);
}

// The bits [from, to) of a word whose pixels run from the most significant end.
constexpr std::uint32_t bitsBetween(std::uint32_t from, std::uint32_t to) {
  return (from == 0 ? allOnes : allOnes >> from) & (to == 32 ? allOnes : ~(allOnes >> to));
}

// Rule 0 on a destination whose pixels run from the most significant end.
void clearRows(const CopyBitsRequest& r) {
  const auto depth = static_cast<std::int64_t>(r.destDepth);
  const std::int64_t first = r.dx * depth, end = (std::int64_t{r.dx} + r.bbW) * depth;
  const std::int64_t firstWord = first / 32, lastWord = (end - 1) / 32;
  const auto head = static_cast<std::uint32_t>(first % 32),
             tail = static_cast<std::uint32_t>(end - lastWord * 32);
  for (std::int32_t y = r.dy; y < r.dy + r.bbH; ++y) {
    std::uint32_t* words = row(r.destBits, r.destPitch, y);
    if (firstWord == lastWord) {
      words[firstWord] &= ~bitsBetween(head, tail);
      continue;
    }
    words[firstWord] &= ~bitsBetween(head, 32);
    std::memset(words + firstWord + 1, 0, std::size_t(lastWord - firstWord - 1) * 4);
    words[lastWord] &= ~bitsBetween(0, tail);
  }
}

// The rules whose every pixel depends on that pixel of the source and of the destination alone, at
// the given depth. The general copy hands some rules whole words with pixels outside the rectangle,
// and those pixels must not change when a piece of work is split or buffered.
bool actsOnPixelsAlone(std::int32_t rule, std::int32_t depth) {
  if (rule <= 15 || rule == 20 || rule == 21 || (rule >= 25 && rule <= 29) || rule == 37 || rule == 39)
    return true;
  return depth == 32 && (rule == 24 || rule == 30 || rule == 31 || (rule >= 34 && rule <= 36) || rule == 40);
}

std::uint32_t withoutOverlap(std::uint32_t flags) {
  return (flags & ~(copyFlag::overlapRightToLeft | copyFlag::overlapBottomToTop)) | copyFlag::noOverlap;
}

// Words of the buffers through which pieces of rows pass; a piece is as wide as they allow.
constexpr std::int32_t bufferWords = 512;

}  // namespace

CopyOutcome fastPathClearWord4(const CopyBitsRequest& r, std::uint32_t) {
  clearRows(r);
  return {};
}

CopyOutcome fastPathClearWord8(const CopyBitsRequest& r, std::uint32_t) {
  clearRows(r);
  return {};
}

CopyOutcome fastPathClearWord32(const CopyBitsRequest& r, std::uint32_t) {
  fillRows32(r, 0);
  return {};
}

// Rule 3 without a source at 32 bits: every pixel becomes the halftone word.
CopyOutcome fastPathSourceWord0_32_scalar(const CopyBitsRequest& r, std::uint32_t) {
  fillRows32(r, r.noHalftone ? allOnes : r.halftoneBase[0]);
  return {};
}

// Rule 3 from 32 to 32 bits, either way along a row.
CopyOutcome fastPathSourceWord32_32(const CopyBitsRequest& r, std::uint32_t) {
  for (std::int32_t y = 0; y < r.bbH; ++y)
    std::memmove(row(r.destBits, r.destPitch, r.dy + y) + r.dx,
                 row(r.sourceBits, r.sourcePitch, r.sy + y) + r.sx, std::size_t(r.bbW) * 4);
  return {};
}

CopyOutcome fastPathNoOp(const CopyBitsRequest&, std::uint32_t) { return {}; }

// Pieces of each row, from the right, each read into a buffer before its destination is written.
CopyOutcome fastPathRightToLeft(const CopyBitsRequest& r, std::uint32_t flags) {
  const std::uint32_t pieceFlags = withoutOverlap(flags);
  const FastPath piecePath = lookupFastPath(r.combinationRule, pieceFlags);
  if (piecePath == nullptr || !actsOnPixelsAlone(r.combinationRule, r.destDepth))
    return copyBitsFallback(r, flags);
  const std::int32_t ppw = 32 / r.sourceDepth, pieceWidth = (bufferWords - 1) * ppw;
  std::uint32_t buffer[bufferWords];
  CopyBitsRequest piece = r;
  piece.sourceBits = buffer;
  piece.sourcePitch = bufferWords * 4;
  piece.sy = 0;
  piece.bbH = 1;
  for (std::int32_t y = 0; y < r.bbH; ++y) {
    for (std::int32_t end = r.bbW; end > 0; end -= pieceWidth) {
      const std::int32_t start = std::max(0, end - pieceWidth);
      const std::int32_t from = r.sx + start, firstWord = from / ppw, lastWord = (r.sx + end - 1) / ppw;
      std::memcpy(buffer, row(r.sourceBits, r.sourcePitch, r.sy + y) + firstWord,
                  std::size_t(lastWord - firstWord + 1) * 4);
      piece.sx = from % ppw;
      piece.dx = r.dx + start;
      piece.dy = r.dy + y;
      piece.bbW = end - start;
      piecePath(piece, pieceFlags);
    }
  }
  return {};
}

// The rows from the last up: both sides start at their last row and step by negative pitches.
CopyOutcome fastPathBottomToTop(const CopyBitsRequest& r, std::uint32_t flags) {
  const std::uint32_t rowsFlags = withoutOverlap(flags);
  const FastPath rowsPath = lookupFastPath(r.combinationRule, rowsFlags);
  if (rowsPath == nullptr) return copyBitsFallback(r, flags);
  CopyBitsRequest rows = r;
  // The source starts a row further on, so that a path that looks for overlap of one Form finds the
  // source rows below the destination rows and keeps their order.
  rows.sourceBits = row(r.sourceBits, r.sourcePitch, r.sy + r.bbH);
  rows.destBits = row(r.destBits, r.destPitch, r.dy + r.bbH - 1);
  rows.sourcePitch = -r.sourcePitch;
  rows.destPitch = -r.destPitch;
  rows.sy = 1;
  rows.dy = 0;
  return rowsPath(rows, rowsFlags);
}

// A piece of a row is converted by rule 3 into a buffer at the destination's depth and order, where
// it lies as it will in the destination; the rule is then applied from the buffer.
CopyOutcome fastPathDepthConv(const CopyBitsRequest& r, std::uint32_t flags) {
  using namespace copyFlag;
  // From a buffer of 32-bit pixels rule 34 would take its dedicated loop, which a source of another
  // depth does not; below 32 bits it is not among these rules.
  if (!actsOnPixelsAlone(r.combinationRule, r.destDepth) || r.combinationRule == 34)
    return copyBitsFallback(r, flags);
  const std::uint32_t halftoneFlags = noHalftone | halftoneOfOneWord | halftoneOfSeveralWords;
  const std::uint32_t convertFlags = (flags & ~(halftoneFlags | rule41WithoutGamma | rule41WithGamma)) |
                                     (r.noHalftone ? noHalftone : halftoneOfOneWord);
  const std::uint32_t destOrder = r.destDepth < 32 ? (r.destMSB ? sourceMSB : sourceLSB) : 0;
  const std::uint32_t applyFlags =
      (flags & (destDepths | destMSB | destLSB | rule41WithoutGamma | rule41WithGamma)) |
      bppToFlag(r.destDepth) | destOrder | noColourConversion | noHalftone | noOverlap;
  // Glyphs come here one after another, so the last choice is kept while the table stays as it was.
  static struct {
    std::int32_t rule = -1, table = -1;
    std::uint32_t flags = 0;
    FastPath convert = nullptr, apply = nullptr;
  } chosen;
  if (chosen.rule != r.combinationRule || chosen.flags != flags || chosen.table != numFastPaths()) {
    const FastPath convert = lookupFastPath(3, convertFlags),
                   apply = lookupFastPath(r.combinationRule, applyFlags);
    const bool found = convert && convert != fastPathDepthConv && apply && apply != fastPathDepthConv;
    chosen = {r.combinationRule, numFastPaths(), flags, found ? convert : nullptr, found ? apply : nullptr};
  }
  const FastPath convert = chosen.convert, apply = chosen.apply;
  if (convert == nullptr) return copyBitsFallback(r, flags);

  const std::int32_t ppw = 32 / r.destDepth, pieceWidth = (bufferWords - 1) * ppw;
  std::uint32_t buffer[bufferWords] = {};
  std::uint32_t halftone = allOnes;
  CopyBitsRequest toBuffer = r;
  toBuffer.combinationRule = 3;
  toBuffer.destBits = buffer;
  toBuffer.destPitch = bufferWords * 4;
  toBuffer.dy = 0;
  toBuffer.bbH = 1;
  toBuffer.sameForm = 0;
  toBuffer.halftoneBase = &halftone;
  toBuffer.halftoneHeight = 1;
  CopyBitsRequest fromBuffer = r;
  fromBuffer.sourceBits = buffer;
  fromBuffer.sourceDepth = r.destDepth;
  fromBuffer.sourceMSB = r.destMSB;
  fromBuffer.sourcePitch = bufferWords * 4;
  fromBuffer.sy = 0;
  fromBuffer.bbH = 1;
  fromBuffer.sameForm = 0;
  fromBuffer.cmFlags = 0;
  fromBuffer.cmShiftTable = nullptr;
  fromBuffer.cmMaskTable = nullptr;
  fromBuffer.cmLookupTable = nullptr;
  fromBuffer.cmMask = 0;
  fromBuffer.noHalftone = 1;
  for (std::int32_t y = 0; y < r.bbH; ++y) {
    if (!r.noHalftone)
      halftone =
          r.halftoneBase[static_cast<std::uint32_t>(r.dy + y) % static_cast<std::uint32_t>(r.halftoneHeight)];
    for (std::int32_t start = 0; start < r.bbW; start += pieceWidth) {
      const std::int32_t width = std::min(pieceWidth, r.bbW - start), at = (r.dx + start) % ppw;
      toBuffer.sx = r.sx + start;
      toBuffer.sy = r.sy + y;
      toBuffer.dx = at;
      toBuffer.bbW = fromBuffer.bbW = width;
      convert(toBuffer, convertFlags);
      fromBuffer.sx = at;
      fromBuffer.dx = r.dx + start;
      fromBuffer.dy = r.dy + y;
      apply(fromBuffer, applyFlags);
    }
  }
  return {};
}

namespace {

// Rules 24 and 34 from 32 to 32 bits between different Forms. Rule 34 of a Form onto itself blends
// every pixel, where its dedicated loop skips transparent ones, so it goes the general way.
template <void (*blendRow)(const std::uint32_t*, std::uint32_t*, std::size_t)>
CopyOutcome blend32(const CopyBitsRequest& r, std::uint32_t flags) {
  if (r.sameForm) return copyBitsFallback(r, flags);
  for (std::int32_t y = 0; y < r.bbH; ++y)
    blendRow(row(r.sourceBits, r.sourcePitch, r.sy + y) + r.sx, row(r.destBits, r.destPitch, r.dy + y) + r.dx,
             std::size_t(r.bbW));
  return {};
}

constexpr FastPathEntry fastPaths[] = {
    {fastPathClearWord4, 0, 0xC1767E},        {fastPathClearWord8, 0, 0xC16E7E},
    {fastPathClearWord32, 0, 0xC13E7E},       {fastPathSourceWord0_32_scalar, 3, 0xA13E7E},
    {fastPathSourceWord32_32, 3, 0x10DD3F3F}, {fastPathNoOp, 5, 0x0},
    {fastPathRightToLeft, -1, 0x14800000},    {fastPathBottomToTop, -1, 0xC800000},
    {fastPathDepthConv, -1, 0x3E41},          {fastPathDepthConv, -1, 0x5E21},
    {fastPathDepthConv, -1, 0x6E11},          {fastPathDepthConv, -1, 0x7609},
    {fastPathDepthConv, -1, 0x7A05},          {fastPathDepthConv, -1, 0x7C03},
};

// A blend from a 32-bit source to a 32-bit destination without a map, a halftone or overlap.
constexpr std::uint32_t notPlainCopy32 =
    copyFlag::noSource | (copyFlag::sourceDepths & ~bppToFlag(32)) |
    (copyFlag::destDepths & ~(bppToFlag(32) << 8)) | copyFlag::colourMapTo3Bits | copyFlag::colourMapTo4Bits |
    copyFlag::colourMapTo5Bits | copyFlag::halftoneOfOneWord | copyFlag::halftoneOfSeveralWords |
    copyFlag::overlapRightToLeft | copyFlag::overlapBottomToTop;

constexpr FastPathEntry ownFastPaths[] = {
    // The fill of rule 3 also without a halftone, where every pixel becomes all ones.
    {fastPathSourceWord0_32_scalar, 3, 0x813E7E},
    {blend32<alphaBlendRow>, 24, notPlainCopy32},
    {blend32<blendScaledRow>, 34, notPlainCopy32},
};

}  // namespace

void addGenericFastPaths() { addFastPaths(fastPaths, static_cast<std::int32_t>(std::size(fastPaths))); }

void initialiseCopyBits() {
  static bool registered = false;
  if (std::exchange(registered, true)) return;
  addGenericFastPaths();
  addFastPaths(ownFastPaths, static_cast<std::int32_t>(std::size(ownFastPaths)));
}

}  // namespace jexlet::bitblt
