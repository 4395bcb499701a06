// The engine serves one transfer at a time. A primitive, or another module through the exported
// functions, loads a BitBlt into the engine state; copyBits then clips, locks any surface, reads the
// rule's arguments, copies and unlocks. The state holds heap addresses taken by the load, so it is
// good only inside the primitive that loaded it.
#pragma once

#include <bit>
#include <cstdint>

#include "plugins/BitBltPlugin/clipping.h"
#include "plugins/BitBltPlugin/colour_map.h"
#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/support/module.h"

namespace jexlet::bitblt {

// The slots the engine reads: of a Form, and of a BitBlt, whose warping kind has the four corners
// of its source quadrilateral after them, each as x, y and z.
struct FormFields {
  static constexpr std::uint32_t bits = 0, width = 1, height = 2, depth = 3;
};
struct BitBltFields {
  static constexpr std::uint32_t destForm = 0, sourceForm = 1, halftoneForm = 2, combinationRule = 3,
                                 destX = 4, destY = 5, width = 6, height = 7, sourceX = 8, sourceY = 9,
                                 clipX = 10, clipY = 11, clipWidth = 12, clipHeight = 13, colorMap = 14,
                                 firstCorner = 15;
};

inline constexpr std::uint32_t bitBltSlots = 15, warpBltSlots = 27;

inline bool isPixelDepth(std::int32_t depth) {
  return depth > 0 && depth <= 32 && std::has_single_bit(std::uint32_t(depth));
}

// One side of a transfer: a bitmap, or a surface whose pixels are addressable only while locked.
struct Side {
  Oop form = Oop{0};
  std::uint32_t* bits = nullptr;
  std::int32_t surface = -1;
  std::int32_t width = 0, height = 0, depth = 0, pitch = 0;
  bool msb = true;
  bool locked = false;

  bool isSurface() const { return surface >= 0; }
};

struct Engine {
  Oop bitBltOop = Oop{0};
  bool isWarping = false;
  std::int32_t combinationRule = 0;
  bool noSource = true, noHalftone = true;
  Side dest, source;
  Placement placement{};
  Clipped clipped;
  ColourMap map;
  std::uint32_t* halftoneBase = nullptr;
  std::int32_t halftoneHeight = 0;
  std::uint32_t sourceAlpha = 0, componentAlphaModeColor = 0xFFFFFF, componentAlphaModeAlpha = 255;
  const std::uint8_t* gammaLookupTable = nullptr;
  const std::uint8_t* ungammaLookupTable = nullptr;
  std::int32_t affectedL = 0, affectedT = 0, affectedR = 0, affectedB = 0;
  std::uint64_t bitCount = 0;
};

extern Engine engine;
// Rules 30 and 31 in a warp blend with the alpha of the last copy.
extern std::uint32_t lastSourceAlpha;

// A coordinate: nil gives the default; a Float is truncated and must fit 32 bits.
bool readCoordinate(Oop value, std::int64_t defaultValue, std::int64_t& result);
// Answers whether the BitBlt is well-formed; a warping one has the corner slots too.
bool loadBitBltFromwarping(Oop bitBlt, bool warping);
void clip();
// Locks each surface once; answers whether every side that is needed is addressable.
bool lockSurfaces();
void unlockSurfaces();
CopyBitsRequest requestFromEngine();
// The loaded transfer, clipped, locked and copied; the changed rectangle is left in the engine.
// Failures set the primitive failure code.
void copyBits();
void showRectangle(Oop form, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
// The changed rectangle becomes the clipped destination rectangle.
void affectClippedRectangle();
void showAffected();
// The arguments of the current primitive, from the first.
Oop argumentAt(std::int32_t index);
// Rules 22 and 32 count differing pixels and change nothing.
bool onlyCounts(std::int32_t rule);
// Looked up again on the next use of a surface.
void forgetSurfaceFunctions();

}  // namespace jexlet::bitblt
