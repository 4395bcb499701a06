// BitBltPlugin: copies and combines rectangles of pixels between Forms. A primitive loads its BitBlt
// into the engine state below, clips, locks any external surface, and hands a request to the copy
// loops. The other modules reach the same engine through loadBitBltFrom, copyBits and
// copyBitsFromtoat; the addresses these keep are good only inside the primitive that loaded.

#include <bit>
#include <cmath>
#include <cstring>

#include "plugins/BitBltPlugin/clipping.h"
#include "plugins/BitBltPlugin/copy_request.h"
#include "plugins/BitBltPlugin/fast_paths.h"
#include "plugins/BitBltPlugin/pixel_rules.h"
#include "plugins/BitBltPlugin/warp.h"
#include "plugins/support/module.h"

namespace jexlet::bitblt {
namespace {

using QuerySurface = std::int32_t(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*);
using LockSurface = std::uint8_t*(std::int32_t, std::int32_t*, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t);
using UnlockSurface = std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t);

QuerySurface* querySurfaceFn;
LockSurface* lockSurfaceFn;
UnlockSurface* unlockSurfaceFn;

bool findSurfaceFunctions() {
  if (querySurfaceFn && lockSurfaceFn && unlockSurfaceFn) return true;
  querySurfaceFn = moduleFunction<QuerySurface>("ioGetSurfaceFormat", "SurfacePlugin");
  lockSurfaceFn = moduleFunction<LockSurface>("ioLockSurface", "SurfacePlugin");
  unlockSurfaceFn = moduleFunction<UnlockSurface>("ioUnlockSurface", "SurfacePlugin");
  return querySurfaceFn && lockSurfaceFn && unlockSurfaceFn;
}

namespace slot {
enum : std::uint32_t { bits, width, height, depth };
enum : std::uint32_t {
  destForm,
  sourceForm,
  halftoneForm,
  combinationRule,
  destX,
  destY,
  width_,
  height_,
  sourceX,
  sourceY,
  clipX,
  clipY,
  clipWidth,
  clipHeight,
  colorMap,
  firstCorner
};
}  // namespace slot

constexpr std::uint32_t bitBltSlots = 15, warpBltSlots = 27;

bool isPixelDepth(std::int32_t depth) {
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
  Oop bitBlt = Oop{0};
  bool warping = false;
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

Engine engine;
// Rules 30 and 31 in a warp blend with the alpha of the last copy.
std::uint32_t lastSourceAlpha = 0;

// A coordinate: nil gives the default; a Float is truncated and must fit 32 bits.
bool readCoordinate(Oop value, std::int64_t defaultValue, std::int64_t& result) {
  if (value == nilObject()) {
    result = defaultValue;
  } else if (isIntegerObject(value)) {
    result = integerValueOf(value);
  } else if (isFloatObject(value)) {
    const double number = std::trunc(floatValueOf(value));
    if (!(number >= -2147483648.0 && number <= 2147483647.0)) {
      primitiveFail();
      result = 0;
      return false;
    }
    result = static_cast<std::int64_t>(number);
  } else {
    return false;
  }
  return true;
}

bool readExtent(Oop value, bool floatsAllowed, std::int32_t& result) {
  std::int64_t number = 0;
  if (isIntegerObject(value))
    number = integerValueOf(value);
  else if (!floatsAllowed || !isFloatObject(value) || !readCoordinate(value, 0, number))
    return false;
  result = static_cast<std::int32_t>(number);
  return number >= 0;
}

bool loadSide(Side& side, Oop form, bool isSource) {
  side = Side{};
  side.form = form;
  if (!isPointers(form) || numSlotsOf(form) < 4) return false;
  const Oop bits = fetchPointerofObject(slot::bits, form);
  const Oop depth = fetchPointerofObject(slot::depth, form);
  if (!readExtent(fetchPointerofObject(slot::width, form), isSource, side.width) ||
      !readExtent(fetchPointerofObject(slot::height, form), isSource, side.height) || !isIntegerObject(depth))
    return false;
  side.depth = std::abs(integerValueOf(depth));
  side.msb = integerValueOf(depth) > 0;
  if (isIntegerObject(bits)) {
    if (!findSurfaceFunctions()) return false;
    std::int32_t width, height, surfaceDepth, isMSB;
    side.surface = integerValueOf(bits);
    if (!querySurfaceFn(side.surface, &width, &height, &surfaceDepth, &isMSB)) return false;
    side.width = width;
    side.height = height;
    side.depth = surfaceDepth;
    side.msb = isMSB != 0;
    return isPixelDepth(side.depth) && width >= 0 && height >= 0;
  }
  if (!isPixelDepth(side.depth)) return false;
  const std::int64_t pixelsPerWord = 32 / side.depth;
  const std::int64_t pitch = (side.width + pixelsPerWord - 1) / pixelsPerWord * 4;
  const Operand bitsOperand{bits};
  if (!(bitsOperand.isWords() || bitsOperand.isBytes()) || numBytesOf(bits) != pitch * side.height)
    return false;
  side.pitch = static_cast<std::int32_t>(pitch);
  side.bits = firstFixedField<std::uint32_t>(bits);
  return true;
}

// A Word array of four elements, or nil; anything else fails the primitive and counts as nil.
template <class Element>
bool readFourWords(Oop value, std::array<Element, 4>& into) {
  if (value == nilObject()) return false;
  if (!isWords(value) || numBytesOf(value) != 16) {
    primitiveFail();
    return false;
  }
  std::memcpy(into.data(), firstFixedField<std::uint32_t>(value), 16);
  return true;
}

bool loadColourMap(Oop value) {
  ColourMap& map = engine.map;
  map = ColourMap{};
  Oop table = nilObject();
  bool derive = false;
  if (value == nilObject()) {
  } else if (isWords(value)) {
    map.flags = cmPresentFlag;
    table = value;
    derive = true;
  } else if (isPointers(value)) {
    if (numSlotsOf(value) < 3) return false;
    const bool hasShifts = readFourWords(fetchPointerofObject(0, value), map.shifts);
    const bool hasMasks = readFourWords(fetchPointerofObject(1, value), map.masks);
    table = fetchPointerofObject(2, value);
    if (table != nilObject() && !isWords(table)) return false;
    map.flags = cmPresentFlag | cmRecordFlag;
    if (hasShifts && hasMasks && !isIdentity(map.shifts, map.masks)) map.flags |= cmFixedFlag;
  } else {
    return false;
  }
  if (table != nilObject()) {
    const std::uint32_t size = numBytesOf(table) / 4;
    if (size != 0 && !std::has_single_bit(size)) return false;
    if (size != 0) {
      map.table = firstFixedField<std::uint32_t>(table);
      map.tableMask = size - 1;
      map.bitsPerColor = bitsPerColorOfTable(size);
      map.flags |= cmIndexedFlag;
    }
  }
  if (!(map.flags & cmFixedFlag)) {
    map.shifts = {};
    map.masks = {};
  }
  if (derive || !(map.flags & cmRecordFlag))
    setupColorMasks(map, static_cast<std::uint32_t>(engine.source.depth),
                    static_cast<std::uint32_t>(engine.dest.depth));
  return true;
}

bool loadHalftone(Oop form) {
  if (engine.noHalftone) return true;
  if (isPointers(form)) {
    if (numSlotsOf(form) <= 3) return false;
    const Oop bits = fetchPointerofObject(slot::bits, form);
    const Oop height = fetchPointerofObject(slot::height, form);
    if (!isWords(bits)) {
      engine.noHalftone = true;
      return true;
    }
    if (!isIntegerObject(height)) return false;
    engine.halftoneBase = firstFixedField<std::uint32_t>(bits);
    engine.halftoneHeight = integerValueOf(height);
    return engine.halftoneHeight >= 1 && numBytesOf(bits) / 4 >= std::uint32_t(engine.halftoneHeight);
  }
  if (!isWords(form) || numBytesOf(form) < 4) return false;
  engine.halftoneBase = firstFixedField<std::uint32_t>(form);
  engine.halftoneHeight = static_cast<std::int32_t>(numBytesOf(form) / 4);
  return true;
}

bool neverReadsSource(std::int32_t rule) { return rule == 0 || rule == 5 || rule == 10 || rule == 15; }

// Rules 22 and 32 count differing pixels and change nothing.
bool onlyCounts(std::int32_t rule) { return rule == 22 || rule == 32; }

bool loadBitBltFromwarping(Oop bitBlt, bool warping) {
  engine = Engine{};
  engine.bitBlt = bitBlt;
  engine.warping = warping;
  if (!isPointers(bitBlt) || numSlotsOf(bitBlt) < (warping ? warpBltSlots : bitBltSlots)) return false;
  auto field = [&](std::uint32_t index) { return fetchPointerofObject(index, bitBlt); };
  const Oop rule = field(slot::combinationRule);
  if (!isIntegerObject(rule)) return false;
  engine.combinationRule = integerValueOf(rule);
  if (engine.combinationRule < 0 || engine.combinationRule >= ruleCount || engine.combinationRule == 16 ||
      engine.combinationRule == 17)
    return false;
  const Oop sourceForm = field(slot::sourceForm), halftoneForm = field(slot::halftoneForm);
  engine.noSource = sourceForm == nilObject() || neverReadsSource(engine.combinationRule);
  engine.noHalftone = halftoneForm == nilObject() || neverReadsSource(engine.combinationRule);

  if (!loadSide(engine.dest, field(slot::destForm), false)) return false;
  Placement& p = engine.placement;
  if (!readCoordinate(field(slot::destX), 0, p.destX) || !readCoordinate(field(slot::destY), 0, p.destY) ||
      !readCoordinate(field(slot::width_), engine.dest.width, p.width) ||
      !readCoordinate(field(slot::height_), engine.dest.height, p.height))
    return false;
  if (!engine.noSource) {
    if (!loadSide(engine.source, sourceForm, true) || !loadColourMap(field(slot::colorMap))) return false;
    if (!readCoordinate(field(slot::sourceX), 0, p.sourceX) ||
        !readCoordinate(field(slot::sourceY), 0, p.sourceY))
      return false;
  }
  if (!loadHalftone(halftoneForm)) return false;
  if (!readCoordinate(field(slot::clipX), 0, p.clipX) || !readCoordinate(field(slot::clipY), 0, p.clipY) ||
      !readCoordinate(field(slot::clipWidth), engine.dest.width, p.clipWidth) ||
      !readCoordinate(field(slot::clipHeight), engine.dest.height, p.clipHeight))
    return false;
  cutClipToDestination(p, engine.dest.width, engine.dest.height);
  return !failed();
}

std::int32_t loadBitBltFrom(Oop bitBlt) { return loadBitBltFromwarping(bitBlt, false); }

// Locks each surface once; answers whether every side that is needed is addressable.
bool lockSurfaces() {
  Side& dest = engine.dest;
  Side& source = engine.source;
  const Clipped& c = engine.clipped;
  const bool useSource = !engine.noSource;
  if (!dest.isSurface() && !(useSource && source.isSurface())) return true;
  if (!findSurfaceFunctions()) return false;
  auto lock = [](Side& side, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    std::int32_t pitch = 0;
    std::uint8_t* bits = lockSurfaceFn(side.surface, &pitch, x, y, w, h);
    side.locked = bits != nullptr;
    side.bits = reinterpret_cast<std::uint32_t*>(bits);
    side.pitch = pitch;
    return side.locked;
  };
  if (dest.isSurface()) {
    if (useSource && source.isSurface() && source.surface == dest.surface) {
      std::int32_t left = std::min(c.sx, c.dx), top = std::min(c.sy, c.dy);
      std::int32_t right = std::max(c.sx, c.dx) + c.bbW, bottom = std::max(c.sy, c.dy) + c.bbH;
      if (engine.warping) left = top = 0, right = source.width, bottom = source.height;
      if (!lock(dest, left, top, right - left, bottom - top)) return false;
      source.bits = dest.bits;
      source.pitch = dest.pitch;
      return true;
    }
    if (!lock(dest, c.dx, c.dy, c.bbW, c.bbH)) return false;
  }
  if (useSource && source.isSurface()) {
    if (engine.warping) return lock(source, 0, 0, source.width, source.height);
    return lock(source, c.sx, c.sy, c.bbW, c.bbH);
  }
  return true;
}

void unlockSurfaces() {
  Side& dest = engine.dest;
  Side& source = engine.source;
  if (dest.locked) {
    unlockSurfaceFn(dest.surface, engine.affectedL, engine.affectedT, engine.affectedR - engine.affectedL,
                    engine.affectedB - engine.affectedT);
    dest.locked = false;
  }
  if (source.locked) {
    unlockSurfaceFn(source.surface, 0, 0, 0, 0);
    source.locked = false;
  }
  if (dest.isSurface()) dest.bits = nullptr, dest.pitch = 0;
  if (source.isSurface()) source.bits = nullptr, source.pitch = 0;
}

// The arguments of the current primitive, from the first.
Oop argumentAt(std::int32_t index) { return stackValue(methodArgumentCount() - index); }

const std::uint8_t* gammaTableAt(std::int32_t index) {
  const Oop table = argumentAt(index);
  if (isIntegerObject(table)) {
    primitiveFail();
    return nullptr;
  }
  if (!Operand{table}.isBytes()) return nullptr;
  if (numBytesOf(table) < 256) {
    primitiveFail();
    return nullptr;
  }
  return firstFixedField<std::uint8_t>(table);
}

void readRuleArguments() {
  const std::int32_t n = methodArgumentCount();
  auto integerAt = [](std::int32_t index) {
    const Oop value = argumentAt(index);
    if (!isIntegerObject(value)) primitiveFail();
    return isIntegerObject(value) ? integerValueOf(value) : 0;
  };
  if (engine.combinationRule == 41) {
    if (n == 0) primitiveFail();
    if (n > 1) engine.componentAlphaModeAlpha = static_cast<std::uint32_t>(integerAt(2));
    if (n >= 1) engine.componentAlphaModeColor = static_cast<std::uint32_t>(integerAt(1));
    if (n == 4) {
      engine.gammaLookupTable = gammaTableAt(3);
      engine.ungammaLookupTable = gammaTableAt(4);
    }
  }
  if (engine.combinationRule == 30 || engine.combinationRule == 31) {
    if (n != 1) return primitiveFail();
    const std::int32_t alpha = integerAt(1);
    if (alpha < 0 || alpha > 255) return primitiveFail();
    engine.sourceAlpha = lastSourceAlpha = static_cast<std::uint32_t>(alpha);
  }
}

CopyBitsRequest requestFromEngine() {
  const Clipped& c = engine.clipped;
  const Side& s = engine.source;
  const Side& d = engine.dest;
  CopyBitsRequest r{};
  r.combinationRule = engine.combinationRule;
  r.noSource = engine.noSource;
  if (!engine.noSource) {
    r.sourceBits = s.bits;
    r.sourceDepth = s.depth;
    r.sourcePitch = s.pitch;
    r.sourceMSB = s.msb;
    r.sameForm = s.form == d.form;
  }
  r.sx = c.sx;
  r.sy = c.sy;
  r.destBits = d.bits;
  r.destDepth = d.depth;
  r.destPitch = d.pitch;
  r.destMSB = d.msb;
  r.dx = c.dx;
  r.dy = c.dy;
  r.bbW = c.bbW;
  r.bbH = c.bbH;
  if (!engine.noSource) {
    r.cmFlags = engine.map.flags;
    if (engine.map.flags & cmFixedFlag) {
      r.cmShiftTable = engine.map.shifts.data();
      r.cmMaskTable = engine.map.masks.data();
    }
    r.cmMask = engine.map.tableMask;
    r.cmLookupTable = engine.map.table;
  }
  r.noHalftone = engine.noHalftone;
  r.halftoneHeight = engine.halftoneHeight;
  r.halftoneBase = engine.halftoneBase;
  if (engine.combinationRule == 30 || engine.combinationRule == 31) r.ruleWord0 = engine.sourceAlpha;
  if (engine.combinationRule == 41) {
    r.ruleWord0 = engine.componentAlphaModeColor;
    r.ruleWord1 = engine.componentAlphaModeAlpha;
    r.gammaTable = engine.gammaLookupTable;
    r.ungammaTable = engine.ungammaLookupTable;
  }
  return r;
}

void clip() {
  engine.clipped = clipRange(engine.placement, !engine.noSource && !engine.warping, engine.source.width,
                             engine.source.height);
}

void copyBits() {
  engine.bitCount = 0;
  engine.affectedL = engine.affectedT = engine.affectedR = engine.affectedB = 0;
  clip();
  if (engine.clipped.empty()) return;
  if (!lockSurfaces()) {
    unlockSurfaces();
    return primitiveFail();
  }
  readRuleArguments();
  if (failed()) return unlockSurfaces();
  const Clipped& c = engine.clipped;
  if (!onlyCounts(engine.combinationRule)) {
    engine.affectedL = c.dx;
    engine.affectedT = c.dy;
    engine.affectedR = c.dx + c.bbW;
    engine.affectedB = c.dy + c.bbH;
  }
  engine.bitCount = copyBitsDispatch(requestFromEngine()).bitCount;
  unlockSurfaces();
}

void showRectangle(Oop form, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  auto clamped = [](std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  };
  showDisplayBitsLeftTopRightBottom(form, clamped(left), clamped(top), clamped(right), clamped(bottom));
}

void showAffected() {
  showRectangle(engine.dest.form, engine.affectedL, engine.affectedT, engine.affectedR, engine.affectedB);
}

// For other modules: each answers 1, or 0 when the primitive has failed.
std::int32_t copyBitsEntry() {
  copyBits();
  return !failed();
}

std::int32_t copyBitsFromtoat(std::int32_t startX, std::int32_t stopX, std::int32_t y) {
  engine.placement.destX = engine.placement.sourceX = startX;
  engine.placement.destY = y;
  engine.placement.width = std::int64_t{stopX} - startX;
  copyBits();
  showAffected();
  return !failed();
}

void primitiveCopyBits() {
  if (!loadBitBltFromwarping(stackValue(methodArgumentCount()), false)) return primitiveFail();
  copyBits();
  if (failed()) return;
  showAffected();
  if (failed()) return;
  if (onlyCounts(engine.combinationRule))
    methodReturnValue(positive64BitIntegerFor(engine.bitCount));
  else
    methodReturnReceiver();
}

std::int32_t sign(std::int32_t value) { return (value > 0) - (value < 0); }

// A line shows what it has drawn whenever the union of its copies covers more pixels than this.
constexpr std::int64_t lineBatchArea = 4000;
constexpr std::int64_t emptyUnionLow = 9999, emptyUnionHigh = -9999;

// Neither end of the line is drawn; the caller draws them.
void primitiveDrawLoop() {
  Arguments args{2};
  const std::int32_t xDelta = args.integer(0), yDelta = args.integer(1);
  if (args.failed()) return;
  const Oop bitBlt = stackValue(2);
  if (!loadBitBltFromwarping(bitBlt, false)) return primitiveFail();
  const std::int32_t dx = sign(xDelta), dy = sign(yDelta);
  const std::int64_t px = std::abs(std::int64_t{xDelta}), py = std::abs(std::int64_t{yDelta});
  const bool alongX = px > py;
  const std::int64_t n = std::max(px, py), minor = alongX ? py : px;
  std::int64_t error = n / 2;
  Placement& p = engine.placement;
  std::int64_t left = emptyUnionLow, top = emptyUnionLow, right = emptyUnionHigh, bottom = emptyUnionHigh;
  for (std::int64_t i = 1; i <= n; ++i) {
    (alongX ? p.destX : p.destY) += alongX ? dx : dy;
    error -= minor;
    if (error < 0) {
      (alongX ? p.destY : p.destX) += alongX ? dy : dx;
      error += n;
    }
    if (i == n) break;
    copyBits();
    if (failed()) return;
    if (engine.affectedL < engine.affectedR && engine.affectedT < engine.affectedB) {
      left = std::min<std::int64_t>(left, engine.affectedL);
      top = std::min<std::int64_t>(top, engine.affectedT);
      right = std::max<std::int64_t>(right, engine.affectedR);
      bottom = std::max<std::int64_t>(bottom, engine.affectedB);
      if ((right - left) * (bottom - top) > lineBatchArea) {
        showRectangle(engine.dest.form, left, top, right, bottom);
        left = top = emptyUnionLow, right = bottom = emptyUnionHigh;
      }
    }
  }
  if (!isIntegerValue(p.destX) || !isIntegerValue(p.destY)) return primitiveFail();
  storePointerUncheckedofObjectwithValue(slot::destX, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(p.destX)));
  storePointerUncheckedofObjectwithValue(slot::destY, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(p.destY)));
  showRectangle(engine.dest.form, left, top, right, bottom);
  if (!failed()) methodReturnReceiver();
}

void primitiveDisplayString() {
  Arguments args{6};
  const Operand string = args[0];
  const std::int32_t start = args.integer(1), stop = args.integer(2);
  const Slots glyphMap = args[3].array(256), xTable = args[4].array();
  const std::int32_t kernDelta = args.integer(5);
  require(string.isBytes() && glyphMap.size() == 256);
  if (args.failed()) return;
  const std::span<const std::uint8_t> characters = string.bytes();
  require(start > 0 && stop > 0 && std::uint32_t(stop) <= characters.size());
  if (args.failed()) return;
  const Oop bitBlt = args.receiver().oop();
  if (!loadBitBltFromwarping(bitBlt, false) || engine.combinationRule == 30 || engine.combinationRule == 31)
    return primitiveFail();
  const bool quick = !engine.noSource && !engine.dest.isSurface() && !engine.source.isSurface() &&
                     engine.source.form != engine.dest.form &&
                     (engine.map.flags != 0 || engine.source.depth != engine.dest.depth ||
                      engine.source.msb != engine.dest.msb);
  Placement& p = engine.placement;
  const std::int64_t firstX = p.destX;
  for (std::int32_t index = start; index <= stop; ++index) {
    const Oop glyph = glyphMap[characters[std::size_t(index - 1)]].oop();
    if (!isIntegerObject(glyph)) return primitiveFail();
    const std::int32_t g = integerValueOf(glyph);
    if (g < 0 || std::int64_t{g} > std::int64_t{xTable.size()} - 2) return primitiveFail();
    const Oop left = xTable[std::uint32_t(g)].oop(), right = xTable[std::uint32_t(g) + 1].oop();
    if (!isIntegerObject(left) || !isIntegerObject(right)) return primitiveFail();
    p.sourceX = integerValueOf(left);
    p.width = std::int64_t{integerValueOf(right)} - p.sourceX;
    if (quick) {
      clip();
      if (!engine.clipped.empty()) {
        CopyBitsRequest request = requestFromEngine();
        request.ruleWord0 = 0xFFFFFF;  // the defaults of rule 41
        request.ruleWord1 = 255;
        copyLoopPixMap(request);
        const Clipped& c = engine.clipped;
        engine.affectedL = c.dx, engine.affectedT = c.dy, engine.affectedR = c.dx + c.bbW,
        engine.affectedB = c.dy + c.bbH;
      }
    } else {
      copyBits();
      if (failed()) return;
    }
    p.destX += p.width + kernDelta;
  }
  if (!isIntegerValue(p.destX)) return primitiveFail();
  engine.affectedL = static_cast<std::int32_t>(std::clamp<std::int64_t>(firstX, INT32_MIN, INT32_MAX));
  showAffected();
  storePointerUncheckedofObjectwithValue(slot::destX, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(p.destX)));
  if (!failed()) methodReturnReceiver();
}

void primitivePixelValueAt() {
  Arguments args{2};
  const std::int32_t x = args.integer(0), y = args.integer(1);
  if (args.failed()) return;
  if (x < 0 || y < 0) return args.answer(integerObjectOf(0));
  const Slots form = args.receiver().slots(4);
  const Operand bits = form[slot::bits];
  const std::int32_t width = form[slot::width].integer(), height = form[slot::height].integer();
  const std::int32_t depth = form[slot::depth].integer();
  require(bits.isWords() || bits.isBytes());
  if (args.failed()) return;
  if (x >= width || y >= height) return args.answer(integerObjectOf(0));
  if (!require(isPixelDepth(depth))) return;
  const std::int64_t ppw = 32 / depth, stride = (std::int64_t{width} + ppw - 1) / ppw;
  if (!require(numBytesOf(bits.oop()) == stride * height * 4)) return;
  const std::uint32_t word = firstFixedField<std::uint32_t>(bits.oop())[y * stride + x / ppw];
  args.answerUnsigned((word >> (32 - ((x % ppw) + 1) * depth)) & maskTable[std::uint32_t(depth)]);
}

// Smoothed samples are averaged as 32-bit colours, so a derived map starts from 8-bit components;
// with no table and a destination of 32 bits the average is stored as it is.
void mapFromAverages(ColourMap& map) {
  map.flags &= ~cmFixedFlag;
  map.shifts = {};
  map.masks = {};
  if (map.table && map.bitsPerColor != 0)
    setupColorMasksFromto(map, 8, map.bitsPerColor);
  else if (!map.table && engine.dest.depth == 16)
    setupColorMasksFromto(map, 8, 5);
  if (map.flags == cmPresentFlag && !map.table) map.flags = 0;
}

void primitiveWarpBits() {
  const std::int32_t n = methodArgumentCount();
  const Oop bitBlt = stackValue(n);
  if (!loadBitBltFromwarping(bitBlt, true)) return primitiveFail();
  engine.sourceAlpha = lastSourceAlpha;
  clip();
  if (engine.noSource || engine.clipped.empty()) return methodReturnReceiver();

  WarpRequest warp{};
  for (std::uint32_t corner = 0; corner < 4; ++corner)
    for (std::uint32_t axis = 0; axis < 2; ++axis) {
      std::int64_t value = 0;
      if (!readCoordinate(fetchPointerofObject(slot::firstCorner + 3 * corner + axis, bitBlt), 0, value))
        return primitiveFail();
      warp.corners[corner][axis] = static_cast<std::int32_t>(value);
    }
  warp.smoothing = 1;
  if (n == 2) {
    const Oop smoothing = argumentAt(1), sourceMap = argumentAt(2);
    if (!isIntegerObject(smoothing)) return primitiveFail();
    warp.smoothing = std::max(1, integerValueOf(smoothing));
    if (sourceMap == nilObject()) {
      if (engine.source.depth < 16) return primitiveFail();
    } else {
      const std::uint64_t needed = engine.source.depth >= 32 ? 1 : std::uint64_t{1} << engine.source.depth;
      if (!isWords(sourceMap) || numBytesOf(sourceMap) / 4 < needed) return primitiveFail();
      warp.sourceMap = firstFixedField<std::uint32_t>(sourceMap);
    }
  }
  if (warp.smoothing > 1 && !(engine.map.flags & cmRecordFlag)) mapFromAverages(engine.map);
  if (!lockSurfaces()) {
    unlockSurfaces();
    return primitiveFail();
  }
  const Clipped& c = engine.clipped;
  engine.affectedL = c.dx, engine.affectedT = c.dy, engine.affectedR = c.dx + c.bbW,
  engine.affectedB = c.dy + c.bbH;
  warp.copy = requestFromEngine();
  warp.copy.ruleWord0 = engine.combinationRule == 41 ? 0xFFFFFF : engine.sourceAlpha;
  warp.copy.ruleWord1 = 255;
  warp.copy.gammaTable = warp.copy.ungammaTable = nullptr;
  warp.sourceWidth = engine.source.width;
  warp.sourceHeight = engine.source.height;
  const Placement& p = engine.placement;
  warp.destX = static_cast<std::int32_t>(p.destX);
  warp.destY = static_cast<std::int32_t>(p.destY);
  warp.width = static_cast<std::int32_t>(p.width);
  warp.height = static_cast<std::int32_t>(p.height);
  warpBits(warp);
  unlockSurfaces();
  showAffected();
  if (!failed()) methodReturnReceiver();
}

std::int32_t initialiseModule() {
  initialiseCopyBits();
  return 1;
}

std::int32_t moduleUnloaded(const char* name) {
  if (std::strcmp(name, "SurfacePlugin") == 0)
    querySurfaceFn = nullptr, lockSurfaceFn = nullptr, unlockSurfaceFn = nullptr;
  return 1;
}

}  // namespace
}  // namespace jexlet::bitblt

namespace jexlet {

extern const ExportTable BitBltPlugin_exports = builtinModule<"BitBltPlugin">({
    exportPrimitive("primitiveCopyBits", bitblt::primitiveCopyBits),
    exportPrimitive("primitiveWarpBits", bitblt::primitiveWarpBits),
    exportPrimitive("primitiveDrawLoop", bitblt::primitiveDrawLoop),
    exportPrimitive("primitiveDisplayString", bitblt::primitiveDisplayString),
    exportPrimitive("primitivePixelValueAt", bitblt::primitivePixelValueAt),
    exportFunction("loadBitBltFrom", bitblt::loadBitBltFrom),
    exportFunction("copyBits", bitblt::copyBitsEntry),
    exportFunction("copyBitsFromtoat", bitblt::copyBitsFromtoat),
    exportFunction("initialiseModule", bitblt::initialiseModule),
    exportFunction("moduleUnloaded", bitblt::moduleUnloaded),
});

}  // namespace jexlet
