// The dispatcher classifies a request by a flags word of its formats, colour map, halftone and
// overlap, and runs the first registered fast path that excludes none of those flags, or the general
// copy. The choice is cached for the last rule and flags word. Every fast path gives exactly the
// pixels of the general copy.

#include <algorithm>
#include <vector>

#include "plugins/BitBltPlugin/colour_map.h"

#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/fast_paths.h"

namespace jexlet::bitblt {
namespace {

constexpr std::uint32_t depthFlag(std::int32_t depth) {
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

template <class T, std::size_t n>
bool same(const T* table, const T (&standard)[n]) {
  return std::equal(standard, standard + n, table);
}

constexpr std::uint32_t masks85[] = {0xF80000, 0xF800, 0xF8, 0}, masks84[] = {0xF00000, 0xF000, 0xF0, 0},
                        masks83[] = {0xE00000, 0xE000, 0xE0, 0}, masks54[] = {0x7800, 0x3C0, 0x1E, 0},
                        masks53[] = {0x7000, 0x380, 0x1C, 0}, masks58[] = {0x7C00, 0x3E0, 0x1F, 0};
constexpr std::int32_t shifts85[] = {-9, -6, -3, 0}, shifts84[] = {-12, -8, -4, 0},
                       shifts83[] = {-15, -10, -5, 0}, shifts54[] = {-3, -2, -1, 0},
                       shifts53[] = {-6, -4, -2, 0}, shifts58[] = {9, 6, 3, 0};

// 0 when the map has none of the shapes the flags can say.
std::uint32_t colourMapFlags(const CopyBitsRequest& r) {
  const bool table = r.cmLookupTable != nullptr, fixed = (r.cmFlags & cmFixed) != 0;
  if (((r.cmFlags & cmIndexed) != 0) != table) return 0;
  if (fixed != (r.cmMaskTable != nullptr) || fixed != (r.cmShiftTable != nullptr)) return 0;
  auto standard = [&](const std::uint32_t(&masks)[4], const std::int32_t(&shifts)[4]) {
    return same(r.cmMaskTable, masks) && same(r.cmShiftTable, shifts);
  };
  if (!table && !fixed) return r.sourceDepth == r.destDepth ? 0x20000 : 0;
  if (!table)
    return (r.destDepth == 32 && r.sourceDepth == 16 && standard(masks58, shifts58)) ||
                   (r.destDepth == 16 && r.sourceDepth == 32 && standard(masks85, shifts85))
               ? 0x20000
               : 0;
  if (!fixed) {
    if (r.sourceDepth < 16 && r.cmMask == (1u << r.sourceDepth) - 1) return 0x100000;
    return r.sourceDepth == 16 && r.cmMask == 0x7FFF ? 0x100000 : 0;
  }
  if (r.sourceDepth == 32) {
    if (r.cmMask == 0x7FFF && standard(masks85, shifts85)) return 0x100000;
    if (r.cmMask == 0xFFF && standard(masks84, shifts84)) return 0x80000;
    if (r.cmMask == 0x1FF && standard(masks83, shifts83)) return 0x40000;
  }
  if (r.sourceDepth == 16) {
    if (r.cmMask == 0xFFF && standard(masks54, shifts54)) return 0x80000;
    if (r.cmMask == 0x1FF && standard(masks53, shifts53)) return 0x40000;
  }
  return 0;
}

struct FastPathEntry {
  FastPath function;
  std::int32_t rule;  // -1 for any
  std::uint32_t excluded;
};

std::vector<FastPathEntry> fastPaths;
std::int32_t storedCombinationRule = -1;
std::uint32_t storedFlags = 0;
FastPath storedFunc = copyBitsFallback;

}  // namespace

std::uint32_t classify(const CopyBitsRequest& r) {
  std::uint32_t flags;
  if (r.noSource) {
    flags = 0x4000001;
  } else {
    flags = depthFlag(r.sourceDepth);
    if (r.sourceDepth < 32) flags |= r.sourceMSB ? 0x80 : 0x100;
    if (r.sourceBits != r.destBits)
      flags |= 0x4000000;
    else if (r.dy == r.sy)
      flags |= r.sx < r.dx && r.dx < r.sx + r.bbW ? 0x8000000 : 0x4000000;
    else
      flags |= r.sy < r.dy && r.dy < r.sy + r.bbH ? 0x10000000 : 0x4000000;
  }
  flags |= depthFlag(r.destDepth) << 8;
  if (r.destDepth < 32) flags |= r.destMSB ? 0x8000 : 0x10000;
  if (!r.noSource) {
    const std::uint32_t map = colourMapFlags(r);
    if (map == 0) return 0;
    flags |= map;
  }
  flags |= r.noHalftone ? 0x200000 : r.halftoneHeight == 1 ? 0x400000 : 0x800000;
  if (r.combinationRule == 41) {
    if ((r.gammaTable == nullptr) != (r.ungammaTable == nullptr)) return 0;
    flags |= r.gammaTable ? 0x2000000 : 0x1000000;
  }
  return flags;
}

FastPath lookupFastPath(std::int32_t rule, std::uint32_t flags) {
  for (const FastPathEntry& entry : fastPaths)
    if ((entry.excluded & flags) == 0 && (entry.rule == rule || entry.rule == -1)) return entry.function;
  return nullptr;
}

void addFastPath(FastPath function, std::int32_t rule, std::uint32_t excluded) {
  fastPaths.insert(fastPaths.begin(), FastPathEntry{function, rule, excluded});
  storedCombinationRule = -1;
}

CopyOutcome copyBitsDispatch(const CopyBitsRequest& request) {
  if (request.bbW <= 0 || request.bbH <= 0) return {};
  const std::uint32_t flags = classify(request);
  if (flags == 0) return copyBitsFallback(request, 0);
  if (request.combinationRule != storedCombinationRule || flags != storedFlags) {
    storedCombinationRule = request.combinationRule;
    storedFlags = flags;
    const FastPath found = lookupFastPath(request.combinationRule, flags);
    storedFunc = found ? found : copyBitsFallback;
  }
  return storedFunc(request, flags);
}

}  // namespace jexlet::bitblt
