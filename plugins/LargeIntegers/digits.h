// Arithmetic on magnitudes held as base-256 digits, least significant first. Signs are the callers'
// business. Inside, the digits are gathered into 32-bit words; what comes out has the byte lengths
// that the image expects.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace jexlet::largeint {

using Magnitude = std::span<const std::uint8_t>;
using Digits = std::vector<std::uint8_t>;

// Bytes up to and including the highest non-zero one.
std::size_t significantLength(Magnitude digits);
std::uint64_t bitLength(Magnitude digits);
// By significant length, then from the top digit down: -1, 0 or 1.
int compareMagnitudes(Magnitude a, Magnitude b);
// By byte count first, as the image's digit comparison does.
int compareByLength(Magnitude a, Magnitude b);

// As long as the longer operand, one byte longer when a carry remains.
Digits add(Magnitude a, Magnitude b);
// abs(a - b); `swapped` when b was the larger.
struct Difference {
  Digits digits;
  bool swapped;
};
Difference subtract(Magnitude a, Magnitude b);
// a.size() + b.size() bytes.
Digits multiply(Magnitude a, Magnitude b);

// x by a divisor whose top byte is non-zero, with x at least as long: the quotient has
// x.size() - y.size() + 1 bytes and the remainder its significant bytes, at least one.
struct Division {
  Digits quotient;
  Digits remainder;
};
Division divide(Magnitude x, Magnitude y);

// The byte count of a non-zero magnitude shifted left by `bits`.
std::uint64_t shiftedLeftLength(Magnitude digits, std::uint64_t bits);
// Into exactly shiftedLeftLength bytes.
void shiftLeft(Magnitude digits, std::uint64_t bits, std::span<std::uint8_t> result);
// Trimmed of the bytes that became zero; empty when nothing is left.
Digits shiftRight(Magnitude digits, std::uint64_t bits);

enum class BitOperation { And = 0, Or = 1, Xor = 2 };
// As long as the longer operand.
Digits bitLogic(Magnitude a, Magnitude b, BitOperation operation);

// Whether any bit from..to (1-based, both included, from >= 1) is set.
bool anyBitFromTo(Magnitude digits, std::int64_t from, std::int64_t to);

// a * b * 256^-n mod m, n = m.size(), with mInverse = -m^-1 mod 256; a and b are not longer than m.
// The answer has n bytes.
Digits montgomeryTimesModulo(Magnitude a, Magnitude b, Magnitude m, std::uint8_t mInverse);

}  // namespace jexlet::largeint
