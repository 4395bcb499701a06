/*
 * Calls the same kind of routines through the plugin's primitives, with strings, byte arrays and
 * word arrays from the heap. This covers what the primitives add: unpacking of arguments, the
 * answer, which is a number or the receiver, and failure on unsuitable arguments. Results written
 * in place are read back from the argument objects.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class MiscPrimitives : public PrimitiveTest {
 protected:
  MiscPrimitives() : PrimitiveTest{"MiscPrimitivePlugin"} {}

  // The table that leaves each byte as it is, so strings are compared by their byte values.
  static Oop order() {
    std::vector<std::uint8_t> table(256);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    return newBytes(table);
  }
  static Oop small(std::int32_t value) { return integerObjectOf(value); }
};

TEST_F(MiscPrimitives, AnswerAsTheMethodsDo) {
  const Oop receiver = nilObject();
  EXPECT_EQ(answerOf("primitiveCompareString", receiver, {newString("abc"), newString("abcd"), order()}),
            small(1));
  // The match at 3 lies before the start 4, so the next one, at 5, is answered.
  EXPECT_EQ(
      answerOf("primitiveFindSubstring", receiver, {newString("cd"), newString("abcdcd"), small(4), order()}),
      small(5));
  EXPECT_EQ(
      answerOf("primitiveFindSubstring", receiver, {newString(""), newString("abc"), small(1), order()}),
      small(0));
  // A map without 256 entries gives the answer 0 here, whereas primitiveCompareString fails with
  // an order that is too short.
  EXPECT_EQ(
      answerOf("primitiveFindFirstInString", receiver, {newString("abc"), newString("short"), small(1)}),
      small(0));
  EXPECT_EQ(answerOf("primitiveIndexOfAsciiInString", receiver, {small('c'), newString("abcabc"), small(4)}),
            small(6));
  // The start value is cut to its lower 28 bits, and an empty string adds nothing to it.
  EXPECT_EQ(answerOf("primitiveStringHash", receiver, {newString(""), small(0x1FFFFFFF)}), small(0x0FFFFFFF));

  const Oop string = newString("abc");
  std::vector<std::uint8_t> upper(256);
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i);
  // Start and stop both belong to the range, so 2 to 3 changes "bc" in the string itself.
  EXPECT_EQ(
      answerOf("primitiveTranslateStringWithTable", receiver, {string, small(2), small(3), newBytes(upper)}),
      receiver);
  EXPECT_EQ(textOf(string), "aBC");
  // An empty range translates nothing wherever it starts; a start below 1 fails only a range that is
  // not empty.
  for (const std::int32_t start : {9, 0, -5})
    EXPECT_EQ(answerOf("primitiveTranslateStringWithTable", receiver,
                       {string, small(start), small(start - 1), newBytes(upper)}),
              receiver)
        << start;
  // Position 0 would be touched here, unlike in the empty ranges above. The call fails and leaves
  // the string as it was.
  EXPECT_TRUE(
      fails("primitiveTranslateStringWithTable", receiver, {string, small(0), small(1), newBytes(upper)}));
  EXPECT_EQ(textOf(string), "aBC");
}

TEST_F(MiscPrimitives, CodeBitmapsAndWidenSamples) {
  const Oop bitmap = newWords<std::uint32_t>({7, 7, 7});
  // Six bytes are exactly enough: one for the size, one for the run code and four for the repeated
  // word 7.
  const Oop bytes = newBytes(std::vector<std::uint8_t>(6, 0xEE));
  const Oop receiver = nilObject();
  EXPECT_EQ(answerOf("primitiveCompressToByteArray", receiver, {bitmap, bytes}), small(6));
  const Oop decoded = newWords<std::uint32_t>({0, 0, 0});
  // Decompression begins at index 2, behind the size byte, which it does not read itself.
  EXPECT_EQ(answerOf("primitiveDecompressFromByteArray", receiver, {decoded, bytes, small(2)}), receiver);
  EXPECT_EQ(contentsOf<std::uint32_t>(decoded), (std::vector<std::uint32_t>{
                                                    7,
                                                    7,
                                                    7,
                                                }));

  // Two words hold four 16-bit samples. Three bytes fill the first three and the fourth stays 0,
  // while the five bytes further down are too many and fail.
  const Oop samples = newWords<std::uint32_t>({0, 0});
  EXPECT_EQ(answerOf("primitiveConvert8BitSigned", receiver, {newBytes({1, 0x80, 0xFF}), samples}), receiver);
  EXPECT_EQ(contentsOf<std::int16_t>(samples), (std::vector<std::int16_t>{0x100, -0x8000, -0x100, 0}));
  EXPECT_TRUE(fails("primitiveConvert8BitSigned", receiver, {newBytes({1, 2, 3, 4, 5}), samples}));
}

TEST_F(MiscPrimitives, FailWithTheWrongKinds) {
  // Apart from wrong kinds, the table holds an order that is too short, starts of 0, a stop of 4
  // in a string of 3, a byte array too small for the result, and code 9, whose two words do not
  // fit into one.
  const struct {
    const char* primitive;
    std::vector<Oop> arguments;
  } cases[] = {
      {"primitiveCompareString", {newString("a"), small(1), order()}},
      {"primitiveCompareString", {newString("a"), newString("b"), newString("short")}},
      {"primitiveFindSubstring", {newString("a"), newString("b"), small(0), order()}},
      {"primitiveIndexOfAsciiInString", {small(1), newString("b"), small(0)}},
      {"primitiveTranslateStringWithTable", {newString("abc"), small(2), small(4), order()}},
      {"primitiveCompressToByteArray", {newWords<std::uint32_t>({1, 2}), newBytes({0, 0, 0})}},
      {"primitiveDecompressFromByteArray", {newWords<std::uint32_t>({1}), newBytes({9, 1}), small(1)}},
      {"primitiveStringHash", {newString("a"), nilObject()}},
  };
  for (const auto& [primitive, arguments] : cases)
    EXPECT_TRUE(fails(primitive, nilObject(), arguments)) << primitive;
}

}  // namespace
}  // namespace jexlet
