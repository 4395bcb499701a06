// Primitives 1 to 17: SmallInteger arithmetic, comparisons and the bit operations on unsigned
// 32-bit values. Every failure is code 1.

#include "vm/primitives/stack_access.h"

#include "vm/interpreter/primitive_calls.h"
#include "vm/primitives/integer_arithmetic.h"
#include "vm/primitives/primitives.h"

namespace jexlet {
namespace {

struct Operands {
  std::int32_t receiver, argument;
};

std::optional<Operands> integerOperands() {
  const Oop receiver = stackValue(1), argument = stackValue(0);
  if (!isIntegerObject(receiver) || !isIntegerObject(argument)) return {};
  return Operands{integerValueOf(receiver), integerValueOf(argument)};
}

void answerInteger(std::optional<std::int64_t> result) {
  if (result && isIntegerValue(*result))
    popthenPush(2, integerObjectOf(static_cast<std::int32_t>(*result)));
  else
    primitiveFail();
}

template <class Operation>
void arithmetic(Operation operation) {
  const auto operands = integerOperands();
  if (!operands) return primitiveFail();
  answerInteger(operation(std::int64_t{operands->receiver}, std::int64_t{operands->argument}));
}

template <class Comparison>
void comparison(Comparison compare) {
  const auto operands = integerOperands();
  if (!operands) return primitiveFail();
  popthenPush(2, booleanObjectOf(compare(operands->receiver, operands->argument)));
}

// Non-negative SmallIntegers and 4-byte LargePositiveIntegers.
std::optional<std::uint32_t> unsignedOperand(Oop oop) {
  const PrimitiveFailureCode before = primFailCode;
  primFailCode = PrimitiveFailureCode::None;
  const std::uint32_t value = positive32BitValueOf(oop);
  const bool refused = failed();
  primFailCode = before;
  if (refused) return {};
  return value;
}

template <class Operation>
void bitwise(Operation operation) {
  const auto receiver = unsignedOperand(stackValue(1)), argument = unsignedOperand(stackValue(0));
  if (!receiver || !argument) return primitiveFail();
  popthenPush(2, positive32BitIntegerFor(operation(*receiver, *argument)));
}

template <bool equal>
void equality() {
  if (const auto operands = integerOperands())
    return popthenPush(2, booleanObjectOf((operands->receiver == operands->argument) == equal));
  const auto receiver = unsignedOperand(stackValue(1)), argument = unsignedOperand(stackValue(0));
  if (!receiver || !argument) return primitiveFail();
  popthenPush(2, booleanObjectOf((*receiver == *argument) == equal));
}

std::optional<std::int32_t> divisionOf(Oop dividend, Oop divisor,
                                       std::optional<std::int64_t> (*divide)(std::int64_t, std::int64_t)) {
  if (!isIntegerObject(dividend) || !isIntegerObject(divisor)) return {};
  const auto result = divide(integerValueOf(dividend), integerValueOf(divisor));
  if (!result || !isIntegerValue(*result)) return {};
  return static_cast<std::int32_t>(*result);
}

std::int32_t answerOrFail(std::optional<std::int32_t> result) {
  if (result) return *result;
  primitiveFail();
  return 1;
}

}  // namespace

std::int32_t doPrimitiveModby(Oop dividend, Oop divisor) {
  return answerOrFail(divisionOf(dividend, divisor, integer::floorMod));
}
std::int32_t doPrimitiveDivby(Oop dividend, Oop divisor) {
  return answerOrFail(divisionOf(dividend, divisor, integer::floorDiv));
}

void primitiveAdd() {
  arithmetic([](std::int64_t a, std::int64_t b) { return std::optional{a + b}; });
}
void primitiveSubtract() {
  arithmetic([](std::int64_t a, std::int64_t b) { return std::optional{a - b}; });
}
void primitiveMultiply() {
  arithmetic([](std::int64_t a, std::int64_t b) { return std::optional{a * b}; });
}
void primitiveDivide() { arithmetic(integer::exactDiv); }
void primitiveMod() { arithmetic(integer::floorMod); }
void primitiveDiv() { arithmetic(integer::floorDiv); }
void primitiveQuo() { arithmetic(integer::quo); }

void primitiveLessThan() {
  comparison([](std::int32_t a, std::int32_t b) { return a < b; });
}
void primitiveGreaterThan() {
  comparison([](std::int32_t a, std::int32_t b) { return a > b; });
}
void primitiveLessOrEqual() {
  comparison([](std::int32_t a, std::int32_t b) { return a <= b; });
}
void primitiveGreaterOrEqual() {
  comparison([](std::int32_t a, std::int32_t b) { return a >= b; });
}
void primitiveEqual() { equality<true>(); }
void primitiveNotEqual() { equality<false>(); }

void primitiveBitAnd() {
  bitwise([](std::uint32_t a, std::uint32_t b) { return a & b; });
}
void primitiveBitOr() {
  bitwise([](std::uint32_t a, std::uint32_t b) { return a | b; });
}
void primitiveBitXor() {
  bitwise([](std::uint32_t a, std::uint32_t b) { return a ^ b; });
}

void primitiveBitShift() {
  const auto value = unsignedOperand(stackValue(1));
  const Oop count = stackValue(0);
  if (!value || !isIntegerObject(count)) return primitiveFail();
  const auto shifted = integer::shift32(*value, integerValueOf(count));
  if (!shifted) return primitiveFail();
  popthenPush(2, positive32BitIntegerFor(*shifted));
}

}  // namespace jexlet
