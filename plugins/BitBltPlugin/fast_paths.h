// Fast paths: copies specialised to one kind of request. The dispatcher describes a request by a
// flags word of its formats, colour map, halftone and overlap; a fast path is registered with the
// flags it cannot handle and a rule (-1 for every rule), and the first entry whose excluded flags
// miss the request's runs it. Each gives exactly the pixels of copyBitsFallback.
#pragma once

#include "plugins/BitBltPlugin/copy_request.h"

namespace jexlet::bitblt {

namespace copyFlag {
inline constexpr std::uint32_t noSource = 0x1;
inline constexpr std::uint32_t sourceDepths = 0x7E;  // bppToFlag of the source depth
inline constexpr std::uint32_t sourceMSB = 0x80;     // pixel order, below 32 bits only
inline constexpr std::uint32_t sourceLSB = 0x100;
inline constexpr std::uint32_t destDepths = 0x7E00;  // bppToFlag of the destination depth, shifted left by 8
inline constexpr std::uint32_t destMSB = 0x8000;
inline constexpr std::uint32_t destLSB = 0x10000;
inline constexpr std::uint32_t noColourConversion = 0x20000;
inline constexpr std::uint32_t colourMapTo3Bits = 0x40000;
inline constexpr std::uint32_t colourMapTo4Bits = 0x80000;
inline constexpr std::uint32_t colourMapTo5Bits = 0x100000;  // or a table indexed by the source pixel
inline constexpr std::uint32_t noHalftone = 0x200000;
inline constexpr std::uint32_t halftoneOfOneWord = 0x400000;
inline constexpr std::uint32_t halftoneOfSeveralWords = 0x800000;
inline constexpr std::uint32_t rule41WithoutGamma = 0x1000000;
inline constexpr std::uint32_t rule41WithGamma = 0x2000000;
inline constexpr std::uint32_t noOverlap = 0x4000000;
inline constexpr std::uint32_t overlapRightToLeft =
    0x8000000;  // one bitmap, one row, the destination right of the source
inline constexpr std::uint32_t overlapBottomToTop =
    0x10000000;  // one bitmap, the destination rows below the source rows
}  // namespace copyFlag

constexpr std::uint32_t bppToFlag(std::int32_t depth) {
  switch (depth) {
    case 1: return 0x2;
    case 2: return 0x4;
    case 4: return 0x8;
    case 8: return 0x10;
    case 16: return 0x20;
    case 32: return 0x40;
    default: return 0;
  }
}

using FastPath = CopyOutcome (*)(const CopyBitsRequest&, std::uint32_t flags);

struct FastPathEntry {
  FastPath function;
  std::int32_t rule;  // -1 for every rule
  std::uint32_t excludedFlags;
};

// The flags word of a request, or 0 for a request that only the general copy takes.
std::uint32_t classify(const CopyBitsRequest& request);
// The first registered entry for the rule whose excluded flags share no bit with flags, or null.
FastPath lookupFastPath(std::int32_t rule, std::uint32_t flags);
// Registers entries ahead of those registered before, so that later registrations take precedence.
// Answers false, and changes nothing, when there is no memory for the larger table.
bool addFastPaths(const FastPathEntry* list, std::int32_t count);
// The number of registered entries; it grows with every registration and never shrinks.
std::int32_t numFastPaths();
// The generic fast paths, and after them the module's own for fills and blends at 32 bits.
void addGenericFastPaths();
void initialiseCopyBits();

CopyOutcome fastPathClearWord4(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathClearWord8(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathClearWord32(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathSourceWord0_32_scalar(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathSourceWord32_32(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathNoOp(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathRightToLeft(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathBottomToTop(const CopyBitsRequest& request, std::uint32_t flags);
CopyOutcome fastPathDepthConv(const CopyBitsRequest& request, std::uint32_t flags);

}  // namespace jexlet::bitblt
