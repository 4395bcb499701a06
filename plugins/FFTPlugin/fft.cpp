#include "plugins/FFTPlugin/fft.h"

#include <utility>

namespace jexlet::fft {

bool Transform::permute() const {
  if (permTable.size() % 2 != 0) return false;
  for (const std::int32_t index : permTable)
    if (index < 1 || static_cast<std::uint32_t>(index) > size()) return false;
  for (std::size_t p = 0; p < permTable.size(); p += 2) {
    std::swap(real[permTable[p] - 1], real[permTable[p + 1] - 1]);
    std::swap(imag[permTable[p] - 1], imag[permTable[p + 1] - 1]);
  }
  return true;
}

void Transform::transform(bool forward) const {
  const std::uint32_t n = size(), n2 = n / 2, n4 = n / 4;
  for (std::uint32_t level = 1; level <= nu; ++level) {
    const std::uint32_t lev = 1u << level, half = lev / 2, step = n / lev;
    for (std::uint32_t j = 1; j <= half; ++j) {
      const std::uint32_t theta = (j - 1) * step;
      double c, s;
      if (n < 4) {
        // Only theta 0 arises, and the quarter wave has a single entry.
        c = 1;
        s = 0;
      } else if (theta < n4) {
        c = sinTable[n4 - theta];
        s = sinTable[theta];
      } else {
        c = -sinTable[theta - n4];
        s = sinTable[n2 - theta];
      }
      if (!forward) s = -s;
      for (std::uint32_t i = j; i <= n; i += lev) {
        const std::uint32_t ip = i + half - 1, ii = i - 1;
        const double tr = real[ip] * c - imag[ip] * s;
        const double ti = real[ip] * s + imag[ip] * c;
        const double re = real[ii], im = imag[ii];
        real[ip] = static_cast<float>(re - tr);
        imag[ip] = static_cast<float>(im - ti);
        real[ii] = static_cast<float>(re + tr);
        imag[ii] = static_cast<float>(im + ti);
      }
    }
  }
}

void Transform::scale() const {
  if (size() < 2) return;
  const float factor = static_cast<float>(1.0 / size());
  for (float& element : real) element = static_cast<float>(double{element} * factor);
  for (float& element : imag) element = static_cast<float>(double{element} * factor);
}

}  // namespace jexlet::fft
