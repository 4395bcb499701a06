/*
 * Calls the reader's primitives on heap objects laid out as the plugin expects. Streams and colour
 * components are records of slots, and decoding a block both reads them and writes back: the
 * stream's position moves on and the component's predictor is replaced. Unsuitable stream state,
 * tables or residuals have to make the primitive fail.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class JpegPrimitives : public PrimitiveTest {
 protected:
  JpegPrimitives() : PrimitiveTest{"JPEGReaderPlugin"} {
    streamClass = heap.newClass("JPEGStream", ObjectFormat::Fixed, 5);
    componentClass = heap.newClass("JPEGColorComponent", ObjectFormat::Fixed, 11);
  }
  static Oop integer(std::int32_t value) { return integerObjectOf(value); }
  Oop record(Oop aClass, const std::vector<Oop>& slots) const {
    const Oop object = newInstance(aClass);
    for (std::uint32_t i = 0; i < slots.size(); ++i) storePointerofObjectwithValue(i, object, slots[i]);
    return object;
  }
  Oop stream(Oop data, std::int32_t position, std::int32_t limit, std::int32_t bitCount) const {
    // Slot 1 is the position, slot 2 the limit and slot 4 the bit count; slot 3 starts at 0.
    return record(streamClass, {data, integer(position), integer(limit), integer(0), integer(bitCount)});
  }
  Oop component(std::int32_t predictor) const {
    // Slots not set below stay 1. Slot 4 lists the sample blocks, here a single one of 64 samples,
    // and slot 10 holds the DC predictor.
    std::vector<Oop> slots(11, integer(1));
    slots[4] = newArray({newWords(std::vector<std::uint32_t>(64, 127))});
    slots[10] = integer(predictor);
    return record(componentClass, slots);
  }
  Oop streamClass, componentClass;
};

TEST_F(JpegPrimitives, DecodesIntoTheObjectsAndRefusesBadState) {
  const Oop dcTable = newWords(std::vector<std::uint32_t>{1u << 24, 0, 3});
  const Oop acTable = newWords(std::vector<std::uint32_t>{2u << 24, 0x00, 0xF0, 0x11, 0x01});
  const Oop data = newBytes({0xD6, 0x80});
  const Oop block = newWords(std::vector<std::uint32_t>(64, 9));
  const Oop good = stream(data, 0, 2, 0), yComponent = component(10);
  answerOf("primitiveDecodeMCU", nilObject(), {block, yComponent, dcTable, acTable, good});
  // The first bit selects DC size 3 and the next three, 101, add 5 to the predictor of 10.
  EXPECT_EQ(contentsOf<std::uint32_t>(block)[0], 15u);
  EXPECT_EQ(fetchPointerofObject(10, yComponent), integer(15));
  // The block takes 11 bits, so the second byte has been fetched as well.
  EXPECT_EQ(fetchPointerofObject(1, good), integer(2));

  // In turn: a limit past the two bytes, a position already at the limit, a negative position, a
  // bit count of 25, and words in place of bytes.
  for (const Oop bad : {stream(data, 0, 3, 0), stream(data, 2, 2, 0), stream(data, -1, 2, 0),
                        stream(data, 0, 2, 25), stream(block, 0, 2, 0)})
    EXPECT_TRUE(fails("primitiveDecodeMCU", nilObject(), {block, yComponent, dcTable, acTable, bad}));
  EXPECT_TRUE(fails("primitiveDecodeMCU", nilObject(),
                    {block, yComponent, newWords(std::vector<std::uint32_t>{}), acTable, good}));

  const Oop pixels = newWords(std::vector<std::uint32_t>(8));
  // Three words are accepted here, and two are refused below.
  const Oop residuals = newWords(std::vector<std::uint32_t>(3));
  const Oop components = newArray({component(0), component(0), component(0)});
  answerOf("primitiveColorConvertMCU", nilObject(), {components, pixels, residuals, integer(0)});
  EXPECT_EQ(contentsOf<std::uint32_t>(pixels), std::vector<std::uint32_t>(8, 0xFF7F7F7F));
  EXPECT_TRUE(fails("primitiveColorConvertMCU", nilObject(),
                    {components, pixels, newWords(std::vector<std::uint32_t>(2)), integer(0)}));

  const Oop samples = newWords(std::vector<std::uint32_t>(64));
  answerOf("primitiveIdctInt", nilObject(), {samples, newWords(std::vector<std::uint32_t>(64, 1))});
  // Coefficients of zero leave only the level shift of 127.
  EXPECT_EQ(contentsOf<std::uint32_t>(samples), std::vector<std::uint32_t>(64, 127));
}

}  // namespace
}  // namespace jexlet
