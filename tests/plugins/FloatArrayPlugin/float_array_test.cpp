#include <cmath>

#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Floats = std::vector<float>;

class FloatArray : public PrimitiveTest {
 protected:
  FloatArray() : PrimitiveTest{"FloatArrayPlugin"} {}

  static Oop floats(const Floats& elements) { return newWords(elements); }
};

TEST_F(FloatArray, ComputesInPlace) {
  const struct {
    const char* primitive;
    std::vector<Oop> arguments;
    Floats expected;
  } cases[] = {
      {"primitiveAddFloatArray", {floats({1, -8})}, {4, -4}},
      {"primitiveSubFloatArray", {floats({1, -8})}, {2, 12}},
      {"primitiveMulFloatArray", {floats({1, -8})}, {3, -32}},
      {"primitiveDivFloatArray", {floats({1, -8})}, {3, -0.5}},
      {"primitiveAddScalar", {floatObjectOf(0.5)}, {3.5, 4.5}},
      {"primitiveSubScalar", {floatObjectOf(0.5)}, {2.5, 3.5}},
      {"primitiveMulScalar", {floatObjectOf(0.5)}, {1.5, 2}},
      {"primitiveDivScalar", {floatObjectOf(0.5)}, {6, 8}},
      {"primitiveNormalize", {}, {0.6f, 0.8f}},
  };
  for (const auto& [primitive, arguments, expected] : cases) {
    const Oop receiver = floats({3, 4});
    EXPECT_EQ(answerOf(primitive, receiver, arguments), receiver) << primitive;
    EXPECT_EQ(contentsOf<float>(receiver), expected) << primitive;
  }
}

TEST_F(FloatArray, ReducesInDoublePrecision) {
  EXPECT_EQ(floatValueOf(answerOf("primitiveSum", floats({1e8, 1, -1e8}))), 1.0);
  EXPECT_EQ(floatValueOf(answerOf("primitiveDotProduct", floats({4097, 1}), {floats({4097, 2})})),
            16785411.0);
  EXPECT_EQ(floatValueOf(answerOf("primitiveLength", floats({3, 4}))), 5.0);
}

TEST_F(FloatArray, ComparesAsNumbersAndHashesAsBits) {
  EXPECT_EQ(answerOf("primitiveEqual", floats({0.0}), {floats({-0.0})}), trueObject());
  EXPECT_EQ(answerOf("primitiveEqual", floats({NAN}), {floats({NAN})}), falseObject());
  EXPECT_EQ(answerOf("primitiveEqual", floats({1, 2}), {floats({1, 2, 3})}), falseObject());
  EXPECT_EQ(answerOf("primitiveHashArray", newWords({0xFFFFFFFF, 0x40000000})), integerObjectOf(0x1FFFFFFF));
}

TEST_F(FloatArray, StoresIntegersAndFloats) {
  const Oop array = floats({0, 0});
  EXPECT_EQ(answerOf("primitiveAtPut", array, {integerObjectOf(1), integerObjectOf(3)}), integerObjectOf(3));
  answerOf("primitiveAtPut", array, {integerObjectOf(2), floatObjectOf(0.1)});
  EXPECT_EQ(contentsOf<float>(array), (Floats{3, 0.1f}));
  EXPECT_EQ(floatValueOf(answerOf("primitiveAt", array, {integerObjectOf(2)})), double{0.1f});
}

TEST_F(FloatArray, FailsWithNothingChanged) {
  const std::pair<const char*, std::vector<Oop>> cases[] = {
      {"primitiveDivFloatArray", {floats({2, -0.0})}},
      {"primitiveAddFloatArray", {floats({1})}},
      {"primitiveAddFloatArray", {newString("12345678")}},
      {"primitiveDivScalar", {floatObjectOf(0)}},
      {"primitiveAddScalar", {integerObjectOf(1)}},
      {"primitiveAtPut", {integerObjectOf(0), floatObjectOf(1)}},
      {"primitiveAt", {integerObjectOf(3)}},
  };
  const Oop receiver = floats({3, 4});
  for (const auto& [primitive, arguments] : cases)
    EXPECT_TRUE(fails(primitive, receiver, arguments)) << primitive;
  EXPECT_EQ(contentsOf<float>(receiver), (Floats{3, 4}));
  EXPECT_TRUE(fails("primitiveNormalize", floats({0, 0})));
}

}  // namespace
}  // namespace jexlet
