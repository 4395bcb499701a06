#include "tests/plugins/ADPCMCodecPlugin/tables.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class Adpcm : public PrimitiveTest {
 protected:
  Adpcm() : PrimitiveTest{"ADPCMCodecPlugin"} {}

  static Oop small(std::int32_t value) { return integerObjectOf(value); }

  // A 4-bit mono codec over the given samples and a stream of `bytes` bytes.
  static Oop codec(const std::vector<std::int16_t>& samples, std::uint32_t bytes) {
    const Oop object = newInstance(classArray(), 16);
    const Oop slots[16] = {small(0),
                           small(5),
                           small(8),
                           small(7),
                           small(4),
                           small(4095),
                           small(0),
                           small(0),
                           small(0),
                           newBytes(std::vector<std::uint8_t>(bytes)),
                           newWords(samples),
                           nilObject(),
                           small(0),
                           small(4),
                           newWords(adpcm::tables::stepSizes),
                           newWords(adpcm::tables::indexAdjustments(4))};
    for (std::uint32_t i = 0; i < 16; ++i) storePointerofObjectwithValue(i, object, slots[i]);
    return object;
  }
};

TEST_F(Adpcm, EncodesAndDecodesThroughTheCodecObject) {
  const Oop encoder = codec({0x1234, 0x1240}, 8);
  EXPECT_EQ(answerOf("primitiveEncodeMono", encoder, {small(2)}), encoder);
  EXPECT_EQ(fetchPointerofObject(8, encoder), small(4));  // 16 + 6 + 4 bits
  EXPECT_EQ(fetchPointerofObject(12, encoder), small(2));
  const std::vector<std::uint8_t> stream = contentsOf(fetchPointerofObject(9, encoder));
  EXPECT_EQ(stream[0], 0x12);
  EXPECT_EQ(stream[1], 0x34);

  const Oop decoder = codec({0, 0}, 8);
  storePointerofObjectwithValue(9, decoder, newBytes(stream));
  EXPECT_EQ(answerOf("primitiveDecodeMono", decoder, {small(2)}), decoder);
  EXPECT_EQ(fetchPointerofObject(0, decoder), fetchPointerofObject(0, encoder));
  EXPECT_EQ(contentsOf<std::int16_t>(fetchPointerofObject(10, decoder))[0], 0x1234);
}

TEST_F(Adpcm, FailsWithNothingWrittenBack) {
  const Oop full = codec({1, 2, 3}, 2);  // a stream too short for one frame header
  EXPECT_TRUE(fails("primitiveEncodeMono", full, {small(3)}));
  EXPECT_EQ(fetchPointerofObject(8, full), small(0));
  EXPECT_TRUE(fails("primitiveDecodeMono", codec({1}, 8), {small(3)}));  // room for two samples
  const Oop broken = codec({1}, 8);
  storePointerofObjectwithValue(14, broken, nilObject());
  EXPECT_TRUE(fails("primitiveDecodeMono", broken, {small(1)}));
  EXPECT_TRUE(fails("primitiveEncodeStereo", codec({1}, 8), {small(1)}));
  EXPECT_TRUE(fails("primitiveDecodeStereo", codec({1}, 8), {small(1)}));
}

}  // namespace
}  // namespace jexlet
