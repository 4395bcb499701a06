// The Display, the screen and the window.

#include <algorithm>
#include <optional>

#include "vm/host.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/display.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/object_creation.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// Only the number of slots is tested; what they hold is left to the code that reads them.
bool isForm(Oop oop) { return isPointers(oop) && numSlotsOf(oop) >= FormSlot::count; }

// The bits must hold every row the host reads: ((width x |depth| + 31) / 32) words a row.
bool bitsCover(Oop bits, std::int32_t width, std::int32_t height, std::int32_t depth) {
  if (!isWordsOrBytes(bits) || isCompiledMethod(bits) || width < 0 || height < 0) return false;
  // A negative depth counts by its size, so -32 needs the same rows as 32. At depth 1 a width of
  // 33 takes 2 words, or 8 bytes, a row.
  const std::int64_t magnitude = depth < 0 ? -static_cast<std::int64_t>(depth) : depth;
  const std::int64_t rowWords = (width * magnitude + 31) / 32;
  return rowWords * 4 * height <= numBytesOf(bits);
}

void showSurface(std::int32_t surface, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom) {
  // A failed lookup leaves the pointer null, so the next call tries again.
  if (!showSurfaceFn)
    showSurfaceFn = reinterpret_cast<ShowSurface>(ioLoadFunctionFrom("ioShowSurface", "SurfacePlugin"));
  if (!showSurfaceFn) return primitiveFail();
  // The plugin takes a width and height where the callers have edges: left 10 and right 30 become
  // x 10 and width 20.
  showSurfaceFn(surface, left, top, right - left, bottom - top);
}

// A cursor Form: a Form with a fifth slot, its offset, a Point of SmallIntegers.
struct CursorForm {
  Oop bits;
  std::int32_t width, height, depth, x, y;
};
constexpr std::uint32_t cursorOffsetSlot = 4;

// Answers nothing unless all five numbers are SmallIntegers. The bits are followed but not
// examined, so each use has to check their format and size before handing them to the host.
std::optional<CursorForm> cursorFormOf(Oop form) {
  if (!isPointers(form) || numSlotsOf(form) <= cursorOffsetSlot) return {};
  const Oop offset = fetchPointerofObject(cursorOffsetSlot, form);
  if (!isPointers(offset) || numSlotsOf(offset) < 2) return {};
  const Oop fields[] = {fetchPointerofObject(FormSlot::width, form),
                        fetchPointerofObject(FormSlot::height, form),
                        fetchPointerofObject(FormSlot::depth, form), fetchPointerofObject(0, offset),
                        fetchPointerofObject(1, offset)};
  if (!std::ranges::all_of(fields, isIntegerObject)) return {};
  return CursorForm{followMaybeForwarded(fetchPointerofObject(FormSlot::bits, form)),
                    integerValueOf(fields[0]),
                    integerValueOf(fields[1]),
                    integerValueOf(fields[2]),
                    integerValueOf(fields[3]),
                    integerValueOf(fields[4])};
}

bool isWordObjectOf(Oop bits, std::uint64_t words) {
  // Format and slot count belong to heap objects, so immediates are ruled out first. The size must
  // match exactly.
  return isNonImmediate(bits) && formatOf(bits) == ObjectFormat::Longs && numSlotsOf(bits) == words;
}

// The classic cursor and its mask: 16 by 16 by 1, an offset inside it, 16 words of bits.
bool isSmallCursor(const CursorForm& form) {
  return form.width == 16 && form.height == 16 && form.depth == 1 && form.x >= -16 && form.x <= 0 &&
         form.y >= -16 && form.y <= 0 && isWordObjectOf(form.bits, 16);
}

void answerPoint(std::int32_t x, std::int32_t y) {
  const Oop point = makePointwithxValueyValue(x, y);
  // Without a Point nothing is answered and the stack stays as it was.
  if (point != noObject) methodReturnValue(point);
}

}  // namespace

// Any Form but the Display is ignored without a failure. For the Display the rectangle is clipped
// to the Form, then goes to the surface plugin or to the host, depending on what the bits are.
void displayBitsOfLeftTopRightBottom(Oop aForm, std::int32_t left, std::int32_t top, std::int32_t right,
                                     std::int32_t bottom) {
  if (aForm != displayObject()) return;
  if (!isForm(aForm)) return primitiveFail();
  const Oop bits = followMaybeForwarded(fetchPointerofObject(FormSlot::bits, aForm));
  // The followed bits are stored back, so the Form refers to them directly from now on.
  if (bits != fetchPointerofObject(FormSlot::bits, aForm))
    storePointerofObjectwithValue(FormSlot::bits, aForm, bits);
  const std::int32_t width = fetchIntegerofObject(FormSlot::width, aForm);
  const std::int32_t height = fetchIntegerofObject(FormSlot::height, aForm);
  const std::int32_t depth = fetchIntegerofObject(FormSlot::depth, aForm);
  if (failed()) return;
  // On a Form 640 wide, -5 to 700 becomes 0 to 640, while 650 to 700 becomes 650 to 640 and shows
  // nothing. Only such crossed edges return early; a rectangle with equal edges is still passed
  // on.
  left = std::max(left, 0);
  right = std::min(right, width);
  top = std::max(top, 0);
  bottom = std::min(bottom, height);
  if (left > right || top > bottom) return;
  // A SmallInteger names a surface whose pixels are not in the object, so the size check that
  // follows cannot apply to it.
  if (isIntegerObject(bits)) return showSurface(integerValueOf(bits), left, top, right, bottom);
  if (!bitsCover(bits, width, height, depth)) return primitiveFail();
  // The host takes left, right, top, bottom, not the left, top, right, bottom order of this
  // function.
  ioShowDisplay(firstFixedField<void>(bits), width, height, depth, left, right, top, bottom);
}

void showDisplayBitsLeftTopRightBottom(Oop aForm, std::int32_t left, std::int32_t top, std::int32_t right,
                                       std::int32_t bottom) {
  // The deferral flag is tested only on this path; primitiveShowDisplayRect and fullDisplayUpdate
  // call the function above directly and draw even while it is set.
  if (!deferDisplayUpdates) displayBitsOfLeftTopRightBottom(aForm, left, top, right, bottom);
}

void fullDisplayUpdate() {
  const Oop display = displayObject();
  if (!isForm(display)) return;
  // The size is read with plain tests that set no failure code, so a Display without an integer
  // size just ends the repaint.
  const Oop width = fetchPointerofObject(FormSlot::width, display);
  const Oop height = fetchPointerofObject(FormSlot::height, display);
  if (!isIntegerObject(width) || !isIntegerObject(height)) return;
  // The drawing below can set the failure code, and that must not fail a primitive that happens to
  // be running.
  const PrimitiveFailureCode before = primFailCode;
  displayBitsOfLeftTopRightBottom(display, 0, 0, integerValueOf(width), integerValueOf(height));
  ioForceDisplayUpdate();
  primFailCode = before;
}

void primitiveBeDisplay() {
  const Oop form = stackTop();
  if (!isForm(form)) return primitiveFail();
  // The receiver takes the Display's place among the special objects. It stays on the stack as the
  // answer, and its size and bits are first examined when something is drawn.
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::Display), specialObjectsOop, form);
}

void primitiveShowDisplayRect() {
  if (argumentCount != 4) return primitiveFail();
  // The arguments arrive as left, right, top, bottom and are reordered for the call below.
  const std::int32_t left = stackIntegerValue(3), right = stackIntegerValue(2), top = stackIntegerValue(1),
                     bottom = stackIntegerValue(0);
  if (failed()) return;
  displayBitsOfLeftTopRightBottom(displayObject(), left, top, right, bottom);
  // A failure while drawing must leave all four arguments on the stack, so they are popped only at
  // the end.
  if (failed()) return;
  ioForceDisplayUpdate();
  pop(4);
}

void primitiveForceDisplayUpdate() {
  ioForceDisplayUpdate();
  pop(argumentCount);
}

void primitiveDeferDisplayUpdates() {
  const Oop flag = stackTop();
  if (flag != trueObject() && flag != falseObject()) return primitiveFail();
  deferDisplayUpdates = flag == trueObject();
  pop(1);
}

// Without an argument the receiver is an ARGB cursor at depth 32 or else a classic one; with an
// argument it must be classic and the argument is its mask. The receiver stays on the stack as the
// answer.
void primitiveBeCursor() {
  if (argumentCount > 1) return primitiveFail();
  // The receiver lies beneath the optional mask, at index 0 or 1.
  const auto cursor = cursorFormOf(stackValue(argumentCount));
  if (!cursor) return primitiveFail();
  if (argumentCount == 0 && cursor->depth == 32) {
    // An ARGB cursor has one word a pixel, so 32 by 32 needs exactly 1024 words. Both sides are
    // known to be at least 1 before they are widened to unsigned and multiplied.
    const CursorForm& c = *cursor;
    const bool fits =
        c.width >= 1 && c.height >= 1 && c.x >= -c.width && c.x <= 0 && c.y >= -c.height && c.y <= 0 &&
        isWordObjectOf(c.bits, static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height));
    if (!fits || !ioSetCursorARGB(firstFixedField<std::uint32_t>(c.bits), c.width, c.height, c.x, c.y))
      return primitiveFail();
    // There was no argument, so nothing has to be popped.
    return;
  }
  if (!isSmallCursor(*cursor)) return primitiveFail();
  if (argumentCount == 0)
    return ioSetCursor(firstFixedField<std::uint32_t>(cursor->bits), cursor->x, cursor->y);
  const Oop maskForm = stackTop();
  // The mask needs a fifth slot too, but its contents are not read; the offset comes from the
  // cursor.
  if (!isPointers(maskForm) || numSlotsOf(maskForm) <= cursorOffsetSlot) return primitiveFail();
  const Oop maskBits = followMaybeForwarded(fetchPointerofObject(FormSlot::bits, maskForm));
  const Oop maskShape[] = {fetchPointerofObject(FormSlot::width, maskForm),
                           fetchPointerofObject(FormSlot::height, maskForm),
                           fetchPointerofObject(FormSlot::depth, maskForm)};
  // Comparing with integer objects tests type and value at once, so a slot holding something else
  // simply fails.
  if (maskShape[0] != integerObjectOf(16) || maskShape[1] != integerObjectOf(16) ||
      maskShape[2] != integerObjectOf(1) || !isWordObjectOf(maskBits, 16))
    return primitiveFail();
  ioSetCursorWithMask(firstFixedField<std::uint32_t>(cursor->bits), firstFixedField<std::uint32_t>(maskBits),
                      cursor->x, cursor->y);
  pop(1);
}

void primitiveFormPrint() {
  if (argumentCount != 3) return primitiveFail();
  const Oop form = stackValue(3), horizontal = stackValue(2), vertical = stackValue(1),
            landscape = stackTop();
  if (!isFloatObject(horizontal) || !isFloatObject(vertical) ||
      (landscape != trueObject() && landscape != falseObject()) || !isForm(form))
    return primitiveFail();
  const Oop bits = followMaybeForwarded(fetchPointerofObject(FormSlot::bits, form));
  const std::int32_t width = fetchIntegerofObject(FormSlot::width, form);
  const std::int32_t height = fetchIntegerofObject(FormSlot::height, form);
  const std::int32_t depth = fetchIntegerofObject(FormSlot::depth, form);
  if (failed()) return;
  // The depth range also protects the divisions below: 32 / depth is then at least 1 and never
  // divides by zero.
  if (width < 1 || height < 1 || depth < 1 || depth > 32 || !isWordsOrBytes(bits) || isCompiledMethod(bits))
    return primitiveFail();
  // Pixels do not straddle words here. At depth 24 a word holds one pixel, so a row of 4 takes 4
  // words, where bitsCover would count 3.
  const std::int64_t pixelsPerWord = 32 / depth;
  const std::int64_t bytes = (width + pixelsPerWord - 1) / pixelsPerWord * height * 4;
  // The size has to match exactly; bits with room to spare are refused too.
  if (bytes != numBytesOf(bits)) return primitiveFail();
  if (!ioFormPrint(firstFixedField<void>(bits), width, height, depth, unboxFloat(horizontal),
                   unboxFloat(vertical), landscape == trueObject()))
    return primitiveFail();
  pop(3);
}

void primitiveScreenSize() {
  // The width is in the upper half and the height in the lower: 0x07800438 is 1920 by 1080.
  const std::uint32_t size = ioScreenSize();
  answerPoint(size >> 16, size & 0xFFFF);
}

void primitiveMousePoint() {
  const std::uint32_t point = ioMousePoint();
  // Each half is signed, so a pointer left of or above the origin gives negative coordinates:
  // 0xFFFF becomes -1.
  answerPoint(static_cast<std::int16_t>(point >> 16), static_cast<std::int16_t>(point & 0xFFFF));
}

void primitiveGetWindowSize() { answerPoint(ioGetWindowWidth(), ioGetWindowHeight()); }

void primitiveScreenDepth() {
  const std::int32_t depth = ioScreenDepth();
  // The host call can itself fail the primitive, in which case the stack must stay as it was.
  if (!failed()) methodReturnValue(integerObjectOf(depth));
}

void primitiveTestDisplayDepth() {
  const std::int32_t depth = stackIntegerValue(0);
  if (!failed()) methodReturnValue(booleanObjectOf(ioHasDisplayDepth(depth)));
}

void primitiveSetDisplayMode() {
  if (argumentCount != 4) return primitiveFail();
  // The depth comes first on the stack but third in the host call.
  const std::int32_t depth = stackIntegerValue(3), width = stackIntegerValue(2),
                     height = stackIntegerValue(1);
  const bool fullScreen = booleanValueOf(stackValue(0));
  if (failed()) return;
  methodReturnValue(booleanObjectOf(ioSetDisplayMode(width, height, depth, fullScreen)));
}

void primitiveSetWindowSize() {
  if (argumentCount != 2) return primitiveFail();
  const std::int32_t width = stackIntegerValue(1), height = stackIntegerValue(0);
  if (failed()) return;
  ioSetWindowWidthHeight(width, height);
  pop(2);
}

void primitiveSetFullScreen() {
  const bool fullScreen = booleanValueOf(stackTop());
  if (failed()) return;
  ioSetFullScreen(fullScreen);
  // The argument is popped only if the host did not fail the primitive.
  if (!failed()) pop(1);
}

void primitiveIsWindowObscured() { methodReturnValue(booleanObjectOf(ioIsWindowObscured())); }

// The character scanner's inner loop: advance destX over the glyphs of source from start until a
// stop character, the right margin or stop is reached, and answer the matching entry of stops.
void primitiveScanCharacters() {
  if (argumentCount != 6) return primitiveFail();
  const Oop scanner = stackValue(6);
  const Oop startIndex = stackValue(5), stopIndex = stackValue(4), source = stackValue(3),
            rightX = stackValue(2), stops = stackValue(1), kern = stackValue(0);
  // Bytes index both stops and map, so map needs 256 entries. The two further entries of stops are
  // 256 for the end of the run and 257 for the right margin.
  if (!isPointers(scanner) || numSlotsOf(scanner) < 4 || !isIntegerObject(startIndex) ||
      !isIntegerObject(stopIndex) || !isBytes(source) || isCompiledMethod(source) ||
      !isIntegerObject(rightX) || !isArray(stops) || numSlotsOf(stops) < 258 || !isIntegerObject(kern))
    return primitiveFail();
  const std::int64_t start = integerValueOf(startIndex), stop = integerValueOf(stopIndex);
  // Indices are 1-based. With stop inside the source and start positive, the loop's test against
  // stop keeps each byte read in bounds.
  if (start <= 0 || stop <= 0 || stop > numBytesOf(source)) return primitiveFail();
  const Oop destXSlot = fetchPointerofObject(0, scanner), xTable = fetchPointerofObject(2, scanner),
            map = fetchPointerofObject(3, scanner);
  if (!isIntegerObject(destXSlot) || !isIntegerObject(fetchPointerofObject(1, scanner)) || !isArray(xTable) ||
      !isArray(map) || numSlotsOf(map) != 256)
    return primitiveFail();
  std::int64_t destX = integerValueOf(destXSlot);
  // Each normal end comes through here. Slot 0 of the scanner gets destX and slot 1 the index
  // reached, both only after their range check, so a failure leaves the scanner unchanged.
  const auto finish = [&](std::int64_t index, std::uint32_t stopSlot) {
    if (!isIntegerValue(destX) || !isIntegerValue(index)) return primitiveFail();
    storePointerUncheckedofObjectwithValue(0, scanner, integerObjectOf(static_cast<std::int32_t>(destX)));
    storePointerUncheckedofObjectwithValue(1, scanner, integerObjectOf(static_cast<std::int32_t>(index)));
    methodReturnValue(fetchPointerofObject(stopSlot, stops));
  };
  const std::uint8_t* bytes = firstFixedField<std::uint8_t>(source);
  for (std::int64_t i = start;; ++i) {
    // A start beyond stop ends here at once, with destX unchanged.
    if (i > stop) return finish(stop, 256);
    const std::uint8_t c = bytes[i - 1];
    // Stop characters are tested before any width is added, so destX stays at the left edge of the
    // one that ended the scan.
    if (fetchPointerofObject(c, stops) != nilObject()) return finish(i, c);
    const Oop glyph = fetchPointerofObject(c, map);
    // Entries glyph and glyph + 1 are both read: a table of 10 slots takes glyphs up to 8.
    if (!isIntegerObject(glyph) || integerValueOf(glyph) < 0 ||
        static_cast<std::uint32_t>(integerValueOf(glyph)) + 2 > numSlotsOf(xTable))
      return primitiveFail();
    const Oop left = fetchPointerofObject(integerValueOf(glyph), xTable),
              right = fetchPointerofObject(integerValueOf(glyph) + 1, xTable);
    if (!isIntegerObject(left) || !isIntegerObject(right)) return primitiveFail();
    // A glyph's width is the distance between neighbouring table entries. With destX 100, entries
    // 40 and 48 and a margin of 105, next is 108, so the scan ends with destX still 100. Landing
    // exactly on the margin fits.
    const std::int64_t next = destX + integerValueOf(right) - integerValueOf(left);
    if (next > integerValueOf(rightX)) return finish(i, 257);
    // The kern is added after the margin test, so it counts only against the next character and
    // may carry destX past the margin.
    destX = next + integerValueOf(kern);
  }
}

}  // namespace jexlet
