// Primitives 20 to 37: integers of up to 64 bits of magnitude, small or large. Arithmetic works on a
// sign and a magnitude; comparisons on signed and bit operations on unsigned 64-bit values. Every
// failure is code 1, and nothing is made before every check passed.

#include <optional>

#include "vm/primitives/integer_arithmetic.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

struct Signed {
  bool negative;
  std::uint64_t magnitude;
};

// Reads without leaving a failure behind.
template <class Result>
std::optional<Result> quietly(Result (*reader)(Oop), Oop oop) {
  const PrimitiveFailureCode before = primFailCode;
  primFailCode = PrimitiveFailureCode::None;
  const Result value = reader(oop);
  const bool refused = failed();
  primFailCode = before;
  if (refused) return {};
  return value;
}

std::optional<Signed> signedOperand(Oop oop) {
  const auto negative = quietly(isNegativeIntegerValueOf, oop);
  const auto magnitude = quietly(magnitude64BitValueOf, oop);
  if (!negative || !magnitude) return {};
  return Signed{*negative, *magnitude};
}

void answer(std::optional<Signed> result) {
  if (!result) return primitiveFail();
  const Oop integer =
      magnitude64BitIntegerForneg(result->magnitude, result->negative && result->magnitude != 0);
  if (integer != noObject) popthenPush(2, integer);
}

template <class Operation>
void signedArithmetic(Operation operation) {
  const auto a = signedOperand(stackValue(1)), b = signedOperand(stackValue(0));
  if (!a || !b) return primitiveFail();
  answer(operation(*a, *b));
}

template <class Comparison>
void signedComparison(Comparison compare) {
  const auto a = quietly(signed64BitValueOf, stackValue(1)), b = quietly(signed64BitValueOf, stackValue(0));
  if (!a || !b) return primitiveFail();
  popthenPush(2, booleanObjectOf(compare(*a, *b)));
}

template <class Operation>
void unsignedBitwise(Operation operation) {
  const auto a = quietly(positive64BitValueOf, stackValue(1)),
             b = quietly(positive64BitValueOf, stackValue(0));
  if (!a || !b) return primitiveFail();
  popthenPush(2, positive64BitIntegerFor(operation(*a, *b)));
}

std::optional<Signed> add(Signed a, Signed b) {
  if (a.negative == b.negative) {
    if (a.magnitude > UINT64_MAX - b.magnitude) return {};
    return Signed{a.negative, a.magnitude + b.magnitude};
  }
  if (a.magnitude < b.magnitude) return Signed{b.negative, b.magnitude - a.magnitude};
  return Signed{a.negative, a.magnitude - b.magnitude};
}

std::optional<Signed> multiply(Signed a, Signed b) {
  if (a.magnitude > 1 && b.magnitude > 1 && a.magnitude > UINT64_MAX / b.magnitude) return {};
  return Signed{a.negative != b.negative, a.magnitude * b.magnitude};
}

}  // namespace

void primitiveAddLargeIntegers() { signedArithmetic(add); }
void primitiveSubtractLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) { return add(a, {!b.negative, b.magnitude}); });
}
void primitiveMultiplyLargeIntegers() { signedArithmetic(multiply); }

void primitiveQuoLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) -> std::optional<Signed> {
    if (b.magnitude == 0) return {};
    return Signed{a.negative != b.negative, a.magnitude / b.magnitude};
  });
}
void primitiveRemLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) -> std::optional<Signed> {
    if (b.magnitude == 0) return {};
    return Signed{a.negative, a.magnitude % b.magnitude};
  });
}
void primitiveDivLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) -> std::optional<Signed> {
    if (b.magnitude == 0) return {};
    const bool differ = a.negative != b.negative;
    std::uint64_t q = a.magnitude / b.magnitude;
    if (differ && a.magnitude % b.magnitude != 0) ++q;
    return Signed{differ, q};
  });
}
void primitiveModLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) -> std::optional<Signed> {
    if (b.magnitude == 0) return {};
    std::uint64_t r = a.magnitude % b.magnitude;
    if (r != 0 && a.negative != b.negative) r = b.magnitude - r;
    return Signed{b.negative, r};
  });
}
void primitiveDivideLargeIntegers() {
  signedArithmetic([](Signed a, Signed b) -> std::optional<Signed> {
    if (b.magnitude == 0 || a.magnitude % b.magnitude != 0) return {};
    return Signed{a.negative != b.negative, a.magnitude / b.magnitude};
  });
}

void primitiveLessThanLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a < b; });
}
void primitiveGreaterThanLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a > b; });
}
void primitiveLessOrEqualLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a <= b; });
}
void primitiveGreaterOrEqualLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a >= b; });
}
void primitiveEqualLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a == b; });
}
void primitiveNotEqualLargeIntegers() {
  signedComparison([](std::int64_t a, std::int64_t b) { return a != b; });
}

void primitiveBitAndLargeIntegers() {
  unsignedBitwise([](std::uint64_t a, std::uint64_t b) { return a & b; });
}
void primitiveBitOrLargeIntegers() {
  unsignedBitwise([](std::uint64_t a, std::uint64_t b) { return a | b; });
}
void primitiveBitXorLargeIntegers() {
  unsignedBitwise([](std::uint64_t a, std::uint64_t b) { return a ^ b; });
}

void primitiveBitShiftLargeIntegers() {
  const auto a = signedOperand(stackValue(1));
  const Oop count = stackValue(0);
  if (!a || !isIntegerObject(count)) return primitiveFail();
  const std::int32_t n = integerValueOf(count);
  if (n >= 64 || (n >= 0 && a->magnitude > UINT64_MAX >> n)) return primitiveFail();
  if (n >= 0) return answer(Signed{a->negative, a->magnitude << n});
  const std::uint32_t right = -static_cast<std::int64_t>(n) >= 64 ? 64 : -n;
  std::uint64_t shifted = right >= 64 ? 0 : a->magnitude >> right;
  const bool lostOnes = right >= 64 ? a->magnitude != 0 : (shifted << right) != a->magnitude;
  if (a->negative && lostOnes) ++shifted;
  answer(Signed{a->negative, shifted});
}

}  // namespace jexlet
