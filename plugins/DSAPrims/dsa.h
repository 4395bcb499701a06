// SHA-1 blocks and the schoolbook arithmetic of the image's signature code, done in place on the
// arrays that the image prepared.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::dsa {

// From a block of 64 bytes into a schedule of 80 words.
void expandBlock(std::span<const std::uint8_t, 64> block, std::span<std::uint32_t, 80> schedule);
// The 80 rounds, added into the state.
void hashBlock(std::span<const std::uint32_t, 80> schedule, std::span<std::uint32_t, 5> state);

// Adds x * y into a product of x.size() + y.size() bytes.
void bigMultiply(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y,
                 std::span<std::uint8_t> product);
// Long division by bytes. `remainder` holds the dividend and is left holding the remainder; the
// quotient gets remainder.size() - divisor.size() digits. Exact when the divisor's top digit is at
// least 128 and the dividend has a leading zero digit; the caller sees to both.
void bigDivide(std::span<std::uint8_t> remainder, std::span<const std::uint8_t> divisor,
               std::span<std::uint8_t> quotient);

// 1-based; 1 when every digit is zero.
std::uint32_t highestNonZeroDigitIndex(std::span<const std::uint8_t> digits);

}  // namespace jexlet::dsa
