// A loaded and clipped transfer, as the set-up hands it to the dispatcher and the copy loops. The
// pointers are good only inside the primitive that loaded the transfer: they point into the heap or
// into a locked surface. The record never leaves the module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jexlet::bitblt {

struct CopyBitsRequest {
  std::int32_t combinationRule;
  std::uint32_t noSource;
  std::uint32_t* sourceBits;
  std::int32_t sourceDepth;
  std::int32_t sourcePitch;  // bytes
  std::uint32_t sourceMSB;
  std::int32_t sx, sy;
  std::uint32_t* destBits;
  std::int32_t destDepth;
  std::int32_t destPitch;
  std::uint32_t destMSB;
  std::int32_t dx, dy;
  std::int32_t bbW, bbH;
  std::uint32_t cmFlags;
  std::int32_t* cmShiftTable;  // four entries, or null
  std::uint32_t* cmMaskTable;  // four entries, or null
  std::uint32_t cmMask;
  std::uint32_t* cmLookupTable;  // cmMask + 1 entries, or null
  std::uint32_t noHalftone;
  std::int32_t halftoneHeight;
  std::uint32_t* halftoneBase;
  // Rules 30 and 31: the source alpha. Rule 41: colour, alpha and the two gamma tables.
  std::uint32_t ruleWord0;
  std::uint32_t ruleWord1;
  const std::uint8_t* gammaTable;
  const std::uint8_t* ungammaTable;
  // Overlap is looked for only when source and destination are one Form.
  std::uint32_t sameForm;
};
static_assert(sizeof(void*) != 4 ||
              (sizeof(CopyBitsRequest) == 29 * 4 && offsetof(CopyBitsRequest, sameForm) == 28 * 4));

// The changed bits and the rules' tallies.
struct CopyOutcome {
  std::uint64_t bitCount = 0;
};

// The general copy, exact for every rule, depth, pixel order, map, halftone and overlap.
CopyOutcome copyBitsFallback(const CopyBitsRequest& request, std::uint32_t flags);
// The pixel-map loop alone, with no dedicated loop for any rule: the quick path of glyphs.
CopyOutcome copyLoopPixMap(const CopyBitsRequest& request);

// Chooses a fast path for the request, or the general copy.
CopyOutcome copyBitsDispatch(const CopyBitsRequest& request);

}  // namespace jexlet::bitblt
