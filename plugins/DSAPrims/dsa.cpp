/*
 * Computes SHA-1 one block at a time, and multiplies and divides numbers held as byte digits,
 * least significant first. expandBlock fills the schedule that hashBlock then folds into the five
 * state words, so the two run in that order for each block; padding and the starting state are
 * left to the caller. The arithmetic checks no lengths and relies on the caller having sized the
 * spans.
 */
#include "plugins/DSAPrims/dsa.h"

#include <bit>

namespace jexlet::dsa {

void expandBlock(std::span<const std::uint8_t, 64> block, std::span<std::uint32_t, 80> schedule) {
  for (std::size_t i = 0; i < 16; ++i)
    schedule[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                  std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
  for (std::size_t i = 16; i < 80; ++i)
    schedule[i] = std::rotl(schedule[i - 3] ^ schedule[i - 8] ^ schedule[i - 14] ^ schedule[i - 16], 1);
}

void hashBlock(std::span<const std::uint32_t, 80> schedule, std::span<std::uint32_t, 5> state) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (std::size_t i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // The sum wraps modulo 2^32, as SHA-1 demands, so these words must stay unsigned 32-bit.
    const std::uint32_t next = std::rotl(a, 5) + f + e + k + schedule[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void bigMultiply(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y,
                 std::span<std::uint8_t> product) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const unsigned digit = x[i];
    if (digit == 0) continue;
    unsigned carry = 0;
    for (std::size_t k = 0; k < y.size(); ++k) {
      // At most 255 + 255 * 255 + 255 = 65535, so the carry always fits in one byte.
      const unsigned t = product[i + k] + y[k] * digit + carry;
      product[i + k] = static_cast<std::uint8_t>(t);
      carry = t >> 8;
    }
    // Stored rather than added: no earlier row reaches this position, and the product must arrive
    // zeroed.
    product[i + y.size()] = static_cast<std::uint8_t>(carry);
  }
}

void bigDivide(std::span<std::uint8_t> remainder, std::span<const std::uint8_t> divisor,
               std::span<std::uint8_t> quotient) {
  const std::size_t n = divisor.size(), m = remainder.size();
  const std::int64_t high = divisor[n - 1], low = n > 1 ? divisor[n - 2] : 0;
  // Positions are 1-based, as the digit loop is usually told.
  const auto rem = [&](std::size_t i) -> std::uint8_t& { return remainder[i - 1]; };
  for (std::size_t i = m; i >= n + 1; --i) {
    const std::size_t j = i - n;
    const std::int64_t h = std::int64_t{rem(i)} * 256 + rem(i - 1);
    // Guesses the digit from the top two bytes, capped at 255. With bytes 100 and 0 over a top
    // digit of 128, 25600 / 128 gives 200.
    std::int64_t q = rem(i) == high ? 255 : h / high;
    const std::int64_t f = i < 3 ? 0 : rem(i - 2);
    // The divisor's second digit exposes most guesses that are too large, and at most two steps
    // down are needed here.
    if (low * q > (h - high * q) * 256 + f) {
      --q;
      if (low * q > (h - high * q) * 256 + f) --q;
    }
    if (q > 0) {
      std::int64_t borrow = 0;
      for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t t = q * divisor[k] + borrow;
        std::int64_t digit = std::int64_t{rem(j + k)} - (t & 0xFF);
        borrow = t >> 8;
        if (digit < 0) {
          digit += 256;
          ++borrow;
        }
        rem(j + k) = static_cast<std::uint8_t>(digit);
      }
      std::int64_t top = std::int64_t{rem(i)} - borrow;
      // A negative top means that q was still one too large, so the divisor is added back once and
      // the final carry cancels the -1.
      if (top < 0) {
        unsigned carry = 0;
        for (std::size_t k = 0; k < n; ++k) {
          const unsigned t = rem(j + k) + unsigned{divisor[k]} + carry;
          rem(j + k) = static_cast<std::uint8_t>(t);
          carry = t >> 8;
        }
        top += carry;
        --q;
      }
      rem(i) = static_cast<std::uint8_t>(top);
    }
    quotient[j - 1] = static_cast<std::uint8_t>(q);
  }
}

std::uint32_t highestNonZeroDigitIndex(std::span<const std::uint8_t> digits) {
  for (std::size_t i = digits.size(); i > 0; --i)
    if (digits[i - 1] != 0) return static_cast<std::uint32_t>(i);
  return 1;
}

}  // namespace jexlet::dsa
