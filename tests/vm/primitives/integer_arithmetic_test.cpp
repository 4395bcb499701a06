/*
 * Checks 64-bit division and 32-bit shifts on plain integers, with no heap or interpreter set up.
 * Quotients are not compared with a second implementation: every pair from a list of operands is
 * held against the properties that define floored and truncated division. The quotient that
 * overflows and the limits of shifting are tried by hand.
 */
#include "vm/primitives/integer_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace jexlet {
namespace {

using namespace integer;

// Seven values around each of five centres and around their negatives give 70, and 200
// pseudorandom ones follow, 270 in all. The fixed seed makes every run try the same pairs.
std::vector<std::int64_t> operands() {
  std::vector<std::int64_t> values;
  for (const std::int64_t around : {std::int64_t{0}, std::int64_t{1} << 30, std::int64_t{1} << 31,
                                    std::int64_t{1} << 32, INT64_MAX / 2}) {
    for (std::int64_t delta = -3; delta <= 3; ++delta) {
      values.push_back(around + delta);
      values.push_back(-around + delta);
    }
  }
  std::mt19937_64 random{42};
  // The right shift by 0 to 61 bits spreads the values over many magnitudes; unshifted, nearly all
  // would be huge.
  for (int i = 0; i < 200; ++i) values.push_back(static_cast<std::int64_t>(random()) >> (random() % 62));
  return values;
}

std::uint64_t magnitude(std::int64_t value) {
  // Negating in unsigned arithmetic gives 2^63 for INT64_MIN, which a signed negation could not
  // hold.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
}

// With q near a / b, floored division is the only q, r with a = q b + r, r of b's sign or 0 and
// |r| < |b|; truncated division the same with r of a's sign. The products are checked modulo 2^64.
void expectDivision(std::int64_t a, std::int64_t b, std::int64_t q, bool floored) {
  // For -7 and 2, the floored quotient -4 leaves 1, and the truncated quotient -3 leaves -1.
  const std::uint64_t r =
      static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(q) * static_cast<std::uint64_t>(b);
  const auto remainder = static_cast<std::int64_t>(r);
  EXPECT_LT(magnitude(remainder), magnitude(b)) << a << " " << b;
  const bool signOk = remainder == 0 || (floored ? (remainder < 0) == (b < 0) : (remainder < 0) == (a < 0));
  EXPECT_TRUE(signOk) << a << " " << b;
  const long double approximate = static_cast<long double>(a) / static_cast<long double>(b);
  // The remainder is known only modulo 2^64, so the quotient must also lie near the real one. The
  // 1 allows for rounding to an integer, the relative part for the limits of floating point.
  EXPECT_LE(std::fabs(static_cast<long double>(q) - approximate), 1.0L + std::fabs(approximate) * 1e-15L)
      << a << " " << b;
}

TEST(IntegerArithmetic, DivisionMeetsItsDefinition) {
  const std::vector<std::int64_t> values = operands();
  for (const std::int64_t a : values) {
    for (const std::int64_t b : values) {
      if (b == 0) {
        EXPECT_FALSE(floorDiv(a, b) || floorMod(a, b) || quo(a, b) || exactDiv(a, b));
        continue;
      }
      // This quotient does not fit in 64 bits; the next test takes the pair.
      if (a == INT64_MIN && b == -1) continue;
      const auto q = floorDiv(a, b), r = floorMod(a, b), t = quo(a, b);
      ASSERT_TRUE(q && r && t) << a << " " << b;
      expectDivision(a, b, *q, true);
      expectDivision(a, b, *t, false);
      EXPECT_EQ(
          static_cast<std::uint64_t>(*q) * static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(*r),
          static_cast<std::uint64_t>(a));
      EXPECT_EQ(exactDiv(a, b).has_value(), *r == 0) << a << " " << b;
    }
  }
}

TEST(IntegerArithmetic, TheOneQuotientThatDoesNotFit) {
  EXPECT_FALSE(quo(INT64_MIN, -1));
  EXPECT_FALSE(floorDiv(INT64_MIN, -1));
  // The quotient would be 2^63 and is refused, but the remainder is 0 and can still be answered.
  EXPECT_EQ(floorMod(INT64_MIN, -1), 0);
}

TEST(IntegerArithmetic, ShiftsKeepEveryBitOrRefuse) {
  // Positive counts shift left, negative ones right. A shift that would drop a set bit is refused:
  // 1 by 31 fits, 2 by 31 does not. Counts of 32 either way are refused too, while 0 may move by
  // 31 since it has no bit to lose.
  const struct {
    std::uint32_t value;
    std::int64_t count;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {1, 31, 0x80000000u}, {2, 31, {}},           {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 1, {}}, {0x80000000u, -31, 1}, {0x80000000u, -32, {}},
      {1, 32, {}},          {0, 31, 0u},           {0xF0, -4, 0xFu},
  };
  for (const auto& [value, count, expected] : cases)
    EXPECT_EQ(shift32(value, count), expected) << value << " " << count;
}

}  // namespace
}  // namespace jexlet
