// The primitives on real objects: what the loader refuses, what the copy answers, and surfaces,
// whose locks must balance whatever happens.

#include <array>
#include <cstring>

#include "plugins/SurfacePlugin/surface_registry.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

Oop integer(std::int32_t value) { return integerObjectOf(value); }

class BitBlt : public PrimitiveTest {
 protected:
  BitBlt() : PrimitiveTest{"BitBltPlugin"} {
    formClass = heap.newClass("Form", ObjectFormat::Fixed, 4);
    bitBltClass = heap.newClass("BitBlt", ObjectFormat::Fixed, 15);
    shortBitBltClass = heap.newClass("ShortBitBlt", ObjectFormat::Fixed, 14);
  }

  Oop form(Oop bits, std::int32_t width, std::int32_t height, std::int32_t depth) {
    const Oop object = newInstance(formClass);
    const Oop fields[] = {bits, integer(width), integer(height), integer(depth)};
    for (std::uint32_t i = 0; i < 4; ++i) storePointerofObjectwithValue(i, object, fields[i]);
    return object;
  }
  Oop form(std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t fill = 0) {
    const std::int32_t ppw = 32 / std::abs(depth);
    return form(newWords(std::vector<std::uint32_t>(std::size_t((width + ppw - 1) / ppw * height), fill)),
                width, height, depth);
  }
  // A BitBlt with nil in every slot that has a default.
  Oop bitBlt(Oop dest, Oop source, std::int32_t rule, Oop aClass = Oop{0}) {
    const Oop object = newInstance(aClass == Oop{0} ? bitBltClass : aClass);
    storePointerofObjectwithValue(0, object, dest);
    storePointerofObjectwithValue(1, object, source);
    storePointerofObjectwithValue(3, object, integer(rule));
    return object;
  }
  static void set(Oop object, std::uint32_t slot, Oop value) {
    storePointerofObjectwithValue(slot, object, value);
  }
  static std::vector<std::uint32_t> pixels(Oop form) {
    return contentsOf<std::uint32_t>(fetchPointerofObject(0, form));
  }

  Oop formClass, bitBltClass, shortBitBltClass;
};

TEST_F(BitBlt, RefusesMalformedTransfers) {
  const Oop dest = form(4, 2, 32), source = form(4, 2, 32);
  auto refused = [&](Oop blt, std::vector<Oop> arguments = {}) {
    return fails("primitiveCopyBits", blt, arguments);
  };
  for (const std::int32_t rule : {-1, 16, 17, 42}) EXPECT_TRUE(refused(bitBlt(dest, source, rule))) << rule;
  EXPECT_TRUE(refused(bitBlt(dest, source, 3, shortBitBltClass)));
  EXPECT_TRUE(refused(bitBlt(form(newWords(std::vector<std::uint32_t>(7)), 4, 2, 32), source, 3)));
  EXPECT_TRUE(refused(bitBlt(form(4, 2, 3), source, 3)));
  EXPECT_TRUE(refused(bitBlt(form(newWords(std::vector<std::uint32_t>(2)), 4, 2, 0), source, 3)));
  EXPECT_TRUE(refused(bitBlt(dest, form(newWords(std::vector<std::uint32_t>(16)), 4, 2, 64), 3)));
  // A 1-bit Form 33 pixels wide has rows of 8 bytes.
  EXPECT_FALSE(refused(bitBlt(form(newWords(std::vector<std::uint32_t>(2)), 33, 1, 1), nilObject(), 3)));
  EXPECT_TRUE(refused(bitBlt(form(newWords(std::vector<std::uint32_t>(3)), 33, 1, 1), nilObject(), 3)));

  const Oop mapped = bitBlt(dest, source, 3);
  set(mapped, 14, newWords(std::vector<std::uint32_t>(300)));
  EXPECT_TRUE(refused(mapped));
  const Oop halftone = bitBlt(dest, source, 3);
  set(halftone, 2, newWords(std::vector<std::uint32_t>{}));
  EXPECT_TRUE(refused(halftone));
  set(halftone, 2, form(newWords(std::vector<std::uint32_t>(2)), 1, 3, 32));
  EXPECT_TRUE(refused(halftone));
  const Oop outOfRange = bitBlt(dest, source, 3);
  set(outOfRange, 4, floatObjectOf(3e9));
  EXPECT_TRUE(refused(outOfRange));

  const Oop alpha = bitBlt(dest, source, 30);
  for (const std::vector<Oop>& arguments :
       {std::vector<Oop>{}, {integer(256)}, {integer(-1)}, {integer(1), integer(2)}})
    EXPECT_TRUE(refused(alpha, arguments));
  EXPECT_FALSE(refused(alpha, {integer(255)}));
  const Oop component = bitBlt(dest, source, 41);
  EXPECT_TRUE(refused(component));
  EXPECT_TRUE(
      refused(component, {integer(0), integer(255), newBytes(std::vector<std::uint8_t>(255)), nilObject()}));
  EXPECT_TRUE(refused(component, {integer(0), integer(255), integer(7), nilObject()}));
  EXPECT_FALSE(
      refused(component, {integer(0), integer(255), newBytes(std::vector<std::uint8_t>(256)), nilObject()}));
}

TEST_F(BitBlt, CopiesClipsAndCounts) {
  const Oop source = form(newWords(std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}), 4, 2, 32);
  const Oop dest = form(4, 2, 32);
  const Oop copy = bitBlt(dest, source, 3);
  set(copy, 4, integer(-1));  // one pixel to the left of the clip: the copy starts at source x 1
  EXPECT_EQ(answerOf("primitiveCopyBits", copy, {integer(99)}), copy);
  EXPECT_EQ(pixels(dest), (std::vector<std::uint32_t>{2, 3, 4, 0, 6, 7, 8, 0}));

  const Oop count = bitBlt(dest, source, 32);
  EXPECT_EQ(answerOf("primitiveCopyBits", count), integer(1 + 1 + 1 + 4 + 1 + 1 + 1 + 8));
  // An empty rectangle counts nothing, whatever an earlier copy counted.
  set(count, 6, integer(0));
  EXPECT_EQ(answerOf("primitiveCopyBits", count), integer(0));

  // Rule 41 with two arguments takes the colour from the first and the alpha from the second: a
  // fully covered pixel in opaque red (swapped, the alpha would be 0 and nothing would show).
  const Oop coverage = form(newWords(std::vector<std::uint32_t>{0xFFFFFFFF}), 1, 1, 32),
            tinted = form(1, 1, 32);
  answerOf("primitiveCopyBits", bitBlt(tinted, coverage, 41), {integer(0xFF0000), integer(255)});
  EXPECT_EQ(pixels(tinted), (std::vector<std::uint32_t>{0xFFFE0000}));

  // Opposite pixel orders reverse the bytes of each word.
  const Oop bytes = form(newWords(std::vector<std::uint32_t>{0x11223344}), 4, 1, 8);
  const Oop reversed = form(4, 1, -8);
  answerOf("primitiveCopyBits", bitBlt(reversed, bytes, 3));
  EXPECT_EQ(pixels(reversed), (std::vector<std::uint32_t>{0x44332211}));
  EXPECT_EQ(answerOf("primitivePixelValueAt", bytes, {integer(1), integer(0)}), integer(0x22));
  EXPECT_EQ(answerOf("primitivePixelValueAt", bytes, {integer(-1), integer(0)}), integer(0));
  EXPECT_EQ(answerOf("primitivePixelValueAt", bytes, {integer(4), integer(0)}), integer(0));
  EXPECT_TRUE(fails("primitivePixelValueAt", reversed, {integer(0), integer(0)}));
}

TEST_F(BitBlt, ConvertsBetween16And32BitsUnlessAnIdentityMapSaysOtherwise) {
  const Oop wide = form(newWords(std::vector<std::uint32_t>{0xFF8040C0}), 1, 1, 32);
  const Oop narrow = form(2, 1, 16);
  answerOf("primitiveCopyBits", bitBlt(narrow, wide, 3));
  EXPECT_EQ(pixels(narrow), (std::vector<std::uint32_t>{0x41180000}));
  const Oop back = form(1, 1, 32);
  answerOf("primitiveCopyBits", bitBlt(back, narrow, 3));
  EXPECT_EQ(pixels(back), (std::vector<std::uint32_t>{0x008040C0}));  // alpha 0, low bits 0

  const Oop mapClass = heap.newClass("ColorMap", ObjectFormat::Fixed, 3);
  const Oop identity = newInstance(mapClass);
  set(identity, 0, newWords(std::vector<std::uint32_t>{0, 0, 0, 0}));
  set(identity, 1, newWords(std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  const Oop raw = bitBlt(back, narrow, 3);
  set(raw, 14, identity);
  answerOf("primitiveCopyBits", raw);
  EXPECT_EQ(pixels(back), (std::vector<std::uint32_t>{0x4118}));

  // A table of 512 entries indexes by the top three bits of red, green and blue.
  std::vector<std::uint32_t> table(512);
  for (std::uint32_t i = 0; i < 512; ++i) table[i] = 0xFF000000 | i;
  const Oop indexed = bitBlt(back, form(newWords(std::vector<std::uint32_t>{0x00A0C0E0}), 1, 1, 32), 3);
  set(indexed, 14, newWords(table));
  answerOf("primitiveCopyBits", indexed);
  EXPECT_EQ(pixels(back), (std::vector<std::uint32_t>{0xFF000000 | 5 << 6 | 6 << 3 | 7}));
}

TEST_F(BitBlt, WarpsThroughTheCornerSlots) {
  const Oop warpClass = heap.newClass("WarpBlt", ObjectFormat::Fixed, 27);
  const Oop source = form(newWords(std::vector<std::uint32_t>{1, 2, 3, 4}), 2, 2, 32), dest = form(2, 2, 32);
  const Oop warp = bitBlt(dest, source, 3, warpClass);
  // Corners top left, bottom left, bottom right, top right at the last pixels, x and y swapped.
  const std::int32_t corners[4][2] = {{0, 0}, {16384, 0}, {16384, 16384}, {0, 16384}};
  for (std::uint32_t corner = 0; corner < 4; ++corner)
    for (std::uint32_t axis = 0; axis < 2; ++axis)
      set(warp, 15 + 3 * corner + axis, integer(corners[corner][axis]));
  EXPECT_EQ(answerOf("primitiveWarpBits", warp), warp);
  EXPECT_EQ(pixels(dest), (std::vector<std::uint32_t>{1, 3, 2, 4}));
  EXPECT_TRUE(fails("primitiveWarpBits", bitBlt(dest, source, 3)));

  // Averages of 16-bit samples are 32-bit colours already and are stored as they are.
  const Oop red = form(newWords(std::vector<std::uint32_t>{0x7C007C00, 0x7C007C00}), 2, 2, 16),
            one = form(1, 1, 32);
  const Oop smooth = bitBlt(one, red, 3, warpClass);
  const std::int32_t whole[4][2] = {{0, 0}, {0, 32768}, {32768, 32768}, {32768, 0}};
  for (std::uint32_t corner = 0; corner < 4; ++corner)
    for (std::uint32_t axis = 0; axis < 2; ++axis)
      set(smooth, 15 + 3 * corner + axis, integer(whole[corner][axis]));
  answerOf("primitiveWarpBits", smooth, {integer(2), nilObject()});
  EXPECT_EQ(pixels(one), (std::vector<std::uint32_t>{0x00F80000}));
  EXPECT_TRUE(
      fails("primitiveWarpBits", bitBlt(dest, form(2, 2, 8), 3, warpClass), {integer(2), nilObject()}));
}

TEST_F(BitBlt, DrawsLinesWithoutTheirEnds) {
  const Oop dest = form(16, 1, 32);
  const Oop pen = bitBlt(dest, nilObject(), 3);
  set(pen, 6, integer(1));
  set(pen, 7, integer(1));
  set(pen, 4, integer(2));
  EXPECT_EQ(answerOf("primitiveDrawLoop", pen, {integer(10), integer(0)}), pen);
  EXPECT_EQ(fetchPointerofObject(4, pen), integer(12));
  std::vector<std::uint32_t> expected(16);
  std::fill(expected.begin() + 3, expected.begin() + 12, 0xFFFFFFFF);
  EXPECT_EQ(pixels(dest), expected);
}

// A line of 2^30 - 1 steps from far outside draws only where it crosses the Form, and at once. Its
// one step down comes halfway, at x 0, so it crosses on row 1.
TEST_F(BitBlt, CrossesAFormOnAVeryLongLine) {
  const Oop dest = form(16, 2, 32);
  const Oop pen = bitBlt(dest, nilObject(), 3);
  set(pen, 4, integer(-(1 << 29)));
  set(pen, 6, integer(1));
  set(pen, 7, integer(1));
  EXPECT_EQ(answerOf("primitiveDrawLoop", pen, {integer((1 << 30) - 1), integer(1)}), pen);
  EXPECT_EQ(fetchPointerofObject(4, pen), integer((1 << 29) - 1));
  EXPECT_EQ(fetchPointerofObject(5, pen), integer(1));
  std::vector<std::uint32_t> expected(32, 0xFFFFFFFF);
  std::fill(expected.begin(), expected.begin() + 16, 0);
  EXPECT_EQ(pixels(dest), expected);
}

TEST_F(BitBlt, DrawsStringsGlyphByGlyph) {
  // Two glyphs of widths 1 and 2 in a 1-bit strip, drawn through a map into 32 bits.
  const Oop strip = form(newWords(std::vector<std::uint32_t>{0xA0000000}), 3, 1, 1);
  const Oop dest = form(8, 1, 32);
  const Oop pen = bitBlt(dest, strip, 3);
  set(pen, 14, newWords(std::vector<std::uint32_t>{0x11, 0x22}));
  std::vector<Oop> glyphs(256, integer(0));
  glyphs['b'] = integer(1);
  glyphs['z'] = integer(5);
  const Oop glyphMap = newArray(glyphs), xTable = newArray({integer(0), integer(1), integer(3)});
  EXPECT_EQ(answerOf("primitiveDisplayString", pen,
                     {newString("abab"), integer(1), integer(4), glyphMap, xTable, integer(-1)}),
            pen);
  // Glyph a is one pixel (1), glyph b two (0, 1); with a kern of -1 each overlaps the last by one.
  EXPECT_EQ(pixels(dest), (std::vector<std::uint32_t>{0x11, 0x11, 0x22, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fetchPointerofObject(4, pen), integer(2));
  EXPECT_TRUE(fails("primitiveDisplayString", pen,
                    {newString("z"), integer(1), integer(1), glyphMap, xTable, integer(0)}));
  set(pen, 3, integer(30));
  EXPECT_TRUE(fails("primitiveDisplayString", pen,
                    {newString("a"), integer(1), integer(1), glyphMap, xTable, integer(0)}));
}

// A surface with padded rows in memory of exactly its size, so that the sanitizer sees any stray read.
struct TestSurface {
  static constexpr std::int32_t width = 5, height = 3, pitch = 24;
  static inline std::vector<std::uint8_t>* memory;
  static inline std::int32_t locks, unlocks;
  // The rectangles, as x, y, width and height, of the last lock and unlock.
  static inline std::array<std::int32_t, 4> locked, changed;

  static std::int32_t format(std::int32_t, std::int32_t* w, std::int32_t* h, std::int32_t* d,
                             std::int32_t* msb) {
    *w = width, *h = height, *d = 32, *msb = 1;
    return 1;
  }
  static inline bool refuse;

  static std::uint8_t* lock(std::int32_t, std::int32_t* p, std::int32_t x, std::int32_t y, std::int32_t w,
                            std::int32_t h) {
    if (refuse) return nullptr;
    ++locks;
    locked = {x, y, w, h};
    *p = pitch;
    return memory->data();
  }
  static std::int32_t unlock(std::int32_t, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    changed = {x, y, w, h};
    return ++unlocks;
  }

  static std::uint32_t pixel(std::int32_t x, std::int32_t y) {
    std::uint32_t value;
    std::memcpy(&value, memory->data() + y * pitch + x * 4, 4);
    return value;
  }
};

// Each case counts its own locks on a surface of its own, which it unregisters at its end.
class OnSurface : public BitBlt {
 protected:
  OnSurface() : memory(TestSurface::pitch * (TestSurface::height - 1) + 4 * TestSurface::width) {
    TestSurface::memory = &memory;
    TestSurface::locks = TestSurface::unlocks = 0;
    TestSurface::locked = TestSurface::changed = {};
    TestSurface::refuse = false;
    static const SurfaceDispatch dispatch{
        1, 0, TestSurface::format, TestSurface::lock, TestSurface::unlock, nullptr};
    auto* registerSurface = moduleFunction<std::int32_t(std::int32_t, const SurfaceDispatch*, std::int32_t*)>(
        "ioRegisterSurface", "SurfacePlugin");
    if (registerSurface == nullptr || registerSurface(77, &dispatch, &id) != 1) ADD_FAILURE() << "no surface";
    surface = form(integer(id), 0, 0, 32);
  }
  ~OnSurface() override {
    moduleFunction<std::int32_t(std::int32_t)>("ioUnregisterSurface", "SurfacePlugin")(id);
    TestSurface::memory = nullptr;
  }

  std::vector<std::uint8_t> memory;
  std::int32_t id = -1;
  Oop surface;
};

TEST_F(OnSurface, DrawsAndBalancesLocks) {
  const Oop source = form(newWords(std::vector<std::uint32_t>(15, 0xFF00FF00)), 5, 3, 32);
  answerOf("primitiveCopyBits", bitBlt(surface, source, 3));
  EXPECT_EQ(TestSurface::pixel(TestSurface::width - 1, TestSurface::height - 1), 0xFF00FF00u);
  // Onto itself, one pixel right and down, and a failing rule argument.
  const Oop self = bitBlt(surface, surface, 3);
  set(self, 4, integer(1));
  set(self, 5, integer(1));
  answerOf("primitiveCopyBits", self);
  EXPECT_TRUE(fails("primitiveCopyBits", bitBlt(surface, source, 30), {integer(300)}));
  // The surface as the source of a copy into a bitmap whose lock is refused.
  TestSurface::refuse = true;
  EXPECT_TRUE(fails("primitiveCopyBits", bitBlt(source, surface, 3)));
  TestSurface::refuse = false;
  EXPECT_EQ(TestSurface::locks, 3);
  EXPECT_EQ(TestSurface::unlocks, 3);
}

// A warp locks the whole source surface and only reads it; a line locks each copy's pixel, also
// the one whose rule argument then fails.
TEST_F(OnSurface, WarpsAndLinesLockWhatTheyTouch) {
  for (std::int32_t y = 0; y < TestSurface::height; ++y)
    for (std::int32_t x = 0; x < TestSurface::width; ++x) {
      const std::uint32_t value = std::uint32_t(16 * y + x + 1);
      std::memcpy(memory.data() + y * TestSurface::pitch + x * 4, &value, 4);
    }
  const Oop warpClass = heap.newClass("WarpBlt", ObjectFormat::Fixed, 27);
  const Oop dest = form(TestSurface::width, TestSurface::height, 32);
  const Oop warp = bitBlt(dest, surface, 3, warpClass);
  const std::int32_t right = (TestSurface::width - 1) * 16384, bottom = (TestSurface::height - 1) * 16384;
  const std::int32_t corners[4][2] = {{0, 0}, {0, bottom}, {right, bottom}, {right, 0}};
  for (std::uint32_t corner = 0; corner < 4; ++corner)
    for (std::uint32_t axis = 0; axis < 2; ++axis)
      set(warp, 15 + 3 * corner + axis, integer(corners[corner][axis]));
  EXPECT_EQ(answerOf("primitiveWarpBits", warp), warp);
  EXPECT_EQ(pixels(dest),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 17, 18, 19, 20, 21, 33, 34, 35, 36, 37}));
  EXPECT_EQ(TestSurface::locked,
            (std::array<std::int32_t, 4>{0, 0, TestSurface::width, TestSurface::height}));
  EXPECT_EQ(TestSurface::changed, (std::array<std::int32_t, 4>{}));

  const Oop pen = bitBlt(surface, nilObject(), 3);
  set(pen, 2, newWords(std::vector<std::uint32_t>{0xFF0000FF}));
  set(pen, 5, integer(1));
  set(pen, 6, integer(1));
  set(pen, 7, integer(1));
  EXPECT_EQ(answerOf("primitiveDrawLoop", pen, {integer(4), integer(0)}), pen);
  for (std::int32_t x = 0; x < TestSurface::width; ++x)
    EXPECT_EQ(TestSurface::pixel(x, 1), x >= 1 && x <= 3 ? 0xFF0000FFu : std::uint32_t(17 + x)) << x;
  EXPECT_EQ(TestSurface::locked, (std::array<std::int32_t, 4>{3, 1, 1, 1}));
  EXPECT_EQ(TestSurface::changed, (std::array<std::int32_t, 4>{3, 1, 1, 1}));
  set(pen, 3, integer(30));
  set(pen, 4, integer(0));
  EXPECT_TRUE(fails("primitiveDrawLoop", pen, {integer(4), integer(0)}));
  EXPECT_EQ(TestSurface::locks, 5);
  EXPECT_EQ(TestSurface::unlocks, 5);
}

// The Display on a surface of its own, which records what is shown.
struct DisplaySurface {
  static constexpr std::int32_t side = 100;
  static inline std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(side * side);
  static inline std::vector<std::array<std::int32_t, 4>> shown;

  static std::int32_t format(std::int32_t, std::int32_t* w, std::int32_t* h, std::int32_t* d,
                             std::int32_t* msb) {
    *w = side, *h = side, *d = 32, *msb = 1;
    return 1;
  }
  static std::uint8_t* lock(std::int32_t, std::int32_t* pitch, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t) {
    *pitch = side * 4;
    return reinterpret_cast<std::uint8_t*>(pixels.data());
  }
  static std::int32_t unlock(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return 1;
  }
  static std::int32_t show(std::int32_t, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    shown.push_back({x, y, w, h});
    return 1;
  }
};

// A diagonal line shows its pixels whenever their bounds pass 4000 pixels, and the rest at its end.
TEST_F(BitBlt, ShowsALongLineInPieces) {
  static const SurfaceDispatch dispatch{
      1, 0, DisplaySurface::format, DisplaySurface::lock, DisplaySurface::unlock, DisplaySurface::show};
  auto* registerSurface = moduleFunction<std::int32_t(std::int32_t, const SurfaceDispatch*, std::int32_t*)>(
      "ioRegisterSurface", "SurfacePlugin");
  DisplaySurface::shown.clear();
  std::ranges::fill(DisplaySurface::pixels, 0);
  std::int32_t id = -1;
  ASSERT_TRUE(registerSurface != nullptr && registerSurface(5, &dispatch, &id) == 1);
  const Oop display = form(integer(id), DisplaySurface::side, DisplaySurface::side, 32);
  storePointerofObjectwithValue(static_cast<std::uint32_t>(SpecialObject::Display), specialObjectsOop,
                                display);
  const Oop pen = bitBlt(display, nilObject(), 3);
  set(pen, 6, integer(1));
  set(pen, 7, integer(1));
  EXPECT_EQ(answerOf("primitiveDrawLoop", pen, {integer(90), integer(90)}), pen);
  EXPECT_EQ(DisplaySurface::shown,
            (std::vector<std::array<std::int32_t, 4>>{{1, 1, 64, 64}, {65, 65, 25, 25}}));
  EXPECT_EQ(DisplaySurface::pixels[89 * DisplaySurface::side + 89], 0xFFFFFFFFu);
  EXPECT_EQ(DisplaySurface::pixels[90 * DisplaySurface::side + 90], 0u);
  moduleFunction<std::int32_t(std::int32_t)>("ioUnregisterSurface", "SurfacePlugin")(id);
}

}  // namespace
}  // namespace jexlet
