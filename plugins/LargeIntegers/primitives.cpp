// LargeIntegers: the digit-level work of the image's large integer arithmetic. Operands are
// SmallIntegers or byte objects whose class is a kind of Integer; the sign is the class. When a
// primitive fails the image computes the same thing itself.

#include <array>

#include "plugins/LargeIntegers/digits.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace largeint;

// The version part of this text appears again as an argument of builtinModule in the export table,
// so a change here needs the same change there.
constexpr const char* moduleNameString = "LargeIntegers v1.5 11 November 2014 (i)";

// Tests for the class itself, so an instance of a subclass does not count as positive.
bool isLargePositive(Oop aClass) { return aClass == classLargePositiveInteger(); }
Oop oppositeClass(Oop aClass) {
  return isLargePositive(aClass) ? classLargeNegativeInteger() : classLargePositiveInteger();
}
Oop classForSign(bool negative) {
  return negative ? classLargeNegativeInteger() : classLargePositiveInteger();
}

// An Integer operand seen as a large integer. A SmallInteger becomes the magnitude in as few bytes
// as hold it (at least one) and the class of its sign.
class LargeOperand {
 public:
  // When the operand is refused, the failure is recorded, the class stays nil and the digits stay
  // empty. The constructor does not throw, so callers must check for failure before they use the
  // digits.
  explicit LargeOperand(Oop oop, PrimitiveFailureCode code = PrimitiveFailureCode::Generic) : oop{oop} {
    if (isIntegerObject(oop)) {
      const std::int32_t value = integerValueOf(oop);
      // Negating as an unsigned number avoids signed overflow. Zero counts as positive.
      std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : value;
      largeClass = classForSign(value < 0);
      smallLength = magnitude <= 0xFF ? 1 : magnitude <= 0xFFFF ? 2 : magnitude <= 0xFFFFFF ? 3 : 4;
      // All four bytes are filled, but digits() shows only the first smallLength: 300 gives 2C 01
      // 00 00 with a length of 2.
      for (std::uint8_t& digit : smallDigits) digit = static_cast<std::uint8_t>(magnitude), magnitude >>= 8;
      return;
    }
    if (!require(isBytes(oop) && !isCompiledMethod(oop) && isKindOf(oop, "Integer"), code)) return;
    largeClass = fetchClassOf(oop);
    // The span looks straight into the object's bytes; nothing is copied.
    largeDigits = {firstFixedField<std::uint8_t>(oop), numBytesOf(oop)};
  }
  LargeOperand(const LargeOperand&) = delete;

  bool isSmall() const { return isIntegerObject(oop); }
  // For a SmallInteger the span points into this LargeOperand and must not outlive it.
  Magnitude digits() const { return isSmall() ? Magnitude{smallDigits.data(), smallLength} : largeDigits; }
  Oop classOf() const { return largeClass; }
  bool isNegative() const { return largeClass == classLargeNegativeInteger(); }
  // A large integer, made for a SmallInteger.
  Oop asObject() const { return isSmall() ? newDigits(digits(), largeClass) : oop; }

  // Copies the digits as they are: high zero bytes stay, and a small value still becomes a large
  // integer.
  static Oop newDigits(Magnitude digits, Oop aClass) { return newByteObject(aClass, std::as_bytes(digits)); }

 private:
  Oop oop;
  Oop largeClass = nilObject();
  Magnitude largeDigits;
  std::array<std::uint8_t, 4> smallDigits{};
  std::size_t smallLength = 0;
};

// SmallIntegers run from -2^30 to 2^30 - 1, so the magnitude 0x40000000 fits only when negative.
// Longer magnitudes are turned away first because they would not fit the 32-bit accumulator.
bool fitsSmallInteger(Magnitude digits, bool negative) {
  const std::size_t length = significantLength(digits);
  if (length > 4) return false;
  std::uint32_t magnitude = 0;
  for (std::size_t i = length; i-- > 0;) magnitude = magnitude << 8 | digits[i];
  return negative ? magnitude <= 0x40000000u : magnitude <= 0x3FFFFFFFu;
}

// Expects a magnitude that fitsSmallInteger has accepted. For -5 the unsigned subtraction gives
// 0xFFFFFFFB, which converts to -5.
std::int32_t smallValue(Magnitude digits, bool negative) {
  std::uint32_t magnitude = 0;
  for (std::size_t i = significantLength(digits); i-- > 0;) magnitude = magnitude << 8 | digits[i];
  return negative ? static_cast<std::int32_t>(0u - magnitude) : static_cast<std::int32_t>(magnitude);
}

// A large integer is normalised when its top byte is not zero and no SmallInteger could hold its
// value. Empty digits fail the test.
bool isNormalised(Magnitude digits, bool negative) {
  return !digits.empty() && digits.back() != 0 && !fitsSmallInteger(digits, negative);
}

// A SmallInteger when the value is one, else a large integer of `aClass` with no high zero bytes.
// `original`, when given, holds the digits and is answered if it needs no shortening.
Oop normalisedAs(bool negative, Magnitude digits, Oop aClass, Oop original = nilObject()) {
  // The small test comes first, so the digits 05 00 become the SmallInteger 5, not a one-byte
  // large integer.
  if (fitsSmallInteger(digits, negative)) return integerObjectOf(smallValue(digits, negative));
  const std::size_t length = significantLength(digits);
  if (original != nilObject() && length == digits.size()) return original;
  return LargeOperand::newDigits(digits.first(length), aClass);
}
// A LargePositiveInteger as positive, any other class as negative.
Oop normalised(Magnitude digits, Oop aClass, Oop original = nilObject()) {
  return normalisedAs(!isLargePositive(aClass), digits, aClass, original);
}

void primDigitAdd(const LargeOperand& x, const LargeOperand& y, const Arguments& args) {
  if (args.failed()) return;
  // The answer takes the class of x, the class of y is not looked at, and nothing is normalised.
  // Adding two SmallIntegers therefore still answers a large integer.
  args.answer(LargeOperand::newDigits(add(x.digits(), y.digits()), x.classOf()));
}

void primDigitSubtract(const LargeOperand& x, const LargeOperand& y, const Arguments& args) {
  if (args.failed()) return;
  const Difference difference = subtract(x.digits(), y.digits());
  // The sign follows x and flips when y has the larger magnitude: 3 and 5 give 2 with the opposite
  // class, so -2. A zero difference comes out as the SmallInteger 0 whatever the class.
  args.answer(normalised(difference.digits, difference.swapped ? oppositeClass(x.classOf()) : x.classOf()));
}

void primDigitMultiply(const LargeOperand& x, const LargeOperand& y, bool negative, const Arguments& args) {
  if (args.failed()) return;
  // The sign comes from the caller's flag alone; the operands' classes play no part.
  args.answer(normalised(multiply(x.digits(), y.digits()), classForSign(negative)));
}

void primDigitDivide(const LargeOperand& x, const LargeOperand& y, bool negative, const Arguments& args) {
  if (args.failed()) return;
  const Magnitude dividend = x.digits(), divisor = y.digits();
  // Neither operand has a high zero byte at this point, so fewer bytes mean a smaller value: the
  // quotient is 0 and x itself is the remainder. The test also keeps the length computed in divide
  // from wrapping.
  if (dividend.size() < divisor.size()) {
    const Oop rest = x.asObject();
    args.answer(newArray({integerObjectOf(0), rest}));
    return;
  }
  // The results are held in vectors of their own, so the operands' digits are not read again once
  // the answer objects are being made.
  const Division division = divide(dividend, divisor);
  const Oop quotient = LargeOperand::newDigits(division.quotient, classForSign(negative));
  // The remainder takes the class of x, as in truncating division: -7 by 2 gives the magnitudes 3
  // and 1, and the remainder is -1. Both parts are answered as large integers without normalising.
  const Oop remainder = LargeOperand::newDigits(division.remainder, x.classOf());
  args.answer(newArray({quotient, remainder}));
}

void primDigitBitLogic(const LargeOperand& x, const LargeOperand& y, std::int32_t operation,
                       const Arguments& args) {
  // The bits are combined as plain magnitudes, which would give wrong results for negative
  // numbers, so those fail. The range check must come before the cast to BitOperation below.
  require(!x.isNegative() && !y.isNegative() && operation >= 0 && operation <= 2);
  if (args.failed()) return;
  args.answer(normalised(bitLogic(x.digits(), y.digits(), static_cast<BitOperation>(operation)),
                         classLargePositiveInteger()));
}

void primDigitShift(const LargeOperand& x, std::int32_t shift, const Arguments& args) {
  if (args.failed()) return;
  const Magnitude digits = x.digits();
  if (shift < 0) {
    // The shift is widened before it is negated, so that the lowest 32-bit value cannot overflow.
    // Only the magnitude is shifted, which rounds toward zero: -5 shifted right by 1 gives -2, not
    // -3.
    args.answer(normalised(shiftRight(digits, -std::int64_t{shift}), x.classOf()));
    return;
  }
  // Zero is answered early because shiftedLeftLength is meant for non-zero magnitudes.
  if (significantLength(digits) == 0) {
    args.answer(integerObjectOf(0));
    return;
  }
  // A left shift is not normalised: 1 shifted by 3 answers a large integer with the single byte 8.
  const Oop result = newInstance(x.classOf(), shiftedLeftLength(digits, shift));
  // If the object could not be made, there is nothing to write the digits into.
  if (args.failed()) return;
  shiftLeft(digits, shift, {firstFixedField<std::uint8_t>(result), numBytesOf(result)});
  args.answer(result);
}

// Two SmallIntegers compare by signed value. A large integer ranks above a SmallInteger whatever
// its sign, and two large ones compare by digits alone, so callers must deal with signs
// themselves.
int digitCompare(const LargeOperand& x, const LargeOperand& y) {
  if (x.isSmall() || y.isSmall()) {
    // At least one operand is large here, so if y is not small, either x is the small one or, as
    // the outer test rules out two large ones, nothing else remains.
    if (!y.isSmall()) return -1;
    if (!x.isSmall()) return 1;
    const std::int32_t a = smallValue(x.digits(), x.isNegative()), b = smallValue(y.digits(), y.isNegative());
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return compareByLength(x.digits(), y.digits());
}

// Takes x from the receiver and y from the argument, where the variant below takes both as
// arguments. The same pairing recurs for the other operations. A failure in either operand is
// picked up by the shared function.
void primDigitAddPrimitive() {
  Arguments args{1};
  const LargeOperand x{args.receiver().oop()}, y{args[0].oop()};
  primDigitAdd(x, y, args);
}
void primDigitAddWith() {
  Arguments args{2};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  primDigitAdd(x, y, args);
}
void primDigitSubtractPrimitive() {
  Arguments args{1};
  const LargeOperand x{args.receiver().oop()}, y{args[0].oop()};
  primDigitSubtract(x, y, args);
}
void primDigitSubtractWith() {
  Arguments args{2};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  primDigitSubtract(x, y, args);
}
void primDigitMultiplyNegative() {
  Arguments args{2};
  const LargeOperand x{args.receiver().oop()}, y{args[0].oop()};
  // The receiver is x here, so the flag is argument 1; in the next function both operands are
  // arguments and it moves to 2.
  const bool negative = args.boolean(1);
  primDigitMultiply(x, y, negative, args);
}
void primDigitMultiplyWithNegative() {
  Arguments args{3};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  const bool negative = args.boolean(2);
  primDigitMultiply(x, y, negative, args);
}

// Operands of division: a divisor of zero fails, and the digit loops want a significant top byte.
void requireDivisible(const LargeOperand& x, const LargeOperand& y) {
  // After an earlier failure the digits may be empty, so there is nothing to examine.
  if (failed()) return;
  require(significantLength(y.digits()) > 0);
  // SmallIntegers are skipped because their digits are built without high zero bytes. A dividend
  // of 0 is the exception, and divide copes with it by raising its word count.
  for (const LargeOperand* operand : {&x, &y})
    if (!operand->isSmall()) require(!operand->digits().empty() && operand->digits().back() != 0);
}

// Stricter than primDigitDivWithNegative: large operands must be of exactly the two large integer
// classes and must be normalised.
void primDigitDivNegative() {
  Arguments args{2};
  const Oop receiver = args.receiver().oop(), argument = args[0].oop();
  // Runs before the operands are built, so an Integer of another class fails with BadArgument.
  // Anything that is not an Integer passes this loop and is refused by LargeOperand.
  for (const Oop operand : {receiver, argument})
    if (!isIntegerObject(operand) && isKindOf(operand, "Integer"))
      require(fetchClassOf(operand) == classLargePositiveInteger() ||
                  fetchClassOf(operand) == classLargeNegativeInteger(),
              PrimitiveFailureCode::BadArgument);
  const LargeOperand x{receiver}, y{argument};
  const bool negative = args.boolean(1);
  if (args.failed()) return;
  for (const LargeOperand* operand : {&x, &y})
    if (!operand->isSmall()) require(isNormalised(operand->digits(), operand->isNegative()));
  requireDivisible(x, y);
  primDigitDivide(x, y, negative, args);
}
void primDigitDivWithNegative() {
  Arguments args{3};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  const bool negative = args.boolean(2);
  requireDivisible(x, y);
  primDigitDivide(x, y, negative, args);
}

// One instance per operation is exported, so the image passes no operation number to these.
template <BitOperation operation>
void primDigitBit() {
  Arguments args{1};
  const LargeOperand x{args.receiver().oop()}, y{args[0].oop()};
  primDigitBitLogic(x, y, static_cast<std::int32_t>(operation), args);
}
void primDigitBitLogicWithOp() {
  Arguments args{3};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  // The number comes from the image unchecked; primDigitBitLogic refuses values outside 0 to 2.
  const std::int32_t operation = args.integer(2);
  primDigitBitLogic(x, y, operation, args);
}

// A positive shift goes left and a negative one right. The export table lists this function under
// two names.
void primDigitBitShift() {
  Arguments args{1};
  const LargeOperand x{args.receiver().oop()};
  const std::int32_t shift = args.integer(0);
  primDigitShift(x, shift, args);
}
void primDigitBitShiftWith() {
  Arguments args{2};
  const LargeOperand x{args[0].oop()};
  const std::int32_t shift = args.integer(1);
  primDigitShift(x, shift, args);
}

void primDigitCompare() {
  Arguments args{1};
  const LargeOperand x{args.receiver().oop()}, y{args[0].oop()};
  if (args.failed()) return;
  args.answer(integerObjectOf(digitCompare(x, y)));
}
void primDigitCompareWith() {
  Arguments args{2};
  const LargeOperand x{args[0].oop()}, y{args[1].oop()};
  if (args.failed()) return;
  args.answer(integerObjectOf(digitCompare(x, y)));
}

void primNormalize() {
  Arguments args{1};
  const Oop oop = args[0].oop();
  const LargeOperand x{oop};
  if (args.failed()) return;
  // Passing the object along lets it be answered itself when it is already in shortest form, so no
  // copy is made.
  args.answer(x.isSmall() ? oop : normalised(x.digits(), x.classOf(), oop));
}

// The sign comes from the template argument, not from an exact class test. An instance of a
// subclass is therefore read with the right sign, and a shortened copy keeps its class.
template <bool negative>
void primNormalizeSigned() {
  Arguments args{0};
  const Oop oop = args.receiver().oop();
  require(isBytes(oop) && isKindOf(oop, negative ? "LargeNegativeInteger" : "LargePositiveInteger"));
  if (args.failed()) return;
  const Magnitude digits{firstFixedField<std::uint8_t>(oop), numBytesOf(oop)};
  args.answer(normalisedAs(negative, digits, fetchClassOf(oop), oop));
}

void primAsLargeInteger() {
  Arguments args{1};
  const LargeOperand x{args[0].oop()};
  if (args.failed()) return;
  // A SmallInteger becomes a new large integer; a large one is answered as it is, without
  // normalising.
  args.answer(x.asObject());
}

void primAnyBitFromTo() {
  Arguments args{2};
  const LargeOperand x{args.receiver().oop()};
  const std::int32_t from = args.integer(0), to = args.integer(1);
  // Bits are counted from 1, and anyBitFromTo subtracts 1 to find the byte, so 0 would lead to a
  // wrong index. A range with from above to passes and answers false.
  require(from >= 1 && to >= 1);
  if (args.failed()) return;
  args.answerBoolean(anyBitFromTo(x.digits(), from, to));
}

void primMontgomeryTimesModulo() {
  Arguments args{3};
  const LargeOperand a{args.receiver().oop()}, b{args[0].oop()}, m{args[1].oop()};
  const std::int32_t mInverse = args[2].integerIn(0, 255);
  // The product loop runs over the length of m alone, so longer operands would lose their high
  // digits.
  require(a.digits().size() <= m.digits().size() && b.digits().size() <= m.digits().size());
  if (args.failed()) return;
  const Digits product =
      montgomeryTimesModulo(a.digits(), b.digits(), m.digits(), static_cast<std::uint8_t>(mInverse));
  // The operands' signs are ignored and the answer is never negative.
  args.answer(normalised(product, classLargePositiveInteger()));
}

void primGetModuleName() {
  Arguments args{0};
  args.answerString(moduleNameString);
}

void primCheckIfCModuleExists() {
  Arguments args{0};
  args.answerBoolean(true);
}

}  // namespace

// These names are what the image looks up, and some differ from the C++ names: primDigitAdd leads
// to primDigitAddPrimitive. The signed and bitwise entries are template instances.
extern const ExportTable LargeIntegers_exports =
    builtinModule<"LargeIntegers", " v1.5 11 November 2014 (i)">({
        exportPrimitive("primDigitAdd", primDigitAddPrimitive),
        exportPrimitive("primDigitAddWith", primDigitAddWith),
        exportPrimitive("primDigitSubtract", primDigitSubtractPrimitive),
        exportPrimitive("primDigitSubtractWith", primDigitSubtractWith),
        exportPrimitive("primDigitMultiplyNegative", primDigitMultiplyNegative),
        exportPrimitive("primDigitMultiplyWithNegative", primDigitMultiplyWithNegative),
        exportPrimitive("primDigitDivNegative", primDigitDivNegative),
        exportPrimitive("primDigitDivWithNegative", primDigitDivWithNegative),
        exportPrimitive("primDigitBitAnd", primDigitBit<BitOperation::And>),
        exportPrimitive("primDigitBitOr", primDigitBit<BitOperation::Or>),
        exportPrimitive("primDigitBitXor", primDigitBit<BitOperation::Xor>),
        exportPrimitive("primDigitBitLogicWithOp", primDigitBitLogicWithOp),
        exportPrimitive("primDigitBitShift", primDigitBitShift),
        exportPrimitive("primDigitBitShiftMagnitude", primDigitBitShift),
        exportPrimitive("_primDigitBitShift", primDigitBitShiftWith),
        exportPrimitive("primDigitCompare", primDigitCompare),
        exportPrimitive("primDigitCompareWith", primDigitCompareWith),
        exportPrimitive("primNormalize", primNormalize),
        exportPrimitive("primNormalizePositive", primNormalizeSigned<false>),
        exportPrimitive("primNormalizeNegative", primNormalizeSigned<true>),
        exportPrimitive("primAsLargeInteger", primAsLargeInteger),
        exportPrimitive("primAnyBitFromTo", primAnyBitFromTo),
        exportPrimitive("primMontgomeryTimesModulo", primMontgomeryTimesModulo),
        exportPrimitive("primGetModuleName", primGetModuleName),
        exportPrimitive("primCheckIfCModuleExists", primCheckIfCModuleExists),
    });

}  // namespace jexlet
