/*
 * Calls the LargeIntegers primitives by name on small integers and on large positive or negative
 * objects, and checks the value, class and exact bytes of what they answer. A large integer stores
 * its magnitude, least significant byte first, and its sign is its class. Small integers run from
 * -0x40000000 to 0x3FFFFFFF, and much of the testing concerns which primitives normalise, that is,
 * trim high zeros and answer a small integer when the value fits. The primitives whose names
 * contain With take both operands as arguments and ignore the sense of a receiver, so nil is
 * passed there.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

using Bytes = std::vector<std::uint8_t>;

class LargeIntegers : public PrimitiveTest {
 protected:
  // The image's hierarchy above the two large classes, which the primitives look for by name.
  LargeIntegers() : PrimitiveTest{"LargeIntegers"} {
    integerClass = heap.newClass("Integer", ObjectFormat::Empty);
    for (const Oop large : {classLargePositiveInteger(), classLargeNegativeInteger()})
      storePointerofObjectwithValue(ClassSlot::superclass, large, integerClass);
  }

  static Oop positive(const Bytes& digits) { return large(classLargePositiveInteger(), digits); }
  static Oop negative(const Bytes& digits) { return large(classLargeNegativeInteger(), digits); }
  // Stores the bytes as given, with no trimming, so tests can build unnormalised numbers on
  // purpose.
  static Oop large(Oop aClass, const Bytes& digits) {
    return newByteObject(aClass, std::as_bytes(std::span{digits}));
  }
  static Oop small(std::int32_t value) { return integerObjectOf(value); }

  Oop integerClass;

  static void expectLarge(Oop result, Oop aClass, const Bytes& digits) {
    // A small integer has no bytes to inspect, so the helper stops here. The assertion leaves only
    // this function; the calling test goes on.
    ASSERT_FALSE(isImmediate(result));
    EXPECT_EQ(fetchClassOf(result), aClass);
    EXPECT_EQ(contentsOf(result), digits);
  }
};

TEST_F(LargeIntegers, AddsMagnitudesWithoutNormalising) {
  // 1 + 1 answers a large integer holding 2, although a small one would do.
  expectLarge(answerOf("primDigitAdd", small(1), {small(1)}), classLargePositiveInteger(), {2});
  expectLarge(answerOf("primDigitAdd", positive({0xFF}), {positive({1})}), classLargePositiveInteger(),
              {0, 1});
  // Only the magnitudes are added, 3 + 5 = 8, and the result is negative like the receiver.
  // Handling operands of opposite signs is left to the caller.
  expectLarge(answerOf("primDigitAdd", small(-3), {small(5)}), classLargeNegativeInteger(), {8});
  // 70001 is 0x11171, stored as 71 11 01.
  expectLarge(answerOf("primDigitAddWith", nilObject(), {small(70000), small(1)}),
              classLargePositiveInteger(), {0x71, 0x11, 0x01});
}

TEST_F(LargeIntegers, NormalisesDifferencesProductsAndRightShifts) {
  EXPECT_EQ(answerOf("primDigitSubtract", positive({1, 2, 3, 4, 5}), {positive({1, 2, 3, 4, 5})}), small(0));
  expectLarge(answerOf("primDigitSubtract", positive({0, 0, 0, 0, 0, 1}), {positive({0, 0, 0, 0, 0, 2})}),
              classLargeNegativeInteger(), {0, 0, 0, 0, 0, 1});
  // High zero bytes do not make the receiver the larger.
  EXPECT_EQ(answerOf("primDigitSubtractWith", nilObject(), {positive({5, 0, 0, 0, 0, 0}), small(7)}),
            small(-2));
  EXPECT_EQ(answerOf("primDigitMultiplyNegative", positive({0, 0, 0, 0, 1}), {small(0), falseObject()}),
            small(0));
  // 0x8000 * 0x8000 = 0x40000000. Negated it is the lowest small integer; the positive product in
  // the next case is one past the highest, so it stays large.
  EXPECT_EQ(answerOf("primDigitMultiplyNegative", small(0x8000), {small(0x8000), trueObject()}),
            small(-0x40000000));
  expectLarge(
      answerOf("primDigitMultiplyWithNegative", nilObject(), {small(0x8000), small(0x8000), falseObject()}),
      classLargePositiveInteger(), {0, 0, 0, 0x40});
  // The magnitude is shifted, not the signed value: 5 shifted right by one is 2, hence -2, where
  // an arithmetic shift would give -3.
  EXPECT_EQ(answerOf("primDigitBitShift", small(-5), {small(-1)}), small(-2));
  EXPECT_EQ(answerOf("primDigitBitShift", positive({0xFF}), {small(-8)}), small(0));
  // The receiver is 2 to the power 39. Shifting by 10 leaves 0x20000000, which fits a small
  // integer; shifting by 9 leaves 0x40000000, which does not.
  EXPECT_EQ(answerOf("primDigitBitShiftMagnitude", positive({0, 0, 0, 0, 0x80}), {small(-10)}),
            small(0x20000000));
  expectLarge(answerOf("primDigitBitShiftMagnitude", positive({0, 0, 0, 0, 0x80}), {small(-9)}),
              classLargePositiveInteger(), {0, 0, 0, 0x40});
}

TEST_F(LargeIntegers, ShiftsLeftIntoLargeIntegers) {
  // Left shifts are not normalised: 512 would fit a small integer but comes back as the bytes 0
  // and 2.
  expectLarge(answerOf("primDigitBitShift", small(1), {small(9)}), classLargePositiveInteger(), {0, 2});
  // 0x81 doubled is 0x102. The receiver's high zero byte does not lengthen the result.
  expectLarge(answerOf("_primDigitBitShift", nilObject(), {negative({0x81, 0}), small(1)}),
              classLargeNegativeInteger(), {0x02, 0x01});
  // A zero magnitude is the exception and answers small zero.
  EXPECT_EQ(answerOf("primDigitBitShift", positive({0, 0}), {small(5)}), small(0));
  // Far beyond what the heap can hold.
  EXPECT_TRUE(fails("primDigitBitShift", small(1), {small(0x3FFFFFFF)}));
}

TEST_F(LargeIntegers, DividesIntoQuotientAndRemainder) {
  // 2^32 + 1 divided by 256 gives 2^24 with remainder 1. The flag makes the quotient negative,
  // while the remainder stays positive.
  const Oop result =
      answerOf("primDigitDivNegative", positive({1, 0, 0, 0, 1}), {small(0x100), trueObject()});
  ASSERT_TRUE(isArray(result));
  expectLarge(fetchPointerofObject(0, result), classLargeNegativeInteger(), {0, 0, 0, 1});
  expectLarge(fetchPointerofObject(1, result), classLargePositiveInteger(), {1});

  // A dividend shorter than the divisor gives a small zero as quotient and the dividend itself, in
  // large form, as remainder. The 0 / 3 case below goes through with large zeros for both.
  const Oop shorter = answerOf("primDigitDivNegative", small(5), {positive({0, 0, 0, 0, 1}), falseObject()});
  EXPECT_EQ(fetchPointerofObject(0, shorter), small(0));
  expectLarge(fetchPointerofObject(1, shorter), classLargePositiveInteger(), {5});

  const Oop zero = answerOf("primDigitDivWithNegative", nilObject(), {small(0), small(3), falseObject()});
  expectLarge(fetchPointerofObject(0, zero), classLargePositiveInteger(), {0});
  expectLarge(fetchPointerofObject(1, zero), classLargePositiveInteger(), {0});
}

TEST_F(LargeIntegers, RefusesWhatTheDigitLoopsCannotTake) {
  const Oop string = newString("12345");
  // Division is refused for a zero divisor, a flag that is not a Boolean, and operands that are
  // not normalised: {1, 2} is 513, which belongs in a small integer, and {1, 2, 3, 4, 5, 0} has a
  // zero top byte. Bit logic is refused for negative operands, and bit ranges for a start below 1.
  // A Montgomery operand longer than the modulus fails, as does an inverse of 256, which does not
  // fit a byte.
  const struct {
    const char* primitive;
    Oop receiver;
    std::vector<Oop> arguments;
  } cases[] = {
      {"primDigitAdd", string, {small(1)}},
      {"primDigitAdd", small(1), {nilObject()}},
      {"primDigitDivNegative", positive({1, 2, 3, 4, 5}), {small(0), trueObject()}},
      {"primDigitDivNegative", positive({1, 2}), {small(3), trueObject()}},
      {"primDigitDivNegative", positive({1, 2, 3, 4, 5}), {small(3), nilObject()}},
      {"primDigitDivWithNegative", nilObject(), {positive({1, 2, 3, 4, 5, 0}), small(3), trueObject()}},
      {"primDigitDivWithNegative", nilObject(), {small(7), positive({0, 0}), trueObject()}},
      {"primDigitBitAnd", small(-1), {small(3)}},
      {"primDigitBitOr", small(1), {negative({1, 2, 3, 4, 5})}},
      {"primDigitBitLogicWithOp", nilObject(), {small(1), small(1), small(3)}},
      {"primAnyBitFromTo", small(1), {small(0), small(3)}},
      {"primMontgomeryTimesModulo", positive({1, 2, 3}), {small(1), positive({3, 1}), small(1)}},
      {"primMontgomeryTimesModulo", small(1), {small(1), positive({3, 1}), small(256)}},
      {"primNormalizePositive", negative({1, 2, 3}), {}},
  };
  for (const auto& [primitive, receiver, arguments] : cases)
    EXPECT_TRUE(fails(primitive, receiver, arguments)) << primitive;
  // An Integer held in a byte object of another class.
  const Oop odd = heap.newClass("OddInteger", ObjectFormat::Bytes, 0, integerClass);
  EXPECT_EQ(
      call("primDigitDivNegative", positive({1, 2, 3, 4, 5}), {large(odd, {1, 2, 3, 4, 5}), trueObject()})
          .code,
      PrimitiveFailureCode::BadArgument);
}

TEST_F(LargeIntegers, NormalisesAtTheSmallIntegerBoundaries) {
  const struct {
    const char* primitive;
    Oop receiver;
    // Nil marks numbers already in normal form, for which the receiver itself must come back, not
    // a copy. 0x40000000 stays large when positive but becomes small when negative, and
    // -0x40000001 is the first negative to stay large.
    Oop expected;  // nil: the receiver itself
  } cases[] = {
      {"primNormalizePositive", positive({0xFF, 0xFF, 0xFF, 0x3F, 0}), small(0x3FFFFFFF)},
      {"primNormalizePositive", positive({0, 0, 0, 0x40}), nilObject()},
      {"primNormalizeNegative", negative({0, 0, 0, 0x40}), small(-0x40000000)},
      {"primNormalizeNegative", negative({1, 0, 0, 0x40}), nilObject()},
      {"primNormalizeNegative", negative({}), small(0)},
  };
  for (const auto& [primitive, receiver, expected] : cases)
    EXPECT_EQ(answerOf(primitive, receiver), expected == nilObject() ? receiver : expected) << primitive;
  expectLarge(answerOf("primNormalize", nilObject(), {negative({1, 0, 0, 0, 1, 0, 0})}),
              classLargeNegativeInteger(), {1, 0, 0, 0, 1});
  // 300 is 0x12C, stored as 2C 01; the sign goes into the class.
  expectLarge(answerOf("primAsLargeInteger", nilObject(), {small(-300)}), classLargeNegativeInteger(),
              {0x2C, 0x01});
}

TEST_F(LargeIntegers, ComparesLengthsBeforeDigitsAndIgnoresSigns) {
  const struct {
    // Two small integers compare by signed value, so -5 is below 3. A small one ranks below a
    // large one whatever the values, as 1000000 against a large 1 shows. Two large ones of equal
    // length are decided by their digits, and their signs play no part.
    Oop x, y;
    std::int32_t expected;
  } cases[] = {
      {small(-5), small(3), -1},
      {small(-5), positive({1}), -1},
      {positive({1}), small(1000000), 1},
      {negative({1, 0, 0, 0, 1}), positive({0xFF, 0, 0, 0, 0}), 1},
      {positive({1, 2, 3, 4, 5}), negative({1, 2, 3, 4, 5}), 0},
  };
  for (const auto& [x, y, expected] : cases) {
    EXPECT_EQ(answerOf("primDigitCompare", x, {y}), small(expected));
    EXPECT_EQ(answerOf("primDigitCompareWith", nilObject(), {x, y}), small(expected));
  }
}

// The modulus 259 has two bytes, hence the factor 65536. The last argument, 0x55, is the negated
// inverse of its low byte: 3 * 0x55 = 255, which is -1 modulo 256.
TEST_F(LargeIntegers, AnswersMontgomeryProductsAndItsName) {
  // 3 * 5 * 65536^-1 mod 259: 65536 = 9 and 9 * 144 = 1 (mod 259), so the answer is 15 * 144 = 88.
  EXPECT_EQ(answerOf("primMontgomeryTimesModulo", small(3), {small(5), positive({3, 1}), small(0x55)}),
            small(88));
  // Bits count from 1, so bit 5 is the 16 in the receiver.
  EXPECT_EQ(answerOf("primAnyBitFromTo", small(-16), {small(5), small(5)}), trueObject());
  EXPECT_EQ(textOf(answerOf("primGetModuleName", nilObject())), "LargeIntegers v1.5 11 November 2014 (i)");
  EXPECT_EQ(answerOf("primCheckIfCModuleExists", nilObject()), trueObject());
}

}  // namespace
}  // namespace jexlet
