#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class Gsm : public PrimitiveTest {
 protected:
  Gsm() : PrimitiveTest{"SoundCodecPrims"} {}
  static Oop small(std::int32_t value) { return integerObjectOf(value); }
};

TEST_F(Gsm, EncodesIntoAPointOfCounts) {
  const Oop state = answerOf("primitiveGSMNewState", nilObject());
  ASSERT_EQ(numBytesOf(state), 652u);
  const Oop samples = newWords(std::vector<std::uint32_t>(160, 0x00100010));
  const Oop frames = newBytes(std::vector<std::uint8_t>(66, 0));
  const Oop point = answerOf("primitiveGSMEncode", state, {small(5), samples, small(1), frames, small(1)});
  EXPECT_EQ(fetchPointerofObject(0, point), small(320));
  EXPECT_EQ(fetchPointerofObject(1, point), small(66));
  EXPECT_EQ(contentsOf(frames)[0] >> 4, 0xD);  // every frame starts with the mark
  const Oop decoded = newWords(std::vector<std::uint32_t>(79, 0));
  const Oop none = answerOf("primitiveGSMDecode", answerOf("primitiveGSMNewState", nilObject()),
                            {small(2), frames, small(1), decoded, small(1)});
  EXPECT_EQ(fetchPointerofObject(0, none), small(0));

  const struct {
    Oop receiver;
    std::vector<Oop> arguments;
  } failures[] = {
      {newBytes(std::vector<std::uint8_t>(651, 0)), {small(1), samples, small(1), frames, small(1)}},
      {state, {small(1), samples, small(0), frames, small(1)}},
      {state, {small(1), frames, small(1), frames, small(1)}},
      {state, {nilObject(), samples, small(1), frames, small(1)}},
  };
  for (const auto& [receiver, arguments] : failures)
    EXPECT_TRUE(fails("primitiveGSMEncode", receiver, arguments));
}

}  // namespace
}  // namespace jexlet
