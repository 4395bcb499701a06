// Arithmetic on vectors of single-precision numbers. It is done in double precision, from the first
// element to the last, and rounded once when an element is stored.
#pragma once

#include <algorithm>
#include <functional>
#include <numeric>
#include <span>

namespace jexlet::floatvector {

// The two vectors have one size and may be the same.
template <class Operation>
void combine(std::span<float> target, std::span<const float> other, Operation operation) {
  std::ranges::transform(target, other, target.begin(),
                         [&](double a, double b) { return static_cast<float>(operation(a, b)); });
}

template <class Operation>
void combine(std::span<float> target, double scalar, Operation operation) {
  for (float& element : target) element = static_cast<float>(operation(double{element}, scalar));
}

inline double sum(std::span<const float> vector) {
  return std::accumulate(vector.begin(), vector.end(), 0.0);
}

inline double dotProduct(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0, std::plus<double>{},
                            std::multiplies<double>{});
}

}  // namespace jexlet::floatvector
