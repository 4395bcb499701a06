// An in-place radix-2 transform over the arrays of the image's FFT object. Elements are single
// precision; each butterfly is computed in double precision and rounded when stored.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::fft {

struct Transform {
  std::uint32_t nu;                         // size = 2^nu
  std::span<const float> sinTable;          // size / 4 + 1 entries of a quarter wave
  std::span<const std::int32_t> permTable;  // pairs of 1-based indices to swap
  std::span<float> real, imag;              // size entries each

  std::uint32_t size() const { return static_cast<std::uint32_t>(real.size()); }
  // False, with the data as it was, when a swap index is outside 1..size or the last has no partner.
  bool permute() const;
  // The butterflies; the forward one multiplies by the positive exponent.
  void transform(bool forward) const;
  // By 1/size, when size is at least 2.
  void scale() const;
};

}  // namespace jexlet::fft
