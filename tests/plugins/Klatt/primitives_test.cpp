/*
 * Calls the Klatt plugin's frame primitive by name on objects laid out as the image would pass
 * them. synthesizer() builds the receiver, whose slots hold the voice's state, and frame() wraps
 * the shared vowel parameters. The primitive writes samples into a buffer and stores the advanced
 * state back into the receiver, so successive calls continue the same voice.
 */
#include "tests/plugins/Klatt/vowel.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class Klatt : public PrimitiveTest {
 protected:
  Klatt() : PrimitiveTest{"Klatt"} {}

  // Slots expected to hold floats get float objects and the rest integers, because a slot of the
  // wrong kind makes the primitive fail. Slot 0 takes 120 resonator floats, slot 20 the samples
  // per frame and slot 21 the sampling rate.
  static Oop synthesizer(std::int32_t samplesPerFrame) {
    const Oop object = newInstance(classArray(), 22);
    const auto put = [&](std::uint32_t index, Oop value) {
      storePointerofObjectwithValue(index, object, value);
    };
    put(0, newWords(std::vector<float>(120, 0)));
    for (std::uint32_t index : {2, 7, 8, 9, 10, 11, 12, 13, 14, 15}) put(index, floatObjectOf(0));
    for (std::uint32_t index : {3, 4, 5, 6, 16, 17}) put(index, integerObjectOf(0));
    // Replaces the zero stored by the loop above. Slot 3 holds the period length, so 1 ends a
    // period at the first sample.
    put(3, integerObjectOf(1));
    put(18, integerObjectOf(1));
    put(19, integerObjectOf(6));
    put(20, integerObjectOf(samplesPerFrame));
    put(21, integerObjectOf(16000));
    return object;
  }
  static Oop frame() {
    const std::array<float, 52> values = klatt::vowel::frame();
    return newWords(std::vector<float>(values.begin(), values.end()));
  }
};

TEST_F(Klatt, SynthesisesIntoTheBufferFromTheStartIndex) {
  const Oop voice = synthesizer(160);
  // The filler 7 reveals which samples were written. Start index 11 counts from 1, so 160 samples
  // occupy offsets 10 to 169, and offsets 9 and 170 must keep the filler.
  const Oop buffer = newWords(std::vector<std::int16_t>(400, 7));
  for (int call = 0; call < 3; ++call)
    EXPECT_EQ(
        answerOf("primitiveSynthesizeFrameIntoStartingAt", voice, {frame(), buffer, integerObjectOf(11)}),
        voice);
  const std::vector<std::int16_t> samples = contentsOf<std::int16_t>(buffer);
  EXPECT_EQ(samples[9], 7);
  EXPECT_EQ(samples[170], 7);
  EXPECT_NE(std::count(samples.begin() + 10, samples.begin() + 170, 7), 160);
  // Three calls of 160 samples each add up in the receiver.
  EXPECT_EQ(fetchPointerofObject(17, voice), integerObjectOf(480));
  EXPECT_EQ(fetchPointerofObject(3, voice), integerObjectOf(160));
  EXPECT_EQ(floatValueOf(fetchPointerofObject(2, voice)), 100);
}

TEST_F(Klatt, RefusesWhatDoesNotFit) {
  const Oop buffer = newWords(std::vector<std::int16_t>(160, 0));
  const struct {
    Oop receiver;
    std::vector<Oop> arguments;
  } cases[] = {
      {synthesizer(160), {frame(), buffer, integerObjectOf(2)}},
      {synthesizer(160), {frame(), buffer, integerObjectOf(0)}},
      {synthesizer(161), {frame(), buffer, integerObjectOf(1)}},
      {synthesizer(10), {newWords(std::vector<float>(51, 0)), buffer, integerObjectOf(1)}},
      {synthesizer(10), {frame(), buffer, nilObject()}},
  };
  for (const auto& [receiver, arguments] : cases)
    EXPECT_TRUE(fails("primitiveSynthesizeFrameIntoStartingAt", receiver, arguments));
  const Oop broken = synthesizer(10);
  storePointerofObjectwithValue(0, broken, newWords(std::vector<float>(119, 0)));
  EXPECT_TRUE(fails("primitiveSynthesizeFrameIntoStartingAt", broken, {frame(), buffer, integerObjectOf(1)}));
  const Oop notFloat = synthesizer(10);
  storePointerofObjectwithValue(7, notFloat, integerObjectOf(0));
  EXPECT_TRUE(
      fails("primitiveSynthesizeFrameIntoStartingAt", notFloat, {frame(), buffer, integerObjectOf(1)}));
  // The refused calls share this buffer, so its zeros show that arguments and receiver are checked
  // before a sample is stored.
  EXPECT_EQ(contentsOf<std::int16_t>(buffer), std::vector<std::int16_t>(160, 0));
}

}  // namespace
}  // namespace jexlet
