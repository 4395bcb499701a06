#include "vm/primitives/display.h"

#include "tests/support/primitive_test.h"
#include "vm/interpreter/primitive_calls.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

class Display : public PrimitiveTest {
 protected:
  // A Form of width 33 at depth 1 takes two words a row.
  Oop form(Oop bits, std::int32_t width = 33, std::int32_t height = 2, std::int32_t depth = 1) {
    const Oop aForm =
        newArray({bits, integerObjectOf(width), integerObjectOf(height), integerObjectOf(depth)});
    EXPECT_EQ(callPrimitive(primitiveTableEntry(102), aForm).code, None);
    return aForm;
  }
  static Outcome showRect(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
    return callPrimitive(
        primitiveTableEntry(127), nilObject(),
        {integerObjectOf(left), integerObjectOf(right), integerObjectOf(top), integerObjectOf(bottom)});
  }
};

TEST_F(Display, ShowsOnlyBitsThatCoverTheForm) {
  form(newWords<std::uint32_t>({0, 0, 0, 0}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, None);
  EXPECT_EQ(showRect(-100, 1000, -5, 50).code, None) << "clipped";
  EXPECT_EQ(showRect(40, 50, 0, 2).code, None) << "wholly outside: nothing to show";
  form(newWords<std::uint32_t>({0, 0, 0}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic);
  form(newWords<std::uint32_t>({0, 0, 0, 0}), 33, 2, 33);
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic) << "a depth that needs more than the bits hold";
  form(newArray({nilObject(), nilObject(), nilObject(), nilObject()}));
  EXPECT_EQ(showRect(0, 33, 0, 2).code, Generic) << "pointers are no bits";
}

TEST_F(Display, ASurfaceNeedsItsModule) {
  form(integerObjectOf(7));
  EXPECT_EQ(showRect(0, 10, 0, 2).code, Generic);
}

TEST_F(Display, DeferredUpdatesShowNothingAndRepaintsKeepTheCode) {
  const Oop display = form(newWords<std::uint32_t>({0}));
  EXPECT_EQ(callPrimitive(primitiveTableEntry(126), nilObject(), {trueObject()}).code, None);
  primFailCode = None;
  showDisplayBitsLeftTopRightBottom(display, 0, 0, 33, 2);
  EXPECT_EQ(primFailCode, None) << "deferred, so too-small bits go unnoticed";
  primFailCode = BadIndex;
  fullDisplayUpdate();
  EXPECT_EQ(primFailCode, BadIndex);
  primFailCode = None;
}

// Glyph g spans xTable at g + 1 to xTable at g + 2 (1-based): widths 2, 3 and 4 here.
TEST_F(Display, ScanCharactersStopsAtStopsMarginsAndTheEnd) {
  std::vector<Oop> mapElements(256, integerObjectOf(0));
  mapElements['a'] = integerObjectOf(0);
  mapElements['b'] = integerObjectOf(1);
  mapElements['c'] = integerObjectOf(2);
  const Oop xTable =
      newArray({integerObjectOf(0), integerObjectOf(2), integerObjectOf(5), integerObjectOf(9)});
  const Oop scanner = newArray({integerObjectOf(10), integerObjectOf(0), xTable, newArray(mapElements)});
  std::vector<Oop> stopElements(258, nilObject());
  stopElements[' '] = characterObjectOf(' ');
  stopElements[256] = newString("end");
  stopElements[257] = newString("margin");
  const Oop stops = newArray(stopElements);
  const auto scan = [&](const char* text, std::int32_t start, std::int32_t stop, std::int32_t right) {
    storePointerofObjectwithValue(0, scanner, integerObjectOf(10));
    return callPrimitive(primitiveTableEntry(103), scanner,
                         {integerObjectOf(start), integerObjectOf(stop), newString(text),
                          integerObjectOf(right), stops, integerObjectOf(1)});
  };
  EXPECT_EQ(textOf(scan("abc", 1, 3, 100).result), "end");
  EXPECT_EQ(fetchPointerofObject(0, scanner), integerObjectOf(10 + 3 + 4 + 5));
  EXPECT_EQ(fetchPointerofObject(1, scanner), integerObjectOf(3));
  EXPECT_EQ(scan("ab c", 1, 4, 100).result, characterObjectOf(' '));
  EXPECT_EQ(fetchPointerofObject(1, scanner), integerObjectOf(3));
  EXPECT_EQ(textOf(scan("abc", 1, 3, 16).result), "margin") << "a ends at 12, b at 16, c would end at 21";
  EXPECT_EQ(fetchPointerofObject(0, scanner), integerObjectOf(17));
  EXPECT_EQ(fetchPointerofObject(1, scanner), integerObjectOf(3));
  EXPECT_EQ(textOf(scan("abc", 4, 3, 100).result), "end") << "an empty run";
  EXPECT_EQ(scan("abc", 1, 4, 100).code, PrimitiveFailureCode::Generic);
  storePointerofObjectwithValue(1, xTable, nilObject());
  EXPECT_EQ(scan("abc", 1, 3, 100).code, PrimitiveFailureCode::Generic)
      << "an xTable entry that is no integer";
}

TEST_F(Display, ACursorMustBeWhatTheHostCanShow) {
  const auto cursor = [](std::int32_t width, std::int32_t depth, std::int32_t x, Oop bits) {
    return newArray({bits, integerObjectOf(width), integerObjectOf(16), integerObjectOf(depth),
                     newArray({integerObjectOf(x), integerObjectOf(-8)})});
  };
  const Oop sixteen = newWords<std::uint32_t>(std::vector<std::uint32_t>(16));
  const Oop valid = cursor(16, 1, -8, sixteen);
  const PrimitiveFunction beCursor = primitiveTableEntry(101);
  EXPECT_EQ(callPrimitive(beCursor, valid).code, None);
  EXPECT_EQ(callPrimitive(beCursor, valid, {cursor(16, 1, 0, sixteen)}).code, None) << "with a mask";
  const struct {
    const char* why;
    Oop form;
    std::vector<Oop> mask;
  } refused[] = {
      {"an offset outside the cursor", cursor(16, 1, 1, sixteen), {}},
      {"a width other than 16", cursor(15, 1, -8, sixteen), {}},
      {"too few bits", cursor(16, 1, -8, newWords<std::uint32_t>({0, 0})), {}},
      {"bytes for bits", cursor(16, 1, -8, newBytes(std::vector<std::uint8_t>(64))), {}},
      {"a mask of another depth", valid, {cursor(16, 2, 0, sixteen)}},
      {"a mask that is no Form", valid, {integerObjectOf(3)}},
      {"no offset", newArray({sixteen, integerObjectOf(16), integerObjectOf(16), integerObjectOf(1)}), {}},
      {"a 32-bit cursor whose bits are short",
       cursor(16, 32, -8, newWords<std::uint32_t>(std::vector<std::uint32_t>(255))),
       {}},
  };
  for (const auto& c : refused) EXPECT_EQ(callPrimitive(beCursor, c.form, c.mask).code, Generic) << c.why;
}

TEST_F(Display, PrintingAFormChecksItsDepthAndSizeInSixtyFourBits) {
  const auto print = [](std::int32_t width, std::int32_t height, std::int32_t depth, Oop bits) {
    const Oop aForm =
        newArray({bits, integerObjectOf(width), integerObjectOf(height), integerObjectOf(depth)});
    return callPrimitive(primitiveTableEntry(232), aForm,
                         {floatObjectOf(1.0), floatObjectOf(1.0), falseObject()});
  };
  const Oop empty = newWords<std::uint32_t>({});
  for (const std::int32_t depth : {0, -1, 33, 64})
    EXPECT_EQ(print(10, 1, depth, empty).code, Generic) << depth;
  EXPECT_EQ(print(65536, 65536, 32, empty).code, Generic) << "16 GB of pixels do not fit no bytes";
  EXPECT_EQ(callPrimitive(primitiveTableEntry(232), nilObject(),
                          {integerObjectOf(1), floatObjectOf(1.0), trueObject()})
                .code,
            Generic);
}

}  // namespace
}  // namespace jexlet
