// The tables an image's FFT object holds, made as the image makes them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace jexlet::fft::data {

inline std::vector<float> sinTable(std::uint32_t size) {
  std::vector<float> table(size / 4 + 1);
  for (std::uint32_t k = 0; k < table.size(); ++k)
    table[k] = static_cast<float>(std::sin(2 * M_PI * k / size));
  return table;
}

// 1-based pairs of the bit-reversal permutation.
inline std::vector<std::int32_t> permTable(std::uint32_t nu) {
  std::vector<std::int32_t> pairs;
  for (std::uint32_t i = 0; i < 1u << nu; ++i) {
    std::uint32_t reversed = 0;
    for (std::uint32_t bit = 0; bit < nu; ++bit) reversed |= (i >> bit & 1) << (nu - 1 - bit);
    if (i < reversed) {
      pairs.push_back(static_cast<std::int32_t>(i + 1));
      pairs.push_back(static_cast<std::int32_t>(reversed + 1));
    }
  }
  return pairs;
}

}  // namespace jexlet::fft::data
