// Primitives 38 to 59 (53 aside): IEEE doubles with every exception masked, so infinities and NaNs
// are ordinary results. An operand is a Float or a SmallInteger unless a primitive says otherwise;
// every failure is code 1 unless it says otherwise.

#include <cmath>
#include <optional>

#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// Widens a SmallInteger, so mixed operands work; an empty answer means the object is neither kind.
std::optional<double> number(Oop oop) {
  if (isIntegerObject(oop)) return static_cast<double>(integerValueOf(oop));
  if (isFloatObject(oop)) return unboxFloat(oop);
  return {};
}

std::optional<double> boxedFloat(Oop oop) {
  if (isFloatObject(oop)) return unboxFloat(oop);
  return {};
}

// Both operands are tested before anything is popped, so a failure leaves the stack as it was. The
// answer is a Float even for two SmallIntegers: 3 and 4 add to 7.0.
template <class Operation>
void arithmetic(Operation operation) {
  const auto a = number(stackValue(1)), b = number(stackValue(0));
  if (!a || !b) return primitiveFail();
  popthenPush(2, floatObjectOf(operation(*a, *b)));
}

// The operator is applied to plain doubles, so with a NaN on either side != answers true and the
// other five answer false.
template <class Comparison>
void comparison(Comparison compare) {
  const auto a = number(stackValue(1)), b = number(stackValue(0));
  if (!a || !b) return primitiveFail();
  popthenPush(2, booleanObjectOf(compare(*a, *b)));
}

template <class Function>
void unary(Function function) {
  const auto x = boxedFloat(stackTop());
  if (!x) return primitiveFail();
  popthenPush(1, floatObjectOf(function(*x)));
}

// Index 1 is the high word, as the image sees a Float: most significant first.
std::optional<std::uint32_t> wordIndexFor(Oop index) {
  if (!isIntegerObject(index)) return primitiveFailFor(BadArgument), std::nullopt;
  // The low word lies first in memory, hence the swap: for 1.0, bits 0x3FF0000000000000, index 1
  // reads word 1, 0x3FF00000, and index 2 reads word 0, which is 0.
  if (integerValueOf(index) == 1) return 1;
  if (integerValueOf(index) == 2) return 0;
  primitiveFailFor(BadIndex);
  return {};
}

// Judges by layout, not by class. Two slots are required because wordIndexFor can answer 1.
bool isFloatShaped(Oop oop) {
  return isNonImmediate(oop) && formatOf(oop) == ObjectFormat::Longs && numSlotsOf(oop) >= 2;
}

}  // namespace

void primitiveFloatAt() {
  primFailCode = None;
  const Oop receiver = stackValue(1);
  if (!isFloatShaped(receiver)) return primitiveFailFor(BadReceiver);
  const auto word = wordIndexFor(stackValue(0));
  if (!word) return;
  popthenPush(2, positive32BitIntegerFor(firstFixedField<std::uint32_t>(receiver)[*word]));
}

void primitiveFloatAtPut() {
  primFailCode = None;
  const Oop receiver = stackValue(2);
  const Oop value = stackValue(0);
  if (!isFloatShaped(receiver)) return primitiveFailFor(BadReceiver);
  const auto word = wordIndexFor(stackValue(1));
  if (!word) return;
  // A bad value shows only in the failure state, which is why the code was cleared on entry;
  // testing it before the store keeps the receiver unchanged.
  const std::uint32_t bits = positive32BitValueOf(value);
  if (failed()) return primitiveFailFor(BadArgument);
  firstFixedField<std::uint32_t>(receiver)[*word] = bits;
  popthenPush(3, value);
}

void primitiveAsFloat() {
  const Oop receiver = stackTop();
  if (!isIntegerObject(receiver)) return primitiveFail();
  popthenPush(1, floatObjectOf(integerValueOf(receiver)));
}

void primitiveFloatAdd() {
  arithmetic([](double a, double b) { return a + b; });
}
void primitiveFloatSubtract() {
  arithmetic([](double a, double b) { return a - b; });
}
void primitiveFloatMultiply() {
  arithmetic([](double a, double b) { return a * b; });
}
void primitiveFloatDivide() {
  const auto divisor = number(stackValue(0));
  // Catches -0.0 and a SmallInteger 0 too. A divisor that is no number falls through to
  // arithmetic, which fails for it.
  if (divisor && *divisor == 0.0) return primitiveFail();
  arithmetic([](double a, double b) { return a / b; });
}

void primitiveFloatLessThan() {
  comparison([](double a, double b) { return a < b; });
}
void primitiveFloatGreaterThan() {
  comparison([](double a, double b) { return a > b; });
}
void primitiveFloatLessOrEqual() {
  comparison([](double a, double b) { return a <= b; });
}
void primitiveFloatGreaterOrEqual() {
  comparison([](double a, double b) { return a >= b; });
}
void primitiveFloatEqual() {
  comparison([](double a, double b) { return a == b; });
}
void primitiveFloatNotEqual() {
  comparison([](double a, double b) { return a != b; });
}

void primitiveTruncated() {
  const auto x = boxedFloat(stackTop());
  if (!x) return primitiveFail();
  double integralPart;
  std::modf(*x, &integralPart);
  // Written as a negated range test so that a NaN, for which both comparisons are false, fails as
  // well. It must precede the cast, which is undefined for a value out of range. -3.7 becomes -3.
  if (!(integralPart >= minSmallInteger && integralPart <= maxSmallInteger)) return primitiveFail();
  popthenPush(1, integerObjectOf(static_cast<std::int32_t>(integralPart)));
}

// The part keeps the sign of x: -3.75 gives -0.75.
void primitiveFractionalPart() {
  unary([](double x) {
    double integralPart;
    return std::modf(x, &integralPart);
  });
}

void primitiveTimesTwoPower() {
  const auto x = boxedFloat(stackValue(1));
  const Oop power = stackValue(0);
  if (!x || !isIntegerObject(power)) return primitiveFail();
  // 1.5 with power 4 gives 24.0; a result too large becomes infinity rather than a failure.
  popthenPush(2, floatObjectOf(std::ldexp(*x, integerValueOf(power))));
}

void primitiveSquareRoot() {
  const auto x = boxedFloat(stackTop());
  // Rejects negative numbers and NaN in one test; -0.0 passes.
  if (!x || !(*x >= 0.0)) return primitiveFail();
  popthenPush(1, floatObjectOf(std::sqrt(*x)));
}

void primitiveSine() {
  unary([](double x) { return std::sin(x); });
}
void primitiveArctan() {
  unary([](double x) { return std::atan(x); });
}
// Zero gives minus infinity and a negative number NaN; neither is a failure.
void primitiveLogN() {
  unary([](double x) { return std::log(x); });
}
void primitiveExp() {
  unary([](double x) { return std::exp(x); });
}

}  // namespace jexlet
