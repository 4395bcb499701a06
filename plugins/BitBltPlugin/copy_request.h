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

// A warp: the destination rectangle of the request is filled from a quadrilateral of the source,
// given in fixed point with 14 fraction bits by its corners at the destination's top left, bottom
// left, bottom right and top right. The request's sx and sy are not read.
struct WarpRequest {
  CopyBitsRequest copy;
  std::int32_t sourceWidth, sourceHeight;
  std::int32_t smoothing;          // n by n samples a pixel
  const std::uint32_t* sourceMap;  // colours of source pixels below 16 bits
  // The rectangle before clipping.
  std::int32_t destX, destY, width, height;
  std::int32_t corners[4][2];
};

// The step from a to b in n steps; it overshoots slightly, so that the far end is reached.
constexpr std::int32_t deltaFrom(std::int32_t a, std::int32_t b, std::int32_t n) {
  if (b == a) return 0;
  const std::int64_t step =
      ((b > a ? std::int64_t{b} - a : std::int64_t{a} - b) + 16384) / (std::int64_t{n} + 1) + 1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b > a ? step : -step));
}

void warpBits(const WarpRequest& request);

// Chooses a fast path for the request, or the general copy.
CopyOutcome copyBitsDispatch(const CopyBitsRequest& request);

}  // namespace jexlet::bitblt
