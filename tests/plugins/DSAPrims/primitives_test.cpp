/*
 * Calls the DSAPrims primitives by name on image objects and checks what they store, what they
 * answer and which arguments they refuse. Results are written into objects passed as arguments, so
 * the tests read those back after the call, while hashing, multiplying and dividing answer the
 * receiver.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DSAPrims : public PrimitiveTest {
 protected:
  DSAPrims() : PrimitiveTest{"DSAPrims"} {}

  static Oop positive(const Bytes& digits) {
    return newByteObject(classLargePositiveInteger(), std::as_bytes(std::span{digits}));
  }
};

TEST_F(DSAPrims, HashesTheBlockOfAbc) {
  Bytes block(64, 0);
  // A whole padded block: the message, the 0x80 marker and the length of 24 bits in the last byte.
  block[0] = 'a', block[1] = 'b', block[2] = 'c', block[3] = 0x80, block[63] = 24;
  const Oop schedule = newWords(std::vector<std::uint32_t>(80, 0));
  const Oop state = newWords<std::uint32_t>({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0});
  const Oop receiver = newString("sha");
  EXPECT_EQ(answerOf("primitiveExpandBlock", receiver, {newBytes(block), schedule}), receiver);
  // Hashing reads the schedule that the call before it filled, so the order matters.
  EXPECT_EQ(answerOf("primitiveHashBlock", receiver, {schedule, state}), receiver);
  EXPECT_EQ(contentsOf<std::uint32_t>(state),
            (std::vector<std::uint32_t>{0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}));
  EXPECT_TRUE(fails("primitiveExpandBlock", receiver, {newBytes(Bytes(63)), schedule}));
  EXPECT_TRUE(fails("primitiveHashBlock", receiver, {schedule, newWords(std::vector<std::uint32_t>(6))}));
  EXPECT_EQ(answerOf("primitiveHasSecureHashPrimitive", receiver), trueObject());
}

TEST_F(DSAPrims, MultipliesAndDividesIntoTheGivenObjects) {
  const Oop product = positive(Bytes(4, 0)), receiver = nilObject();
  EXPECT_EQ(
      answerOf("primitiveBigMultiply", receiver, {positive({0xFF, 0x01}), positive({0x10, 0x02}), product}),
      receiver);
  EXPECT_EQ(contentsOf(product), (Bytes{0xF0, 0x1D, 0x04, 0x00}));  // 0x1FF * 0x210

  // The quotient starts as 0xEE so that the expected 0 proves it was written. The dividend is
  // smaller than the divisor and so stays whole as the remainder.
  const Oop remainder = positive({0x34, 0x12, 0x00}), quotient = positive({0xEE});
  answerOf("primitiveBigDivide", receiver, {remainder, positive({0x80, 0x81}), quotient});  // 0x1234 / 0x8180
  EXPECT_EQ(contentsOf(quotient), Bytes{0});
  EXPECT_EQ(contentsOf(remainder), (Bytes{0x34, 0x12, 0x00}));

  // In order: a product one digit too long, a small integer as factor, a plain byte object as
  // factor, a divisor whose top digit lacks its high bit, and a two-digit quotient where the sizes
  // differ by three.
  const struct {
    const char* primitive;
    std::vector<Oop> arguments;
  } cases[] = {
      {"primitiveBigMultiply", {positive({1}), positive({1}), positive({0, 0, 0})}},
      {"primitiveBigMultiply", {integerObjectOf(1), positive({1}), positive({0, 0})}},
      {"primitiveBigMultiply", {newBytes({1}), positive({1}), positive({0, 0})}},
      {"primitiveBigDivide", {positive({1, 2, 0}), positive({0x80, 0}), positive({0})}},
      {"primitiveBigDivide", {positive({1, 2, 3, 0}), positive({0x80}), positive({0, 0})}},
  };
  for (const auto& [primitive, arguments] : cases)
    EXPECT_TRUE(fails(primitive, receiver, arguments)) << primitive;
  EXPECT_EQ(answerOf("primitiveHighestNonZeroDigitIndex", positive({0, 0, 7, 0})), integerObjectOf(3));
  EXPECT_TRUE(fails("primitiveHighestNonZeroDigitIndex", newBytes({1})));
}

}  // namespace
}  // namespace jexlet
