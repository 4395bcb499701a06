/*
 * Checks the transform without the virtual machine, on random data with the tables from
 * fft_data.h. The forward direction is compared with a directly computed sum, the inverse with the
 * original input. Each transform needs permute() before it, and permute() has to refuse bad swap
 * tables before it moves any element.
 */
#include "plugins/FFTPlugin/fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

#include "tests/plugins/FFTPlugin/fft_data.h"

namespace jexlet::fft {
namespace {

// Owns the tables and data. The Transform works on these vectors in place, so the Object must
// outlive it, and swaps must be changed before transform() is called.
struct Object {
  std::uint32_t nu;
  std::vector<float> sines, real, imag;
  std::vector<std::int32_t> swaps;

  explicit Object(std::uint32_t nu, unsigned seed = 1)
      : nu{nu}, sines{data::sinTable(1u << nu)}, real(1u << nu), imag(1u << nu), swaps{data::permTable(nu)} {
    std::mt19937 random{seed};
    std::uniform_real_distribution<float> value{-1, 1};
    for (float& x : real) x = value(random);
    for (float& x : imag) x = value(random);
  }
  Transform transform() { return {nu, sines, swaps, real, imag}; }
};

TEST(FFT, ForwardIsTheTransformWithThePositiveExponent) {
  for (const std::uint32_t nu : {0u, 1u, 2u, 3u, 6u, 10u}) {
    Object object{nu};
    const std::vector<float> real = object.real, imag = object.imag;
    const Transform fft = object.transform();
    ASSERT_TRUE(fft.permute());
    fft.transform(true);
    const std::size_t n = real.size();
    for (std::size_t k = 0; k < n; ++k) {
      // Reducing j * k modulo n leaves the angle equivalent but keeps it below one full turn,
      // which preserves precision.
      std::complex<double> sum = 0;
      for (std::size_t j = 0; j < n; ++j)
        sum += std::complex<double>{real[j], imag[j]} * std::polar(1.0, 2 * M_PI * double(j * k % n) / n);
      // Allows for rounding that grows with size and passes: about 0.0035 for nu = 10.
      const double tolerance = 1e-5 * std::sqrt(double(n)) * (nu + 1);
      EXPECT_NEAR(object.real[k], sum.real(), tolerance) << n << " " << k;
      EXPECT_NEAR(object.imag[k], sum.imag(), tolerance) << n << " " << k;
    }
  }
}

TEST(FFT, InverseAfterForwardRestoresTheInput) {
  Object object{9, 2};
  const std::vector<float> real = object.real;
  const Transform fft = object.transform();
  ASSERT_TRUE(fft.permute());
  fft.transform(true);
  // The inverse also expects bit-reversed order, so the data is permuted again.
  ASSERT_TRUE(fft.permute());
  fft.transform(false);
  fft.scale();
  for (std::size_t i = 0; i < real.size(); ++i) EXPECT_NEAR(object.real[i], real[i], 1e-5);
  for (const float x : object.imag) ASSERT_LT(std::abs(x), 1.01f);
}

TEST(FFT, ABadSwapLeavesTheDataAsItWas) {
  Object object{4, 3};
  const std::vector<float> real = object.real, imag = object.imag;
  // Two good pairs come before the bad one, so swapping while checking would show. Position 17
  // lies just past the 16 elements.
  object.swaps.insert(object.swaps.begin() + 4, {3, 17});
  EXPECT_FALSE(object.transform().permute());
  EXPECT_EQ(object.real, real);
  EXPECT_EQ(object.imag, imag);
  // An entry at the end without a partner fails the same way, even when it names an element.
  Object odd{2, 4};
  const std::vector<float> oddReal = odd.real;
  odd.swaps.push_back(1);
  EXPECT_FALSE(odd.transform().permute());
  EXPECT_EQ(odd.real, oddReal);
}

TEST(FFT, ScalesOnlyFromTwoElementsOn) {
  Object single{0, 5};
  const float value = single.real[0];
  single.transform().scale();
  EXPECT_EQ(single.real[0], value);
  Object object{3, 6};
  const float first = object.real[0];
  object.transform().scale();
  // Eight elements are scaled by 1 / 8 = 0.125.
  EXPECT_EQ(object.real[0], static_cast<float>(double{first} * 0.125f));
}

}  // namespace
}  // namespace jexlet::fft
