#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/support/primitive_test.h"
#include "vm/interpreter/primitive_calls.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

struct Integer {
  bool negative;
  std::uint64_t magnitude;
};
constexpr Integer operator-(Integer n) { return {!n.negative, n.magnitude}; }
constexpr Integer I(std::int64_t value) {
  return {value < 0, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value)};
}
constexpr Integer U(std::uint64_t magnitude) { return {false, magnitude}; }
constexpr std::uint64_t p2(int n) { return std::uint64_t{1} << n; }

class Arithmetic : public PrimitiveTest {
 protected:
  static Oop integer(Integer n) {
    return magnitude64BitIntegerForneg(n.magnitude, n.negative && n.magnitude);
  }

  // The same value in normal form: a SmallInteger when it fits, else the fewest bytes.
  static bool sameInteger(Oop a, Oop b) {
    if (isImmediate(a) || isImmediate(b)) return a == b;
    return classIndexOf(a) == classIndexOf(b) && numBytesOf(a) == numBytesOf(b) &&
           std::memcmp(firstFixedField<void>(a), firstFixedField<void>(b), numBytesOf(a)) == 0;
  }

  static Outcome run(std::uint32_t index, Oop receiver, std::vector<Oop> arguments) {
    return callPrimitive(primitiveTableEntry(index), receiver, arguments);
  }
};

struct IntegerCase {
  std::uint32_t primitive;
  Integer receiver, argument;
  std::optional<Integer> expected;  // none: fails with code 1
};

void PrintTo(const IntegerCase& c, std::ostream* out) { *out << "primitive " << c.primitive; }

TEST_F(Arithmetic, SmallIntegersAndSixtyFourBits) {
  const std::int64_t max = maxSmallInteger, min = minSmallInteger;
  const IntegerCase cases[] = {
      {1, I(max), I(1), {}},
      {1, I(min), I(-1), {}},
      {1, I(3), I(4), I(7)},
      {2, I(min), I(1), {}},
      {9, I(65536), I(16384), {}},
      {9, I(65536), I(65536), {}},
      {9, I(-32768), I(32768), I(min)},
      {12, I(-7), I(2), I(-4)},
      {12, I(7), I(-2), I(-4)},
      {12, I(-7), I(-2), I(3)},
      {11, I(-7), I(2), I(1)},
      {11, I(7), I(-2), I(-1)},
      {11, I(0), I(-3), I(0)},
      {13, I(-7), I(2), I(-3)},
      {12, I(min), I(-1), {}},
      {13, I(min), I(-1), {}},
      {10, I(min), I(-1), {}},
      {11, I(min), I(-1), I(0)},
      {10, I(6), I(4), {}},
      {10, I(6), I(3), I(2)},
      {10, I(6), I(0), {}},
      {11, I(6), I(0), {}},
      {17, I(1), I(31), U(p2(31))},
      {17, I(2), I(31), {}},
      {17, I(1), I(-1), I(0)},
      {14, I(-1), I(3), {}},
      {16, U(0xFFFFFFFF), I(0), U(0xFFFFFFFF)},
      {15, U(0x80000000), I(1), U(0x80000001)},
      {7, I(5), I(5), I(1)},
      {7, I(5), U(0x80000000), I(0)},
      {7, I(-5), U(0x80000000), {}},
      {8, U(0x80000000), U(0x80000000), I(0)},
      {3, I(1), U(0x80000000), {}},

      {21, U(UINT64_MAX), I(1), {}},
      {21, U(UINT64_MAX), I(-1), U(UINT64_MAX - 1)},
      {22, U(p2(63)), U(p2(63)), I(0)},
      {22, -U(p2(63)), U(p2(63)), {}},
      {22, I(1), U(p2(40)), I(1 - (std::int64_t{1} << 40))},
      {29, U(p2(32)), U(p2(32)), {}},
      {29, U(p2(32)), U(p2(32) - 1), U(p2(64 - 1) * 2 - p2(32))},
      {29, -U(p2(40)), U(p2(23)), -U(p2(63))},
      {32, -U(p2(40)), I(3), -U(p2(40) / 3 + 1)},
      {31, -U(p2(40)), I(3), I(2)},
      {31, U(p2(40)), I(-3), I(-2)},
      {20, -U(p2(40)), I(3), I(-1)},
      {33, -U(p2(40)), I(3), -U(p2(40) / 3)},
      {30, U(p2(40)), I(3), {}},
      {30, U(p2(40)), U(p2(20)), U(p2(20))},
      {30, U(p2(40)), I(0), {}},
      {37, -U(p2(40)), I(-1), -U(p2(39))},
      {37, -U(p2(40) + 1), I(-1), -U(p2(39) + 1)},
      {37, I(-1), I(-64), I(-1)},
      {37, I(1), I(64), {}},
      {37, U(p2(62)), I(2), {}},
      {37, U(p2(62)), I(1), U(p2(63))},
      {23, U(p2(63)), I(1), {}},
      {23, -U(p2(63)), I(0), I(1)},
      {27, U(p2(40)), U(p2(40)), I(1)},
      {28, U(p2(40)), U(p2(40)), I(0)},
      {34, U(UINT64_MAX), I(255), I(255)},
      {34, I(-1), U(p2(40)), {}},
      {36, U(UINT64_MAX), U(UINT64_MAX), I(0)},
  };
  for (const IntegerCase& c : cases) {
    const Outcome outcome = run(c.primitive, integer(c.receiver), {integer(c.argument)});
    if (!c.expected) {
      EXPECT_EQ(outcome.code, Generic) << testing::PrintToString(c);
      continue;
    }
    ASSERT_EQ(outcome.code, None) << testing::PrintToString(c);
    const bool boolean =
        c.primitive == 3 || c.primitive == 7 || c.primitive == 8 || (c.primitive >= 23 && c.primitive <= 28);
    const Oop expected = boolean ? booleanObjectOf(c.expected->magnitude != 0) : integer(*c.expected);
    EXPECT_TRUE(sameInteger(outcome.result, expected)) << testing::PrintToString(c);
  }
}

// Arithmetic that succeeds undoes itself: (a + b) - b, (a * b) / b.
TEST_F(Arithmetic, SixtyFourBitResultsAreExact) {
  std::mt19937_64 random{1};
  for (int i = 0; i < 20000; ++i) {
    const Integer a{(random() & 1) != 0, random() >> (random() % 64)};
    const Integer b{(random() & 1) != 0, random() >> (random() % 64)};
    const Outcome sum = run(21, integer(a), {integer(b)});
    if (!sum.failed()) {
      EXPECT_TRUE(sameInteger(run(22, sum.result, {integer(b)}).result, integer(a)));
    } else {
      EXPECT_TRUE(a.negative == b.negative && a.magnitude > UINT64_MAX - b.magnitude);
    }
    const Outcome product = run(29, integer(a), {integer(b)});
    if (!product.failed() && b.magnitude != 0) {
      EXPECT_TRUE(sameInteger(run(30, product.result, {integer(b)}).result, integer(a)));
    }
  }
}

TEST_F(Arithmetic, Floats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto f = [](double value) { return floatObjectOf(value); };
  const struct {
    std::uint32_t primitive;
    Oop receiver;
    std::vector<Oop> arguments;
    std::optional<double> expected;  // none: fails with code 1
  } cases[] = {
      {50, f(1.0), {integerObjectOf(0)}, {}},
      {50, f(1.0), {f(-0.0)}, {}},
      {50, f(1.0), {f(nan)}, nan},
      {50, f(0.0), {f(0.5)}, 0.0},
      {41, integerObjectOf(3), {f(0.5)}, 3.5},
      {41, f(0.1), {f(0.2)}, 0.30000000000000004},
      {41, f(1.0), {newString("x")}, {}},
      {49, f(1e308), {f(10.0)}, std::numeric_limits<double>::infinity()},
      {51, f(1073741823.9), {}, 1073741823},
      {51, f(1073741824.0), {}, {}},
      {51, f(-1073741824.5), {}, -1073741824},
      {51, f(nan), {}, {}},
      {55, f(2.0), {}, 1.4142135623730951},
      {55, f(-0.0), {}, -0.0},
      {55, f(-1.0), {}, {}},
      {55, integerObjectOf(4), {}, {}},
      {52, f(-2.5), {}, -0.5},
      {54, f(3.0), {integerObjectOf(4)}, 48.0},
      {40, integerObjectOf(-7), {}, -7.0},
      {40, f(1.0), {}, {}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.primitive, c.receiver, c.arguments);
    if (!c.expected) {
      EXPECT_EQ(outcome.code, Generic) << c.primitive;
      continue;
    }
    ASSERT_EQ(outcome.code, None) << c.primitive;
    const double answer =
        isIntegerObject(outcome.result) ? integerValueOf(outcome.result) : unboxFloat(outcome.result);
    if (std::isnan(*c.expected)) {
      EXPECT_TRUE(std::isnan(answer)) << c.primitive;
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(answer), std::bit_cast<std::uint64_t>(*c.expected))
          << c.primitive;
    }
  }
}

TEST_F(Arithmetic, FloatComparisonsFollowIEEE) {
  const Oop nan = floatObjectOf(std::numeric_limits<double>::quiet_NaN());
  for (std::uint32_t primitive = 43; primitive <= 48; ++primitive) {
    EXPECT_EQ(run(primitive, nan, {nan}).result, booleanObjectOf(primitive == 48)) << primitive;
    EXPECT_EQ(run(primitive, nan, {integerObjectOf(1)}).result, booleanObjectOf(primitive == 48))
        << primitive;
  }
  EXPECT_EQ(run(47, floatObjectOf(0.0), {floatObjectOf(-0.0)}).result, trueObject());
  EXPECT_EQ(run(43, integerObjectOf(1), {floatObjectOf(1.5)}).result, trueObject());
}

TEST_F(Arithmetic, FloatWordsReadHighFirst) {
  const Oop one = floatObjectOf(1.0);
  EXPECT_EQ(run(38, one, {integerObjectOf(1)}).result, integerObjectOf(0x3FF00000));
  EXPECT_EQ(run(38, one, {integerObjectOf(2)}).result, integerObjectOf(0));
  EXPECT_EQ(run(38, one, {integerObjectOf(3)}).code, BadIndex);
  EXPECT_EQ(run(38, one, {nilObject()}).code, BadArgument);
  EXPECT_EQ(run(38, integerObjectOf(5), {integerObjectOf(1)}).code, BadReceiver);
  EXPECT_EQ(run(38, newArray({nilObject(), nilObject()}), {integerObjectOf(1)}).code, BadReceiver);
  EXPECT_EQ(run(39, one, {integerObjectOf(1), positive32BitIntegerFor(0xC0000000)}).code, None);
  EXPECT_EQ(unboxFloat(one), -2.0);
  EXPECT_EQ(run(39, one, {integerObjectOf(2), integerObjectOf(-1)}).code, BadArgument);
}

}  // namespace
}  // namespace jexlet
