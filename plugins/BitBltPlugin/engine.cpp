// The loaded transfer: a BitBlt taken apart into the engine state, checked, clipped, its surfaces
// locked around the copy and its rule's arguments read from the current primitive's stack.

#include "plugins/BitBltPlugin/engine.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "plugins/BitBltPlugin/fast_paths.h"
#include "plugins/BitBltPlugin/pixel_rules.h"

namespace jexlet::bitblt {

// One transfer is loaded at a time: loadBitBltFromwarping resets this state, and clipping,
// locking, the copy and the display update work on it in turn.
Engine engine;
// Kept apart from engine, so it outlives the reset at the next load.
std::uint32_t lastSourceAlpha = 0;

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

}  // namespace

// Nil takes the default and a float is cut towards zero, so -2.7 becomes -2. A float out of the
// 32-bit range fails the primitive and gives 0; a value of another kind only returns false and
// leaves result untouched.
bool readCoordinate(Oop value, std::int64_t defaultValue, std::int64_t& result) {
  if (value == nilObject()) {
    result = defaultValue;
  } else if (isIntegerObject(value)) {
    result = integerValueOf(value);
  } else if (isFloatObject(value)) {
    const double number = std::trunc(floatValueOf(value));
    // The negated test also catches NaN, for which both comparisons are false.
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

namespace {

bool readExtent(Oop value, bool floatsAllowed, std::int32_t& result) {
  std::int64_t number = 0;
  if (isIntegerObject(value))
    number = integerValueOf(value);
  else if (!floatsAllowed || !isFloatObject(value) || !readCoordinate(value, 0, number))
    return false;
  result = static_cast<std::int32_t>(number);
  return number >= 0;
}

// Reads a Form into side. When its bits are an integer, that is a surface handle, and the
// surface's own size, depth and pixel order replace the Form's; bits and pitch then wait for
// lockSurfaces.
bool loadSide(Side& side, Oop form, bool isSource) {
  side = Side{};
  side.form = form;
  if (!isPointers(form) || numSlotsOf(form) < 4) return false;
  const Oop bits = fetchPointerofObject(FormFields::bits, form);
  const Oop depth = fetchPointerofObject(FormFields::depth, form);
  if (!readExtent(fetchPointerofObject(FormFields::width, form), isSource, side.width) ||
      !readExtent(fetchPointerofObject(FormFields::height, form), isSource, side.height) ||
      !isIntegerObject(depth))
    return false;
  // The sign of the depth gives the pixel order: 8 is 8-bit MSB, -8 is 8-bit with the first pixel
  // in the low bits.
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
  // Rows are padded to whole 32-bit words: 5 pixels of 8 bits take 8 bytes. The bits must have
  // exactly the size this gives, because the copy loops work from coordinates and pitch and know
  // nothing of the object's size.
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

// Takes nil, a Word array used as the lookup table, or a record of shifts, masks and table. Both
// sides must be loaded before, since a fixed part is derived from their depths unless the map is a
// record.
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
    // The fixed part counts only when shifts and masks are both given and change something;
    // otherwise they are cleared below.
    if (hasShifts && hasMasks && !isIdentity(map.shifts, map.masks)) map.flags |= cmFixedFlag;
  } else {
    return false;
  }
  if (table != nilObject()) {
    const std::uint32_t size = numBytesOf(table) / 4;
    // ColourMap::mapped finds the entry with pixel & tableMask, which covers the table exactly
    // only when its size is a power of two. An empty table is accepted and leaves the indexed part
    // off.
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
  // This comes after the table, whose bitsPerColor decides the target width. Even a nil map gets a
  // fixed part here when the component widths differ, as in a copy from 32 to 16 bits.
  if (derive || !(map.flags & cmRecordFlag))
    setupColorMasks(map, static_cast<std::uint32_t>(engine.source.depth),
                    static_cast<std::uint32_t>(engine.dest.depth));
  return true;
}

bool loadHalftone(Oop form) {
  if (engine.noHalftone) return true;
  if (isPointers(form)) {
    if (numSlotsOf(form) <= 3) return false;
    const Oop bits = fetchPointerofObject(FormFields::bits, form);
    const Oop height = fetchPointerofObject(FormFields::height, form);
    // A Form whose bits are not words is treated as no halftone and does not fail the load.
    if (!isWords(bits)) {
      engine.noHalftone = true;
      return true;
    }
    if (!isIntegerObject(height)) return false;
    engine.halftoneBase = firstFixedField<std::uint32_t>(bits);
    engine.halftoneHeight = integerValueOf(height);
    // Copy::halftone takes the row modulo this height, so it must not be 0, and there must be a
    // word for each row.
    return engine.halftoneHeight >= 1 && numBytesOf(bits) / 4 >= std::uint32_t(engine.halftoneHeight);
  }
  if (!isWords(form) || numBytesOf(form) < 4) return false;
  engine.halftoneBase = firstFixedField<std::uint32_t>(form);
  engine.halftoneHeight = static_cast<std::int32_t>(numBytesOf(form) / 4);
  return true;
}

// For these rules the source Form and the halftone are not loaded, so a bad one does not fail the
// transfer.
bool neverReadsSource(std::int32_t rule) { return rule == 0 || rule == 5 || rule == 10 || rule == 15; }

}  // namespace

bool onlyCounts(std::int32_t rule) { return rule == 22 || rule == 32; }

// Takes the object apart field by field and returns false at the first one that does not fit. The
// destination comes before the placement because its size is the default for a nil width, height
// or clip extent. On success, clip can follow.
bool loadBitBltFromwarping(Oop bitBlt, bool warping) {
  engine = Engine{};
  engine.bitBltOop = bitBlt;
  engine.isWarping = warping;
  if (!isPointers(bitBlt) || numSlotsOf(bitBlt) < (warping ? warpBltSlots : bitBltSlots)) return false;
  auto field = [&](std::uint32_t index) { return fetchPointerofObject(index, bitBlt); };
  const Oop rule = field(BitBltFields::combinationRule);
  if (!isIntegerObject(rule)) return false;
  engine.combinationRule = integerValueOf(rule);
  if (engine.combinationRule < 0 || engine.combinationRule >= ruleCount || engine.combinationRule == 16 ||
      engine.combinationRule == 17)
    return false;
  const Oop sourceForm = field(BitBltFields::sourceForm), halftoneForm = field(BitBltFields::halftoneForm);
  engine.noSource = sourceForm == nilObject() || neverReadsSource(engine.combinationRule);
  engine.noHalftone = halftoneForm == nilObject() || neverReadsSource(engine.combinationRule);

  if (!loadSide(engine.dest, field(BitBltFields::destForm), false)) return false;
  Placement& p = engine.placement;
  if (!readCoordinate(field(BitBltFields::destX), 0, p.destX) ||
      !readCoordinate(field(BitBltFields::destY), 0, p.destY) ||
      !readCoordinate(field(BitBltFields::width), engine.dest.width, p.width) ||
      !readCoordinate(field(BitBltFields::height), engine.dest.height, p.height))
    return false;
  if (!engine.noSource) {
    if (!loadSide(engine.source, sourceForm, true) || !loadColourMap(field(BitBltFields::colorMap)))
      return false;
    if (!readCoordinate(field(BitBltFields::sourceX), 0, p.sourceX) ||
        !readCoordinate(field(BitBltFields::sourceY), 0, p.sourceY))
      return false;
  }
  if (!loadHalftone(halftoneForm)) return false;
  if (!readCoordinate(field(BitBltFields::clipX), 0, p.clipX) ||
      !readCoordinate(field(BitBltFields::clipY), 0, p.clipY) ||
      !readCoordinate(field(BitBltFields::clipWidth), engine.dest.width, p.clipWidth) ||
      !readCoordinate(field(BitBltFields::clipHeight), engine.dest.height, p.clipHeight))
    return false;
  cutClipToDestination(p, engine.dest.width, engine.dest.height);
  // readFourWords can fail the primitive without a false result reaching this point, so the
  // failure flag is asked as well.
  return !failed();
}

// Works on engine.clipped, so clip must run first. Returning false may leave the destination
// locked, so the caller has to call unlockSurfaces in that case too.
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
    // A surface copied onto itself is locked once, over the rectangle that covers both areas: sx
    // 10, dx 30 and bbW 20 give 10 to 50. source.locked stays false, so it is unlocked once.
    if (useSource && source.isSurface() && source.surface == dest.surface) {
      std::int32_t left = std::min(c.sx, c.dx), top = std::min(c.sy, c.dy);
      std::int32_t right = std::max(c.sx, c.dx) + c.bbW, bottom = std::max(c.sy, c.dy) + c.bbH;
      if (engine.isWarping) left = top = 0, right = source.width, bottom = source.height;
      if (!lock(dest, left, top, right - left, bottom - top)) return false;
      source.bits = dest.bits;
      source.pitch = dest.pitch;
      return true;
    }
    if (!lock(dest, c.dx, c.dy, c.bbW, c.bbH)) return false;
  }
  if (useSource && source.isSurface()) {
    // The source of a warp is not clipped, so its whole surface is locked.
    if (engine.isWarping) return lock(source, 0, 0, source.width, source.height);
    return lock(source, c.sx, c.sy, c.bbW, c.bbH);
  }
  return true;
}

// Hands the changed rectangle back with the destination and an empty one with the source. Bits and
// pitch are cleared, since they hold only while the lock does; this also covers a source that
// shared the destination's lock.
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

// Arguments count from 1 and the last is on top of the stack: of four, the first is stackValue(3).
Oop argumentAt(std::int32_t index) { return stackValue(methodArgumentCount() - index); }

namespace {

// An integer or a byte object shorter than 256 fails the primitive; another object that has no
// bytes means no table.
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

// Rule 41 takes a colour, then optionally an alpha, and the two gamma tables only when there are
// exactly four arguments. Rules 30 and 31 take one alpha from 0 to 255.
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

}  // namespace

// The request points into engine.map and at the bits of both sides, so it must be used before the
// engine is loaded again or the surfaces are unlocked.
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
  engine.clipped = clipRange(engine.placement, !engine.noSource && !engine.isWarping, engine.source.width,
                             engine.source.height);
}

// The order matters: clipping gives the rectangles to lock, and the arguments are read before the
// affected rectangle is set, so a failure on the way unlocks with an empty one. An empty clip ends
// without locking or reading arguments.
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
  if (!onlyCounts(engine.combinationRule)) affectClippedRectangle();
  engine.bitCount = copyBitsDispatch(requestFromEngine()).bitCount;
  unlockSurfaces();
}

void showRectangle(Oop form, std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  auto clamped = [](std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  };
  showDisplayBitsLeftTopRightBottom(form, clamped(left), clamped(top), clamped(right), clamped(bottom));
}

void forgetSurfaceFunctions() {
  querySurfaceFn = nullptr, lockSurfaceFn = nullptr, unlockSurfaceFn = nullptr;
}

// Right and bottom are exclusive: dx 10 and bbW 5 give 10 to 15.
void affectClippedRectangle() {
  const Clipped& c = engine.clipped;
  engine.affectedL = c.dx;
  engine.affectedT = c.dy;
  engine.affectedR = c.dx + c.bbW;
  engine.affectedB = c.dy + c.bbH;
}

void showAffected() {
  showRectangle(engine.dest.form, engine.affectedL, engine.affectedT, engine.affectedR, engine.affectedB);
}

}  // namespace jexlet::bitblt
