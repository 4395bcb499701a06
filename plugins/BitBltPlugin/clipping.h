// Clipping a transfer: the destination rectangle is cut to the clip rectangle, and the source
// rectangle, which moves with it, to the source. Sums of the image's numbers are taken in 64 bits.
#pragma once

#include <algorithm>
#include <cstdint>

namespace jexlet::bitblt {

struct Placement {
  std::int64_t destX, destY, width, height, sourceX, sourceY;
  std::int64_t clipX, clipY, clipWidth, clipHeight;
};

struct Clipped {
  std::int32_t sx = 0, sy = 0, dx = 0, dy = 0, bbW = 0, bbH = 0;

  bool empty() const { return bbW <= 0 || bbH <= 0; }
};

// The clip rectangle cut to the destination.
constexpr void cutClipToDestination(Placement& p, std::int64_t destWidth, std::int64_t destHeight) {
  if (p.clipX < 0) {
    p.clipWidth += p.clipX;
    p.clipX = 0;
  }
  if (p.clipY < 0) {
    p.clipHeight += p.clipY;
    p.clipY = 0;
  }
  p.clipWidth = std::min(p.clipWidth, destWidth - p.clipX);
  p.clipHeight = std::min(p.clipHeight, destHeight - p.clipY);
}

namespace detail {

struct Span {
  std::int64_t s, d, length;
};

constexpr Span clipSpan(std::int64_t dest, std::int64_t source, std::int64_t length, std::int64_t clip,
                        std::int64_t clipLength, bool withSource, std::int64_t sourceLength) {
  Span span{source, dest, length};
  if (dest < clip) span = {source + (clip - dest), clip, length - (clip - dest)};
  span.length = std::min(span.length, clip + clipLength - span.d);
  if (withSource) {
    if (span.s < 0) {
      span.d -= span.s;
      span.length += span.s;
      span.s = 0;
    }
    span.length = std::min(span.length, sourceLength - span.s);
  }
  return span;
}

}  // namespace detail

// An empty result has every field 0.
constexpr Clipped clipRange(const Placement& p, bool withSource, std::int64_t sourceWidth,
                            std::int64_t sourceHeight) {
  const detail::Span x =
      detail::clipSpan(p.destX, p.sourceX, p.width, p.clipX, p.clipWidth, withSource, sourceWidth);
  const detail::Span y =
      detail::clipSpan(p.destY, p.sourceY, p.height, p.clipY, p.clipHeight, withSource, sourceHeight);
  if (x.length <= 0 || y.length <= 0) return {};
  return {static_cast<std::int32_t>(x.s),      static_cast<std::int32_t>(y.s),
          static_cast<std::int32_t>(x.d),      static_cast<std::int32_t>(y.d),
          static_cast<std::int32_t>(x.length), static_cast<std::int32_t>(y.length)};
}

}  // namespace jexlet::bitblt
