// The dispatcher classifies a request by a flags word of its formats, colour map, halftone and
// overlap, and runs the first registered fast path that excludes none of those flags, or the general
// copy. The choice is cached for the last rule and flags word.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/BitBltPlugin/colour_map.h"
#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/fast_paths.h"

namespace jexlet::bitblt {
namespace {

template <class T, std::size_t n>
bool same(const T* table, const T (&standard)[n]) {
  return std::equal(standard, standard + n, table);
}

// The standard conversions between component widths: 8 to 5 bits, and so on.
constexpr std::uint32_t maskTable85[] = {0xF80000, 0xF800, 0xF8, 0},
                        maskTable84[] = {0xF00000, 0xF000, 0xF0, 0},
                        maskTable83[] = {0xE00000, 0xE000, 0xE0, 0}, maskTable54[] = {0x7800, 0x3C0, 0x1E, 0},
                        maskTable53[] = {0x7000, 0x380, 0x1C, 0}, maskTable58[] = {0x7C00, 0x3E0, 0x1F, 0};
// Each pair equals what setupColorMasksFromto derives: from 5 to 4 bits d is -1, which gives
// shifts of -3, -2 and -1.
constexpr std::int32_t shiftTable85[] = {-9, -6, -3, 0}, shiftTable84[] = {-12, -8, -4, 0},
                       shiftTable83[] = {-15, -10, -5, 0}, shiftTable54[] = {-3, -2, -1, 0},
                       shiftTable53[] = {-6, -4, -2, 0}, shiftTable58[] = {9, 6, 3, 0};

// 0 when the map has none of the shapes the flags can say.
std::uint32_t colourMapFlags(const CopyBitsRequest& r) {
  using namespace copyFlag;
  const bool table = r.cmLookupTable != nullptr, fixed = (r.cmFlags & cmFixedFlag) != 0;
  // A flag without its table, or a table without its flag, sends the request to the general copy.
  if (((r.cmFlags & cmIndexedFlag) != 0) != table) return 0;
  if (fixed != (r.cmMaskTable != nullptr) || fixed != (r.cmShiftTable != nullptr)) return 0;
  auto standard = [&](const std::uint32_t(&masks)[4], const std::int32_t(&shifts)[4]) {
    return same(r.cmMaskTable, masks) && same(r.cmShiftTable, shifts);
  };
  if (!table && !fixed) return r.sourceDepth == r.destDepth ? noColourConversion : 0;
  // The plain conversions between 16 and 32 bits count as no conversion; the depth flags tell them
  // from a straight copy.
  if (!table)
    return (r.destDepth == 32 && r.sourceDepth == 16 && standard(maskTable58, shiftTable58)) ||
                   (r.destDepth == 16 && r.sourceDepth == 32 && standard(maskTable85, shiftTable85))
               ? noColourConversion
               : 0;
  // A table alone qualifies at full size: cmMask 0xFF for 8-bit sources, 0x7FFF for 16-bit ones.
  if (!fixed) {
    if (r.sourceDepth < 16 && r.cmMask == (1u << r.sourceDepth) - 1) return colourMapTo5Bits;
    return r.sourceDepth == 16 && r.cmMask == 0x7FFF ? colourMapTo5Bits : 0;
  }
  if (r.sourceDepth == 32) {
    if (r.cmMask == 0x7FFF && standard(maskTable85, shiftTable85)) return colourMapTo5Bits;
    if (r.cmMask == 0xFFF && standard(maskTable84, shiftTable84)) return colourMapTo4Bits;
    if (r.cmMask == 0x1FF && standard(maskTable83, shiftTable83)) return colourMapTo3Bits;
  }
  if (r.sourceDepth == 16) {
    if (r.cmMask == 0xFFF && standard(maskTable54, shiftTable54)) return colourMapTo4Bits;
    if (r.cmMask == 0x1FF && standard(maskTable53, shiftTable53)) return colourMapTo3Bits;
  }
  return 0;
}

// Tells when a forward copy would overwrite pixels before reading them, which takes shared bits
// and a destination below the source or to its right. With equal rows, sx 2, dx 5 and bbW 4
// overlap; dx 6 does not. For different rows the columns are not compared.
std::uint32_t overlapFlag(const CopyBitsRequest& r) {
  using namespace copyFlag;
  if (r.sourceBits != r.destBits) return noOverlap;
  if (r.dy == r.sy) return r.sx < r.dx && r.dx < r.sx + r.bbW ? overlapRightToLeft : noOverlap;
  return r.sy < r.dy && r.dy < r.sy + r.bbH ? overlapBottomToTop : noOverlap;
}

// The test list is scanned on every miss of the cache; it lies in a block aligned to 32 bytes.
struct FastPathTest {
  std::uint32_t excludedFlags;
  std::int32_t rule;
};
constexpr std::size_t fastPathTestAlignment = 32;

// The block is what malloc returned and what free needs; the list points to the aligned address
// inside it.
void* fastPathTestBlock;
FastPathTest* fastPathTestList;
FastPath* fastPathFuncList;
std::int32_t fastPathCount;

// No loaded rule is -1, so that value marks the cache as empty.
std::int32_t storedCombinationRule = -1;
std::uint32_t storedFlags;
FastPath storedFunc = copyBitsFallback;

}  // namespace

// Sums up a request as one flags word; 0 means that it cannot be described and belongs to the
// general copy.
std::uint32_t classify(const CopyBitsRequest& r) {
  using namespace copyFlag;
  std::uint32_t flags;
  if (r.noSource) {
    flags = noSource | noOverlap;
  } else {
    flags = bppToFlag(r.sourceDepth) | overlapFlag(r);
    // A 32-bit pixel fills its word, so it gets no pixel order flag.
    if (r.sourceDepth < 32) flags |= r.sourceMSB ? sourceMSB : sourceLSB;
  }
  flags |= bppToFlag(r.destDepth) << 8;
  if (r.destDepth < 32) flags |= r.destMSB ? destMSB : destLSB;
  if (!r.noSource) {
    const std::uint32_t map = colourMapFlags(r);
    if (map == 0) return 0;
    flags |= map;
  }
  flags |= r.noHalftone ? noHalftone : r.halftoneHeight == 1 ? halftoneOfOneWord : halftoneOfSeveralWords;
  if (r.combinationRule == 41) {
    // One gamma table without the other fits neither flag.
    if ((r.gammaTable == nullptr) != (r.ungammaTable == nullptr)) return 0;
    flags |= r.gammaTable ? rule41WithGamma : rule41WithoutGamma;
  }
  return flags;
}

std::int32_t numFastPaths() { return fastPathCount; }

// The list is searched from the front and the first match wins. An entry matches when the request
// has none of its excluded flags; rule -1 matches every rule. Null tells the caller to use the
// general copy.
FastPath lookupFastPath(std::int32_t rule, std::uint32_t flags) {
  for (std::int32_t i = 0; i < fastPathCount; ++i) {
    const FastPathTest& test = fastPathTestList[i];
    if ((test.excludedFlags & flags) == 0 && (test.rule == rule || test.rule == -1))
      return fastPathFuncList[i];
  }
  return nullptr;
}

// Puts the new entries in front of the old ones, so later registrations win. Both new lists are
// complete before the old are freed, so a failed allocation changes nothing and gives false.
bool addFastPaths(const FastPathEntry* list, std::int32_t count) {
  if (count <= 0) return true;
  const std::size_t total = static_cast<std::size_t>(fastPathCount) + static_cast<std::size_t>(count);
  void* block = std::malloc(total * sizeof(FastPathTest) + fastPathTestAlignment - 1);
  auto* functions = static_cast<FastPath*>(std::malloc(total * sizeof(FastPath)));
  if (block == nullptr || functions == nullptr) {
    std::free(block);
    std::free(functions);
    return false;
  }
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
  // Rounds up to a multiple of 32: 0x1008 becomes 0x1020. The 31 spare bytes asked for make room
  // for that.
  auto* tests = reinterpret_cast<FastPathTest*>((address + fastPathTestAlignment - 1) &
                                                ~std::uintptr_t{fastPathTestAlignment - 1});
  for (std::int32_t i = 0; i < count; ++i) {
    tests[i] = {list[i].excludedFlags, list[i].rule};
    functions[i] = list[i].function;
  }
  // The first call has no old lists, and memcpy must not be given null pointers.
  if (fastPathCount > 0) {
    std::memcpy(tests + count, fastPathTestList,
                static_cast<std::size_t>(fastPathCount) * sizeof(FastPathTest));
    std::memcpy(functions + count, fastPathFuncList,
                static_cast<std::size_t>(fastPathCount) * sizeof(FastPath));
  }
  std::free(fastPathTestBlock);
  std::free(fastPathFuncList);
  fastPathTestBlock = block;
  fastPathTestList = tests;
  fastPathFuncList = functions;
  fastPathCount = static_cast<std::int32_t>(total);
  // A new entry may now win for the cached rule and flags, so the choice is forgotten.
  storedCombinationRule = -1;
  return true;
}

CopyOutcome copyBitsDispatch(const CopyBitsRequest& request) {
  if (request.bbW <= 0 || request.bbH <= 0) return {};
  const std::uint32_t flags = classify(request);
  // Two Forms that share their bits are not copied as overlapping by the general copy, which is the
  // one to give their pixels.
  const bool sharedBits = !request.noSource && request.sourceBits == request.destBits && !request.sameForm;
  if (flags == 0 || sharedBits) return copyBitsFallback(request, flags);
  if (request.combinationRule != storedCombinationRule || flags != storedFlags) {
    storedCombinationRule = request.combinationRule;
    storedFlags = flags;
    const FastPath found = lookupFastPath(request.combinationRule, flags);
    // The general copy is cached too, which saves repeating a search that found nothing.
    storedFunc = found ? found : copyBitsFallback;
  }
  return storedFunc(request, flags);
}

}  // namespace jexlet::bitblt
