// An Operand is an object that a primitive was given and does not trust yet. Asking it for a value
// checks it. A check that does not hold fails the primitive and answers something harmless (zero,
// nil, an empty view), so a primitive reads all its operands in a row and tests `failed` once. The
// first failure's code stays.
//
// Views point into the heap. They are good until the primitive returns: allocation moves nothing.
#pragma once

#include <span>
#include <string_view>

#include "vm/memory/remembered_set.h"
#include "vm/primitives/conversions.h"

namespace jexlet {

// Answers the condition.
inline bool require(bool condition, PrimitiveFailureCode code = PrimitiveFailureCode::Generic) {
  if (!condition && !failed()) [[unlikely]]
    primitiveFailFor(code);
  return condition;
}

// The elements of an object. Bounds are 64-bit so that no sum or product of the image's numbers wraps.
template <class T>
class View : public std::span<T> {
 public:
  View() = default;
  View(std::span<T> elements, PrimitiveFailureCode code) : std::span<T>{elements}, code{code} {}

  View failingWith(PrimitiveFailureCode other) const { return {*this, other}; }

  // `count` elements from the image's 1-based `start`. An empty range may begin just past the end.
  View range(std::int64_t start, std::int64_t count) const {
    if (!require(start >= 1 && count >= 0 && count <= length() && start - 1 <= length() - count, code))
      return {{}, code};
    return {this->subspan(start - 1, count), code};
  }
  // The 1-based `first` to `last`, both included.
  View between(std::int64_t first, std::int64_t last) const { return range(first, last - first + 1); }

  View atLeast(std::int64_t count) const { return require(length() >= count, code) ? *this : View{{}, code}; }
  View exactly(std::int64_t count) const { return require(length() == count, code) ? *this : View{{}, code}; }

 private:
  std::int64_t length() const { return this->size(); }

  PrimitiveFailureCode code = PrimitiveFailureCode::Generic;
};

class Slots;

class Operand {
 public:
  explicit Operand(Oop oop, PrimitiveFailureCode code = PrimitiveFailureCode::Generic)
      : value{oop}, code{code} {}

  Operand failingWith(PrimitiveFailureCode other) const { return Operand{value, other}; }

  Oop oop() const { return value; }
  bool isNil() const { return value == nilObject(); }
  bool isInteger() const { return isIntegerObject(value); }
  // A compiled method is never plain data.
  bool isData() const { return isWordsOrBytes(value) && !isCompiledMethod(value); }
  bool isBytes() const { return isData() && formatOf(value) >= ObjectFormat::Bytes; }
  bool isWords() const { return jexlet::isWords(value); }

  // SmallIntegers.
  std::int32_t integer() const { return require(isInteger(), code) ? integerValueOf(value) : 0; }
  std::int32_t integerIn(std::int64_t min, std::int64_t max) const {
    const std::int32_t number = integer();
    return require(number >= min && number <= max, code) ? number : 0;
  }

  // Small or large integers.
  std::uint32_t unsigned32() const { return converted(positive32BitValueOf); }
  std::int32_t signed32() const { return converted(signed32BitValueOf); }
  std::uint64_t unsigned64() const { return converted(positive64BitValueOf); }
  std::int64_t signed64() const { return converted(signed64BitValueOf); }

  bool boolean() const { return converted(booleanValueOf); }
  double floatValue() const { return converted(floatValueOf); }
  // A Float or a SmallInteger.
  double number() const { return isInteger() ? integerValueOf(value) : floatValue(); }

  View<std::uint8_t> bytes() const { return viewIf<std::uint8_t>(isBytes()); }
  // A 32-bit word object, as words or as any other type that fills them.
  template <class T = std::uint32_t>
  View<T> words() const {
    return viewIf<T>(isWords());
  }
  // A byte, 16-bit, 32-bit or 64-bit object, as whole elements of T.
  template <class T = std::uint8_t>
  View<T> data() const {
    return viewIf<T>(isData());
  }

  // The bytes of `count` elements of a byte or word object from the image's 1-based `start`, and the
  // size of one element: a buffer that the image may give as either. A range that does not fit
  // fails with `rangeCode`, by default the operand's own code.
  struct ElementBytes {
    std::span<std::byte> bytes;
    std::uint32_t elementSize;
  };
  ElementBytes elementBytes(std::int64_t start, std::int64_t count) const {
    return elementBytes(start, count, code);
  }
  ElementBytes elementBytes(std::int64_t start, std::int64_t count, PrimitiveFailureCode rangeCode) const {
    if (isWords())
      return {std::as_writable_bytes(std::span{words().failingWith(rangeCode).range(start, count)}), 4};
    return {std::as_writable_bytes(std::span{bytes().failingWith(rangeCode).range(start, count)}), 1};
  }

  std::string_view text() const {
    const View<char> characters = viewIf<char>(isBytes());
    return {characters.data(), characters.size()};
  }
  // A text for the system, which would stop at a zero byte and so act on another name.
  std::string_view name() const {
    const std::string_view characters = text();
    return require(characters.find('\0') == std::string_view::npos, code) ? characters : std::string_view{};
  }

  // A byte object of exactly the record's size, or null.
  template <class Record>
  Record* record() const {
    return viewIf<Record>(isBytes() && numBytesOf(value) == sizeof(Record)).data();
  }

  // A pointer object of at least that many slots.
  Slots slots(std::uint32_t minimum = 0) const;
  // The same, for an Array only.
  Slots array(std::uint32_t minimum = 0) const;

 private:
  template <class T>
  View<T> viewIf(bool suitable) const {
    if (!require(suitable, code)) return {{}, code};
    return {{firstFixedField<T>(value), numBytesOf(value) / sizeof(T)}, code};
  }

  template <class Result>
  Result converted(Result (*reader)(Oop)) const {
    const bool failedBefore = failed();
    const Result result = reader(value);
    if (failed() && !failedBefore) primitiveFailFor(code);
    return result;
  }

  Oop value;
  PrimitiveFailureCode code;
};

// The slots of a pointer object, counted from 0.
class Slots {
 public:
  Oop oop() const { return object; }
  std::uint32_t size() const { return count; }

  Operand operator[](std::uint32_t index) const {
    return Operand{require(index < count, code) ? fetchPointerofObject(index, object) : nilObject(), code};
  }

  // A failed primitive stores nothing.
  void store(std::uint32_t index, Oop value) const {
    if (require(index < count, code) && !failed()) storePointerofObjectwithValue(index, object, value);
  }
  void storeInteger(std::uint32_t index, std::int64_t value) const {
    if (require(isIntegerValue(value), code)) store(index, integerObjectOf(static_cast<std::int32_t>(value)));
  }

 private:
  friend class Operand;
  Slots(Oop object, std::uint32_t count, PrimitiveFailureCode code)
      : object{object}, count{count}, code{code} {}

  Oop object;
  std::uint32_t count;
  PrimitiveFailureCode code;
};

// A context is refused: its slots may stand for a frame, and those above its stack pointer are garbage.
inline Slots Operand::slots(std::uint32_t minimum) const {
  if (!require(isPointers(value) && !isContext(value) && numSlotsOf(value) >= minimum, code))
    return {nilObject(), 0, code};
  return {value, numSlotsOf(value), code};
}

inline Slots Operand::array(std::uint32_t minimum) const {
  return require(isArray(value), code) ? slots(minimum) : Slots{nilObject(), 0, code};
}

}  // namespace jexlet
