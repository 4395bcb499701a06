/*
 * Tests the FFT primitives on an image-side object, a six-slot array that stands for the receiver.
 * The results are read back from its real slot, since the primitives change the data in place and
 * answer the receiver. Malformed objects must make them fail.
 */
#include "tests/plugins/FFTPlugin/fft_data.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Floats = std::vector<float>;

class FFTPrimitives : public PrimitiveTest {
 protected:
  FFTPrimitives() : PrimitiveTest{"FFTPlugin"} {}

  // An FFT object of 2^nu elements, real 1, 0, 0, ... and imaginary 0.
  Oop fftObject(std::int32_t nu, std::uint32_t sinEntries = 0) {
    // A nonzero sinEntries resizes the sine table, which lets a case supply one that is too short.
    const std::uint32_t n = 1u << nu;
    Floats real(n, 0);
    real[0] = 1;
    Floats sines = fft::data::sinTable(n);
    if (sinEntries != 0) sines.resize(sinEntries);
    const Oop object = newInstance(classArray(), 6);
    // The slot order matters: the cases below reach size, swaps and real data as slots 1, 3 and 4.
    const Oop slots[] = {integerObjectOf(nu), integerObjectOf(static_cast<std::int32_t>(n)),
                         newWords(sines),     newWords(fft::data::permTable(nu)),
                         newWords(real),      newWords(Floats(n, 0))};
    for (std::uint32_t i = 0; i < 6; ++i) storePointerofObjectwithValue(i, object, slots[i]);
    return object;
  }
};

TEST_F(FFTPrimitives, TransformsInPlace) {
  const Oop object = fftObject(3);
  EXPECT_EQ(answerOf("primitiveFFTTransformData", object, {trueObject()}), object);
  EXPECT_EQ(contentsOf<float>(fetchPointerofObject(4, object)), Floats(8, 1));  // an impulse is flat
  // The inverse primitive scales as well: eight ones add up to 8, and 8 / 8 gives the impulse
  // back.
  EXPECT_EQ(answerOf("primitiveFFTTransformData", object, {falseObject()}), object);
  const Floats real = contentsOf<float>(fetchPointerofObject(4, object));
  EXPECT_NEAR(real[0], 1, 1e-6);
  for (std::size_t i = 1; i < real.size(); ++i) EXPECT_NEAR(real[i], 0, 1e-6);
  // Scaling once more divides the restored 1 by 8.
  EXPECT_EQ(answerOf("primitiveFFTScaleData", object), object);
  EXPECT_NEAR(contentsOf<float>(fetchPointerofObject(4, object))[0], 0.125, 1e-6);
  const Oop single = fftObject(0);
  EXPECT_EQ(answerOf("primitiveFFTTransformData", single, {falseObject()}), single);
  EXPECT_EQ(contentsOf<float>(fetchPointerofObject(4, single)), Floats{1});
}

TEST_F(FFTPrimitives, RefusesMalformedObjects) {
  // Sixteen elements need 16 / 4 + 1 = 5 sine entries; this object has 4.
  EXPECT_TRUE(fails("primitiveFFTTransformData", fftObject(4, 4), {trueObject()}));
  EXPECT_TRUE(fails("primitiveFFTTransformData", fftObject(4), {nilObject()}));
  const Oop wrongSize = fftObject(2);
  // The size must equal 1 << nu, here 4.
  storePointerofObjectwithValue(1, wrongSize, integerObjectOf(5));
  EXPECT_TRUE(fails("primitiveFFTScaleData", wrongSize));
  const Oop badSwap = fftObject(2);
  // The pair 1, 4 is good, but 9 is out of range. Had the first pair been swapped, the 1 would
  // have moved to the end.
  storePointerofObjectwithValue(3, badSwap, newWords<std::int32_t>({1, 4, 2, 9}));
  EXPECT_TRUE(fails("primitiveFFTPermuteData", badSwap));
  EXPECT_EQ(contentsOf<float>(fetchPointerofObject(4, badSwap)), (Floats{1, 0, 0, 0}));
}

}  // namespace
}  // namespace jexlet
