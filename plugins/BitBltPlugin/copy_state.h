// The state of one copy as the loops see it: the request, with its rule's context and colour map,
// and the destination masks and pointers of its rows. The general copy, the pixel-map loop and the
// warp each fill one from a request and keep nothing after it.
#pragma once

#include <cstdint>
#include <utility>

#include "plugins/BitBltPlugin/colour_map.h"
#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/pixel_rules.h"

namespace jexlet::bitblt {

inline constexpr std::uint32_t allOnes = 0xFFFFFFFF;

inline std::uint32_t* at(std::uint32_t* base, std::int64_t bytes) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(base) + bytes);
}

struct Copy {
  CopyBitsRequest r;
  RuleContext rule;
  ColourMap map;
  std::uint32_t ppw = 1, mask1 = 0, mask2 = 0;
  std::int32_t nWords = 0, hDir = 1, vDir = 1;
  std::uint32_t* destIndex = nullptr;
  std::int64_t destDelta = 0;

  std::uint32_t halftone(std::int32_t row) const {
    if (r.noHalftone) return allOnes;
    return r.halftoneBase[static_cast<std::uint32_t>(row) % static_cast<std::uint32_t>(r.halftoneHeight)];
  }

  void masksAndPointers() {
    const auto depth = static_cast<std::uint32_t>(r.destDepth);
    ppw = 32 / depth;
    const auto dx = static_cast<std::uint32_t>(r.dx), bbW = static_cast<std::uint32_t>(r.bbW);
    const std::uint32_t startBits = ppw - dx % ppw, endBits = (dx + bbW - 1) % ppw + 1;
    if (r.destMSB) {
      mask1 = allOnes >> (32 - startBits * depth);
      mask2 = allOnes << (32 - endBits * depth);
    } else {
      mask1 = allOnes << (32 - startBits * depth);
      mask2 = allOnes >> (32 - endBits * depth);
    }
    if (bbW < startBits) {
      mask1 &= mask2;
      mask2 = 0;
      nWords = 1;
    } else {
      nWords = static_cast<std::int32_t>((bbW - startBits + ppw - 1) / ppw + 1);
    }
    hDir = vDir = 1;
    destIndex = destWord(r.dx, r.dy);
    destDelta = r.destPitch - 4 * std::int64_t{nWords};
  }

  std::uint32_t* destWord(std::int32_t x, std::int32_t y) const {
    return at(r.destBits, std::int64_t{y} * r.destPitch + (x / static_cast<std::int32_t>(ppw)) * 4);
  }

  void chooseDirection() {
    if (!r.sameForm) return;
    if (r.dy > r.sy) {
      vDir = -1;
      r.sy += r.bbH - 1;
      r.dy += r.bbH - 1;
    } else if (r.dy == r.sy && r.dx > r.sx) {
      hDir = -1;
      r.sx += r.bbW - 1;
      r.dx += r.bbW - 1;
      if (nWords > 1) std::swap(mask1, mask2);
    } else {
      return;
    }
    destIndex = destWord(r.dx, r.dy);
    destDelta = std::int64_t{r.destPitch} * vDir - 4 * std::int64_t{nWords} * hDir;
  }
};

// The colour map and the rule's arguments, taken from the request.
void prepare(Copy& c);

}  // namespace jexlet::bitblt
