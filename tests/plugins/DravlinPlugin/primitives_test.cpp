/*
 * Runs the plugin's primitives by name and checks both the answered object and what happened to
 * the operands. The matrix cases use diagonal 4 x 4 matrices, so products, inverses and
 * determinants follow by hand from three factors. The last case covers the digest, cipher and
 * entropy primitives, which work in buffers the test passes in.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Floats = std::vector<float>;

class Dravlin : public PrimitiveTest {
 protected:
  Dravlin() : PrimitiveTest{"DravlinPlugin"} {}
  static Oop matrix(Floats elements) { return newWords(elements); }
  // The factors sit at indices 0, 5 and 10, so reading by rows or by columns gives the same
  // matrix.
  static Floats scale(float a, float b, float c) { return {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1}; }
};

TEST_F(Dravlin, MatrixProductsMayOverwriteTheLeftOperandOnly) {
  const Oop m1 = matrix(scale(2, 3, 4)), m2 = matrix(scale(5, 6, 7));
  const Oop receiver = nilObject();
  EXPECT_EQ(answerOf("primitiveTransformMatrixWithInto", receiver, {m1, m2, m1}), receiver);
  // The factors multiply pairwise: 2 * 5, 3 * 6 and 4 * 7.
  EXPECT_EQ(contentsOf<float>(m1), scale(10, 18, 28));
  EXPECT_TRUE(fails("primitiveTransformMatrixWithInto", receiver, {m1, m2, m2}));
  EXPECT_TRUE(fails("primitiveTransformMatrixWithInto", receiver, {m1, newWords(Floats(15)), m1}));
}

TEST_F(Dravlin, InvertsAndAnswersCopies) {
  const Oop m = matrix(scale(2, 4, 8));
  EXPECT_EQ(answerOf("primitiveInplaceHouseHolderInvert", m), m);
  const Floats inverse = contentsOf<float>(m);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(inverse[i], scale(0.5, 0.25, 0.125)[i], 1e-6);
  const Oop zero = matrix(Floats(16, 0));
  // A matrix of zeros has no inverse, so the primitive has to fail.
  EXPECT_TRUE(fails("primitiveInplaceHouseHolderInvert", zero));
  EXPECT_EQ(floatValueOf(answerOf("primitiveDet3", matrix(scale(2, 3, 4)))), 24);
  const Oop vector = newWords(Floats{1, 1, 1});
  const Oop moved = answerOf("primitiveTransformVector3", matrix(scale(2, 3, 4)), {vector});
  EXPECT_NE(moved, vector);
  EXPECT_EQ(contentsOf<float>(moved), (Floats{2, 3, 4}));
  EXPECT_EQ(contentsOf<float>(vector), (Floats{1, 1, 1}));
  // The fill of 9 shows which elements the primitive leaves unwritten.
  const Oop target = matrix(Floats(16, 9));
  EXPECT_EQ(answerOf("primitiveInverseByAdjoint", matrix(scale(2, 4, 8)), {target}), target);
  EXPECT_EQ(contentsOf<float>(target)[15], 9);  // row 3 is left alone
}

TEST_F(Dravlin, DigestsCipherAndEntropy) {
  const Oop block = newWords(std::vector<std::uint32_t>(16, 0));
  const Oop state = newWords<std::uint32_t>({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476});
  // The answer is the block, while the result goes into the state.
  EXPECT_EQ(answerOf("primitiveMD5Transform", nilObject(), {block, state}), block);
  EXPECT_NE(contentsOf<std::uint32_t>(state)[0], 0x67452301u);

  std::vector<std::uint8_t> identity(256);
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<std::uint8_t>(i);
  const Oop buffer = newBytes({0, 0, 0});
  // Start and stop are 1-based and inclusive, so 2 to 2 changes the middle byte alone.
  const Oop point = answerOf("primitiveARC4Transform", nilObject(),
                             {buffer, integerObjectOf(2), integerObjectOf(2), newBytes(identity),
                              integerObjectOf(0), integerObjectOf(0)});
  EXPECT_EQ(fetchPointerofObject(0, point), integerObjectOf(1));
  EXPECT_EQ(fetchPointerofObject(1, point), integerObjectOf(1));
  EXPECT_EQ(contentsOf(buffer), (std::vector<std::uint8_t>{0, 2, 0}));  // S[1] + S[1] = 2
  // A stop of 1 before a start of 2 is refused.
  EXPECT_TRUE(fails("primitiveARC4Transform", nilObject(),
                    {buffer, integerObjectOf(2), integerObjectOf(1), newBytes(identity), integerObjectOf(0),
                     integerObjectOf(0)}));

  const Oop random = newBytes(std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(answerOf("primitiveGatherEntropy", nilObject(), {random}), trueObject());
  EXPECT_NE(contentsOf(random), std::vector<std::uint8_t>(64, 0));
}

}  // namespace
}  // namespace jexlet
