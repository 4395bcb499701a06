/*
 * Runs the two BMP line primitives on heap objects, first with arguments they accept and then with
 * ones both must refuse.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class BmpLines : public PrimitiveTest {
 protected:
  BmpLines() : PrimitiveTest{"BMPReadWriterPlugin"} {}
};

TEST_F(BmpLines, ConvertsWithinTheBitsAndRefusesTheRest) {
  const Oop line = newBytes({0x10, 0x20, 0x30, 0, 0, 0});
  const Oop bits = newWords(std::vector<std::uint32_t>(4, 0xDEADBEEF));
  const Oop receiver = nilObject();
  // The pixel index counts from 1: two pixels from index 2 fill the second and third words, and
  // the 0xDEADBEEF on either side shows that nothing else was written.
  answerOf("primitiveRead24BmpLine", receiver, {line, bits, integerObjectOf(2), integerObjectOf(2)});
  EXPECT_EQ(contentsOf<std::uint32_t>(bits),
            (std::vector<std::uint32_t>{0xDEADBEEF, 0xFF302010, 0xFF000001, 0xDEADBEEF}));
  // This writes words the read has just filled: 0xDEADBEEF gives EF, BE, AD and 0xFF302010 gives
  // 10, 20, 30.
  answerOf("primitiveWrite24BmpLine", receiver, {line, bits, integerObjectOf(1), integerObjectOf(2)});
  EXPECT_EQ(contentsOf(line), (std::vector<std::uint8_t>{0xEF, 0xBE, 0xAD, 0x10, 0x20, 0x30}));

  // The line holds two pixels and the bits four words.
  const std::vector<std::vector<Oop>> refused{
      {line, bits, integerObjectOf(3), integerObjectOf(2)},  // ends on the last word
      {line, bits, integerObjectOf(0), integerObjectOf(1)},
      {line, bits, integerObjectOf(1), integerObjectOf(0)},
      {line, bits, integerObjectOf(1), integerObjectOf(3)},  // needs 9 bytes
      {bits, bits, integerObjectOf(1), integerObjectOf(1)},
      {line, line, integerObjectOf(1), integerObjectOf(1)},
      {line, bits, integerObjectOf(1)},
  };
  for (const auto& arguments : refused) {
    EXPECT_TRUE(fails("primitiveRead24BmpLine", receiver, arguments)) << arguments.size();
    EXPECT_TRUE(fails("primitiveWrite24BmpLine", receiver, arguments)) << arguments.size();
  }
}

}  // namespace
}  // namespace jexlet
