/*
 * Converts between machine integers and integer objects by way of one intermediate form, a sign
 * with a 64-bit magnitude. Readers go from the object to that form, then through a range check for
 * the wanted type; makers go from the form to a SmallInteger when it fits and to a large integer
 * otherwise. A refusal sets the primitive's failure code and yields zero, so callers have to test
 * for failure before they trust a 0.
 */
#include "vm/primitives/conversions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "vm/memory/class_table.h"

namespace jexlet {
namespace {

struct SignAndMagnitude {
  bool negative = false;
  std::uint64_t magnitude = 0;

  // The negative range reaches one further than the positive one, which adding the bool accounts
  // for.
  bool fitsSmallInteger() const { return magnitude <= std::uint64_t{maxSmallInteger} + negative; }
  // Negating the unsigned magnitude wraps, so a negative 2^63 becomes the smallest 64-bit integer
  // without signed overflow.
  std::int64_t value() const { return static_cast<std::int64_t>(negative ? -magnitude : magnitude); }
  ClassIndex largeClass() const {
    return negative ? ClassIndex::LargeNegativeInteger : ClassIndex::LargePositiveInteger;
  }
  std::uint32_t largeLength() const {
    // Rounds the bits up to bytes, at least one word: 2^32 has 33 bits and takes 5 bytes, while 3
    // still takes 4.
    return std::max(wordSize, static_cast<std::uint32_t>(std::bit_width(magnitude) + 7) / 8);
  }
};

SignAndMagnitude split(std::int64_t value) {
  const auto word = static_cast<std::uint64_t>(value);
  return {value < 0, value < 0 ? -word : word};
}

bool isLargeInteger(Oop oop) {
  return hasClassIndex(oop, ClassIndex::LargePositiveInteger) ||
         hasClassIndex(oop, ClassIndex::LargeNegativeInteger);
}

SignAndMagnitude refuse() {
  primitiveFail();
  return {};
}

SignAndMagnitude read(Oop oop, std::uint32_t maxLength) {
  if (isIntegerObject(oop)) return split(integerValueOf(oop));
  // Callers pass a limit of 4 or 8, which keeps the copy below inside the 8-byte magnitude; bytes
  // the object lacks stay zero.
  if (!isLargeInteger(oop) || numBytesOf(oop) > maxLength) return refuse();
  SignAndMagnitude number{classIndexOf(oop) == ClassIndex::LargeNegativeInteger};
  std::memcpy(&number.magnitude, firstFixedField(oop), numBytesOf(oop));
  return number;
}

template <class Integer>
Integer readAs(Oop oop) {
  const SignAndMagnitude number = read(oop, sizeof(Integer));
  const std::uint64_t max = std::numeric_limits<Integer>::max();
  // For 32 signed bits a negative magnitude may reach 2^31, a positive one 2^31 - 1. An unsigned
  // type takes no negative large integer at all.
  const bool fits =
      number.negative ? std::is_signed_v<Integer> && number.magnitude <= max + 1 : number.magnitude <= max;
  return static_cast<Integer>((fits ? number : refuse()).value());
}

// Every body has room for 8 bytes, and those beyond the length must be zero.
Oop withMagnitude(Oop large, std::uint64_t magnitude) {
  *firstFixedField<std::uint64_t>(large) = magnitude;
  return large;
}

Oop integerFor(SignAndMagnitude number) {
  if (number.fitsSmallInteger()) return integerObjectOf(static_cast<std::int32_t>(number.value()));
  // A length of 5 takes two 4-byte slots; the format records how many bytes of the last are
  // unused.
  const std::uint32_t length = number.largeLength();
  const Oop large = allocateSmallNewSpaceSlotsformatclassIndex(
      (length + wordSize - 1) / wordSize, byteFormatFor(ObjectFormat::Bytes, length), number.largeClass());
  return withMagnitude(large, number.magnitude);
}

}  // namespace

std::uint32_t positive32BitValueOf(Oop oop) {
  if (isLargeInteger(oop) && numBytesOf(oop) != wordSize) return refuse().magnitude;
  return readAs<std::uint32_t>(oop);
}
std::uint32_t positiveMachineIntegerValueOf(Oop oop) { return readAs<std::uint32_t>(oop); }
std::int32_t signed32BitValueOf(Oop oop) { return readAs<std::int32_t>(oop); }
std::uint64_t positive64BitValueOf(Oop oop) { return readAs<std::uint64_t>(oop); }
std::int64_t signed64BitValueOf(Oop oop) { return readAs<std::int64_t>(oop); }
// The sign is dropped: -5 gives 5. isNegativeIntegerValueOf supplies it.
std::uint64_t magnitude64BitValueOf(Oop oop) { return read(oop, sizeof(std::uint64_t)).magnitude; }

bool isNegativeIntegerValueOf(Oop oop) {
  if (isIntegerObject(oop)) return integerValueOf(oop) < 0;
  success(isLargeInteger(oop));
  return hasClassIndex(oop, ClassIndex::LargeNegativeInteger);
}

Oop positive32BitIntegerFor(std::uint32_t value) { return integerFor({false, value}); }
Oop signed32BitIntegerFor(std::int32_t value) { return integerFor(split(value)); }
Oop positive64BitIntegerFor(std::uint64_t value) { return integerFor({false, value}); }
Oop signed64BitIntegerFor(std::int64_t value) { return integerFor(split(value)); }

Oop magnitude64BitIntegerForneg(std::uint64_t magnitude, bool negative) {
  const SignAndMagnitude number{negative, magnitude};
  // Zero fits whatever the sign, so a negative zero becomes plain 0.
  if (number.fitsSmallInteger()) return integerFor(number);
  const Oop large =
      instantiateClassindexableSize(knownClassAtIndex(number.largeClass()), number.largeLength());
  if (large != noObject) return withMagnitude(large, magnitude);
  primitiveFailFor(PrimitiveFailureCode::NoObjectMemory);
  return noObject;
}

}  // namespace jexlet
