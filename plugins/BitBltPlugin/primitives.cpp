// BitBltPlugin: copies and combines rectangles of pixels between Forms, draws lines and strings,
// warps and reads pixels. The other modules reach the same engine through loadBitBltFrom, copyBits
// and copyBitsFromtoat; the addresses these keep are good only inside the primitive that loaded.

#include <cstring>

#include "plugins/BitBltPlugin/engine.h"
#include "plugins/BitBltPlugin/fast_paths.h"
#include "plugins/BitBltPlugin/line_walk.h"
#include "plugins/BitBltPlugin/pixel_rules.h"
#include "plugins/BitBltPlugin/warp.h"
#include "plugins/support/module.h"

namespace jexlet::bitblt {
namespace {

// Leaves the transfer loaded in engine, where later calls to copyBits and copyBitsFromtoat find
// it.
std::int32_t loadBitBltFrom(Oop bitBlt) { return loadBitBltFromwarping(bitBlt, false); }

// For other modules: each answers 1, or 0 when the primitive has failed.
std::int32_t copyBitsEntry() {
  copyBits();
  return !failed();
}

// Copies one row from startX up to but not including stopX, so 10 and 14 give a width of 4. The
// source is read from the same x, while sourceY and the rest come from the last load. The width is
// computed in 64 bits because the difference of two 32-bit values may not fit in 32.
std::int32_t copyBitsFromtoat(std::int32_t startX, std::int32_t stopX, std::int32_t y) {
  engine.placement.destX = engine.placement.sourceX = startX;
  engine.placement.destY = y;
  engine.placement.width = std::int64_t{stopX} - startX;
  copyBits();
  showAffected();
  return !failed();
}

void primitiveCopyBits() {
  // The receiver lies below the arguments on the stack, so its position depends on how many were
  // passed.
  if (!loadBitBltFromwarping(stackValue(methodArgumentCount()), false)) return primitiveFail();
  copyBits();
  if (failed()) return;
  showAffected();
  if (failed()) return;
  // A counting rule leaves the destination as it was, so its tally is the answer in place of the
  // receiver.
  if (onlyCounts(engine.combinationRule))
    methodReturnValue(positive64BitIntegerFor(engine.bitCount));
  else
    methodReturnReceiver();
}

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
  // For deltas (3, 1) there are 3 steps, and the pen is copied at offsets (1, 0) and (2, 1).
  const LineWalk walk{xDelta, yDelta};
  Placement& p = engine.placement;
  const std::int64_t startX = p.destX, startY = p.destY;
  // The range leaves out step 0 and the last step, which are the ends of the line. Deltas of 0
  // give the empty range from 1 to -1, so no position is computed and minorSteps never divides by
  // 0 steps.
  const LineWalk::Range copies =
      walk.stepsMeeting(startX, startY, p.width, p.height, p.clipX, p.clipY, p.clipX + p.clipWidth,
                        p.clipY + p.clipHeight, {1, walk.steps - 1});
  std::int64_t left = emptyUnionLow, top = emptyUnionLow, right = emptyUnionHigh, bottom = emptyUnionHigh;
  for (std::int64_t i = copies.first; i <= copies.last; ++i) {
    // Each position is computed from the start of the line, not from the previous copy, because
    // the first copy may lie far along it.
    p.destX = startX + walk.xAfter(i);
    p.destY = startY + walk.yAfter(i);
    copyBits();
    if (failed()) return;
    // A copy that was clipped away must not stretch the union.
    if (engine.affectedL < engine.affectedR && engine.affectedT < engine.affectedB) {
      left = std::min<std::int64_t>(left, engine.affectedL);
      top = std::min<std::int64_t>(top, engine.affectedT);
      right = std::max<std::int64_t>(right, engine.affectedR);
      bottom = std::max<std::int64_t>(bottom, engine.affectedB);
      // A diagonal drawn with a one-pixel pen is shown once it spans 64 by 64 = 4096 pixels; 63 by
      // 63 = 3969 still waits.
      if ((right - left) * (bottom - top) > lineBatchArea) {
        showRectangle(engine.dest.form, left, top, right, bottom);
        left = top = emptyUnionLow, right = bottom = emptyUnionHigh;
      }
    }
  }
  // The sums are made in 64 bits and must fit the image's small integers before they are stored. A
  // failure here leaves the drawn pixels in place but the object's position unchanged.
  const std::int64_t endX = startX + xDelta, endY = startY + yDelta;
  if (!isIntegerValue(endX) || !isIntegerValue(endY)) return primitiveFail();
  // Moves the object's destination to the end of the line, so that a following line can start
  // there. This happens even when the clip rectangle hid every copy.
  storePointerUncheckedofObjectwithValue(BitBltFields::destX, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(endX)));
  storePointerUncheckedofObjectwithValue(BitBltFields::destY, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(endY)));
  showRectangle(engine.dest.form, left, top, right, bottom);
  if (!failed()) methodReturnReceiver();
}

// A glyph between two bitmaps that differ in format goes straight to the pixel-map loop, with no
// surface to lock and the defaults of rule 41.
void copyGlyphQuickly() {
  // The placement has changed since the previous glyph, so clipping has to be redone before the
  // request is built from the engine.
  clip();
  if (engine.clipped.empty()) return;
  CopyBitsRequest request = requestFromEngine();
  request.ruleWord0 = 0xFFFFFF;
  request.ruleWord1 = 255;
  copyLoopPixMap(request);
  affectClippedRectangle();
}

void primitiveDisplayString() {
  Arguments args{6};
  const Operand string = args[0];
  const std::int32_t start = args.integer(1), stop = args.integer(2);
  // With exactly 256 entries, any byte of the string is a valid index into the glyph map.
  const Slots glyphMap = args[3].array(256), xTable = args[4].array();
  const std::int32_t kernDelta = args.integer(5);
  require(string.isBytes() && glyphMap.size() == 256);
  if (args.failed()) return;
  const std::span<const std::uint8_t> characters = string.bytes();
  // Indices count from 1. A start beyond stop is accepted: it draws nothing and writes destX back
  // unchanged.
  require(start > 0 && stop > 0 && std::uint32_t(stop) <= characters.size());
  if (args.failed()) return;
  const Oop bitBlt = args.receiver().oop();
  // Rules 30 and 31 need a constant alpha, and this primitive has no argument for it.
  if (!loadBitBltFromwarping(bitBlt, false) || engine.combinationRule == 30 || engine.combinationRule == 31)
    return primitiveFail();
  // Settled once for the whole string, as the loop changes only positions and widths. The two
  // forms must differ, so the source and destination pixels cannot overlap.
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
    // Glyph g spans from xTable[g] to xTable[g + 1], so g may be at most the size less 2. The
    // signed 64-bit subtraction makes a table of 0 or 1 entries refuse every glyph instead of
    // wrapping.
    if (g < 0 || std::int64_t{g} > std::int64_t{xTable.size()} - 2) return primitiveFail();
    const Oop left = xTable[std::uint32_t(g)].oop(), right = xTable[std::uint32_t(g) + 1].oop();
    if (!isIntegerObject(left) || !isIntegerObject(right)) return primitiveFail();
    p.sourceX = integerValueOf(left);
    p.width = std::int64_t{integerValueOf(right)} - p.sourceX;
    if (quick) {
      copyGlyphQuickly();
    } else {
      copyBits();
      if (failed()) return;
    }
    // Advances even when the glyph was clipped away. Edges of 12 and 18 with a kernDelta of 1 move
    // the destination by 7.
    p.destX += p.width + kernDelta;
  }
  if (!isIntegerValue(p.destX)) return primitiveFail();
  // After the loop the affected rectangle is that of a single copy. Moving its left edge back to
  // the start of the string lets one showAffected cover the earlier glyphs too. The clamp is
  // needed because positions are kept in 64 bits.
  engine.affectedL = static_cast<std::int32_t>(std::clamp<std::int64_t>(firstX, INT32_MIN, INT32_MAX));
  showAffected();
  storePointerUncheckedofObjectwithValue(BitBltFields::destX, bitBlt,
                                         integerObjectOf(static_cast<std::int32_t>(p.destX)));
  if (!failed()) methodReturnReceiver();
}

void primitivePixelValueAt() {
  Arguments args{2};
  const std::int32_t x = args.integer(0), y = args.integer(1);
  if (args.failed()) return;
  // A negative coordinate answers 0 before the form is looked at, so it does so even for a
  // malformed receiver.
  if (x < 0 || y < 0) return args.answer(integerObjectOf(0));
  const Slots form = args.receiver().slots(4);
  const Operand bits = form[FormFields::bits];
  const std::int32_t width = form[FormFields::width].integer(), height = form[FormFields::height].integer();
  const std::int32_t depth = form[FormFields::depth].integer();
  require(bits.isWords() || bits.isBytes());
  if (args.failed()) return;
  if (x >= width || y >= height) return args.answer(integerObjectOf(0));
  // Has to come before the division by depth below.
  if (!require(isPixelDepth(depth))) return;
  // Rows are padded to whole 32-bit words: a width of 10 at depth 8 has 4 pixels to a word and
  // takes 3 words.
  const std::int64_t ppw = 32 / depth, stride = (std::int64_t{width} + ppw - 1) / ppw;
  // The size must match exactly, which keeps the word read below inside the object.
  if (!require(numBytesOf(bits.oop()) == stride * height * 4)) return;
  const std::uint32_t word = firstFixedField<std::uint32_t>(bits.oop())[y * stride + x / ppw];
  // The leftmost pixel is in the highest bits. At depth 8, x = 5 is the second pixel of word 1 and
  // is shifted right by 32 - 16 = 16.
  args.answerUnsigned((word >> (32 - ((x % ppw) + 1) * depth)) & maskTable[std::uint32_t(depth)]);
}

// Smoothed samples are averaged as 32-bit colours, so a derived map starts from 8-bit components;
// with no table and a destination of 32 bits the average is stored as it is.
void mapFromAverages(ColourMap& map) {
  // The loaded shifts and masks were made for the source's own depth, so they are dropped before
  // new ones are set up for 8-bit components.
  map.flags &= ~cmFixedFlag;
  map.shifts = {};
  map.masks = {};
  if (map.table && map.bitsPerColor != 0)
    setupColorMasksFromto(map, 8, map.bitsPerColor);
  else if (!map.table && engine.dest.depth == 16)
    setupColorMasksFromto(map, 8, 5);
  // With no table and no flag beyond the present one, the map has nothing to do and is switched
  // off.
  if (map.flags == cmPresentFlag && !map.table) map.flags = 0;
}

// A corner occupies three fields, of which x and y are read. They are fixed-point numbers with 14
// fraction bits, as the sampler's shifts show: 1.5 is 24576.
bool readCorners(Oop bitBlt, WarpRequest& warp) {
  for (std::uint32_t corner = 0; corner < 4; ++corner)
    for (std::uint32_t axis = 0; axis < 2; ++axis) {
      std::int64_t value = 0;
      if (!readCoordinate(fetchPointerofObject(BitBltFields::firstCorner + 3 * corner + axis, bitBlt), 0,
                          value))
        return false;
      warp.corners[corner][axis] = static_cast<std::int32_t>(value);
    }
  return true;
}

// No arguments, or the smoothing and a map of the source's pixels to colours, which a source of fewer
// than 16 bits needs.
bool readSmoothing(std::int32_t argumentCount, WarpRequest& warp) {
  warp.smoothing = 1;
  // Without the two arguments smoothing stays 1, and then the sampler takes single pixels and
  // never consults the source map.
  if (argumentCount != 2) return true;
  const Oop smoothing = argumentAt(1), sourceMap = argumentAt(2);
  if (!isIntegerObject(smoothing)) return false;
  warp.smoothing = std::max(1, integerValueOf(smoothing));
  if (sourceMap == nilObject()) return engine.source.depth >= 16;
  // One entry for each possible pixel value: 256 words for a depth of 8. A map given for a 32-bit
  // source needs only one word, since colourOf does not read it at that depth.
  const std::uint64_t needed = engine.source.depth >= 32 ? 1 : std::uint64_t{1} << engine.source.depth;
  if (!isWords(sourceMap) || numBytesOf(sourceMap) / 4 < needed) return false;
  warp.sourceMap = firstFixedField<std::uint32_t>(sourceMap);
  return true;
}

// The loaded and locked transfer as a warp. Rule 41 takes the defaults of a copy.
void completeWarpRequest(WarpRequest& warp) {
  warp.copy = requestFromEngine();
  warp.copy.ruleWord0 = engine.combinationRule == 41 ? 0xFFFFFF : engine.sourceAlpha;
  warp.copy.ruleWord1 = 255;
  warp.copy.gammaTable = warp.copy.ungammaTable = nullptr;
  warp.sourceWidth = engine.source.width;
  warp.sourceHeight = engine.source.height;
  // These are the unclipped bounds. warpBits compares them with the clipped ones to see how far
  // into the quadrilateral it has to start.
  const Placement& p = engine.placement;
  warp.destX = static_cast<std::int32_t>(p.destX);
  warp.destY = static_cast<std::int32_t>(p.destY);
  warp.width = static_cast<std::int32_t>(p.width);
  warp.height = static_cast<std::int32_t>(p.height);
}

void primitiveWarpBits() {
  const std::int32_t n = methodArgumentCount();
  const Oop bitBlt = stackValue(n);
  if (!loadBitBltFromwarping(bitBlt, true)) return primitiveFail();
  // This primitive takes no alpha argument, so the blending rules use the last one recorded.
  engine.sourceAlpha = lastSourceAlpha;
  clip();
  // A warp with nothing to draw succeeds before its corners and smoothing are checked.
  if (engine.noSource || engine.clipped.empty()) return methodReturnReceiver();
  WarpRequest warp{};
  if (!readCorners(bitBlt, warp) || !readSmoothing(n, warp)) return primitiveFail();
  // Has to precede completeWarpRequest, which builds the request from the engine's state.
  if (warp.smoothing > 1 && !(engine.map.flags & cmRecordFlag)) mapFromAverages(engine.map);
  if (!lockSurfaces()) {
    unlockSurfaces();
    return primitiveFail();
  }
  affectClippedRectangle();
  completeWarpRequest(warp);
  warpBits(warp);
  unlockSurfaces();
  showAffected();
  if (!failed()) methodReturnReceiver();
}

std::int32_t initialiseModule() {
  initialiseCopyBits();
  return 1;
}

// Functions fetched from the surface module must not be called once it is gone, so they are
// dropped when it is unloaded.
std::int32_t moduleUnloaded(const char* name) {
  if (std::strcmp(name, "SurfacePlugin") == 0) forgetSurfaceFunctions();
  return 1;
}

}  // namespace
}  // namespace jexlet::bitblt

namespace jexlet {

// The name copyBits leads to copyBitsEntry, which reports success as an integer, and not to the
// engine's own copyBits.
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
