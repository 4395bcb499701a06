#include <cmath>
#include <limits>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class FloatMath : public PrimitiveTest {
 protected:
  FloatMath() : PrimitiveTest{"FloatMathPlugin"} {}
  double valueOf(const char* primitive, double x, std::vector<Oop> arguments = {}) {
    return floatValueOf(answerOf(primitive, floatObjectOf(x), arguments));
  }
};

TEST_F(FloatMath, AnswersInfinitiesAndFailsForNaN) {
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(valueOf("primitiveLogN", 0.0), -infinity);
  EXPECT_EQ(valueOf("primitiveLog10", 0.0), -infinity);
  EXPECT_EQ(valueOf("primitiveExp", 1000.0), infinity);
  EXPECT_TRUE(std::signbit(valueOf("primitiveSqrt", -0.0)));
  EXPECT_EQ(valueOf("primitiveRaisedToPower", -2.0, {floatObjectOf(4294967297.0)}), -infinity);
  EXPECT_EQ(valueOf("primitiveTimesTwoPower", 3.0, {integerObjectOf(4)}), 48);
  EXPECT_EQ(valueOf("primitiveArcTan2", 1.0, {floatObjectOf(-1.0)}), 3 * std::atan(1.0));
  EXPECT_EQ(valueOf("primitiveFractionalPart", 2.75), 0.75);
  const struct {
    const char* primitive;
    double x;
    std::vector<Oop> arguments;
  } failures[] = {
      {"primitiveArcCos", 2.0, {}},
      {"primitiveFMod", 1.0, {floatObjectOf(0.0)}},
      {"primitiveSqrt", -1.0, {}},
      {"primitiveLogN", -1e-300, {}},
      {"primitiveTimesTwoPower", 1.0, {floatObjectOf(2.0)}},
      {"primitiveHypot", 1.0, {integerObjectOf(1)}},
  };
  for (const auto& [primitive, x, arguments] : failures)
    EXPECT_TRUE(fails(primitive, floatObjectOf(x), arguments)) << primitive;
  EXPECT_TRUE(fails("primitiveSin", integerObjectOf(1)));
}

}  // namespace
}  // namespace jexlet
