// WarpBlt: a quadrilateral of the source mapped onto the destination rectangle.
#pragma once

#include <cstdint>

#include "plugins/BitBltPlugin/copy_request.h"

namespace jexlet::bitblt {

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

}  // namespace jexlet::bitblt
