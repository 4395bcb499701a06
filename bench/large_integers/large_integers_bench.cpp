// Times multiplying and dividing 4,096-bit magnitudes with the large-integer module's digit
// arithmetic and prints nanoseconds per operation; run.py sets them against Python's integers.

#include <cstdio>
#include <random>

#include "bench/support/figure.h"
#include "plugins/LargeIntegers/digits.h"

int main() {
  using namespace jexlet;
  std::mt19937 random{4096};
  const auto digits = [&](std::size_t count) {
    largeint::Digits value(count);
    for (std::uint8_t& digit : value) digit = static_cast<std::uint8_t>(random());
    value.back() |= 0x80;
    return value;
  };
  const largeint::Digits a = digits(512), b = digits(512), dividend = digits(1024);
  constexpr int rounds = 2000;
  std::size_t sink = 0;
  const double multiply = bench::bestSeconds([&] {
    for (int i = 0; i < rounds; ++i) sink += largeint::multiply(a, b)[i % 1024];
  });
  const double divide = bench::bestSeconds([&] {
    for (int i = 0; i < rounds; ++i) sink += largeint::divide(dividend, b).remainder[i % 256];
  });
  std::printf("multiply %.1f\ndivide %.1f\nsink %zu\n", multiply / rounds * 1e9, divide / rounds * 1e9, sink);
  return 0;
}
