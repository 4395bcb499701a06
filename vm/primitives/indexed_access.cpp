/*
 * Reads, stores, fills, copies and compares the indexable part of heap objects, for the image and
 * for modules. elementsOf turns an object's format into a kind, a count of fixed fields and an
 * index range; checkedElements tests receiver and index against that, and elementAt and
 * storeElement then do the access by kind. The 16-bit and 32-bit integer primitives skip that path
 * and check the raw body themselves. Checks come before the first write, so a failed call leaves
 * the object unchanged.
 */
#include "vm/primitives/indexed_access.h"

#include <algorithm>
#include <cstring>

#include "vm/interpreter/context_access.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/method.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/primitives.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;
using Kind = Elements::Kind;

std::uint32_t fixedFieldsOfClassOf(Oop object) { return instanceSizeOf(fetchClassOf(object)); }

// Keeps the first failure code and answers false, so that callers can return it directly or
// through a comma expression.
bool fail(PrimitiveFailureCode code) {
  if (!failed()) primitiveFailFor(code);
  return false;
}

// With no indexable elements no index could be right, so the receiver is blamed.
PrimitiveFailureCode badIndexCodeFor(Oop object) {
  return formatOf(object) <= ObjectFormat::Fixed ? BadReceiver : BadIndex;
}

Oop elementAt(Oop object, const Elements& elements, std::uint32_t index) {
  const std::uint32_t unit = elements.fixedFields + index - 1;
  // A married context's elements are read from its frame, numbered from 0 without the fixed
  // fields; the heap body is not used.
  if (elements.frame != 0) return noInlineTemporaryin(index - 1, elements.frame);
  switch (elements.kind) {
    case Kind::Pointers: return fetchPointerofObject(unit, object);
    case Kind::Words: return positive32BitIntegerFor(firstFixedField<std::uint32_t>(object)[unit]);
    case Kind::Halves: return integerObjectOf(firstFixedField<std::uint16_t>(object)[unit]);
    case Kind::Bytes: return integerObjectOf(firstFixedField<std::uint8_t>(object)[unit]);
    case Kind::None: break;
  }
  return noObject;
}

// Checks the value for the element kind; stores nothing on failure.
bool storeElement(Oop object, const Elements& elements, std::uint32_t index, Oop value) {
  const std::uint32_t unit = elements.fixedFields + index - 1;
  if (elements.frame != 0) {
    noInlineTemporaryinput(index - 1, elements.frame, value);
    return true;
  }
  switch (elements.kind) {
    case Kind::Pointers: storePointerofObjectwithValue(unit, object, value); return true;
    case Kind::Words: {
      // positive32BitValueOf reports a bad value only through the shared failure state, so a
      // failure that stood before the call must not be taken for one of this value.
      const bool failedBefore = failed();
      const std::uint32_t word = positive32BitValueOf(value);
      if (failed() && !failedBefore) return fail(Generic);
      firstFixedField<std::uint32_t>(object)[unit] = word;
      return true;
    }
    case Kind::Halves:
      if (!isIntegerObject(value) || integerValueOf(value) < 0 || integerValueOf(value) > 0xFFFF)
        return fail(BadArgument);
      firstFixedField<std::uint16_t>(object)[unit] = integerValueOf(value);
      return true;
    case Kind::Bytes:
      if (isIntegerObject(value) && integerValueOf(value) >= 0 && integerValueOf(value) <= 255) {
        firstFixedField<std::uint8_t>(object)[unit] = integerValueOf(value);
        return true;
      }
      return fail(!isIntegerObject(value) && bits(value) >> 1 <= 255 ? BadIndex : BadArgument);
    case Kind::None: break;
  }
  return fail(BadReceiver);
}

// The checks that at: and at:put: share. Answers the elements, or kind None after a failure.
Elements checkedElements(Oop receiver, Oop index) {
  if (isImmediate(receiver)) return fail(UnsuitableObject), Elements{};
  if (!isIntegerObject(index)) return fail(BadArgument), Elements{};
  const Elements elements = elementsOf(receiver);
  // includes tests both ends of the range: 0, a negative index and a method's header bytes all
  // fail here.
  if (!elements.includes(integerValueOf(index))) return fail(badIndexCodeFor(receiver)), Elements{};
  return elements;
}

// A word element too large for a SmallInteger arrives as another object and fails here, as does a
// negative element of a pointer object.
Oop characterFor(Oop element) {
  if (!isIntegerObject(element) || integerValueOf(element) < 0) return fail(BadReceiver), noObject;
  return characterObjectOf(integerValueOf(element));
}

// For 143 and 144: the 16-bit units of a non-pointer body.
std::uint32_t halvesIn(Oop object) { return numBytesOf(object) / 2; }

// The first byte a store may write in an object: after a method's header and literals.
std::uint32_t firstWritableByte(Oop object) {
  if (!isCompiledMethod(object)) return 0;
  return startPCOfMethod(object);
}

// Element kinds and fixed fields that 105 may copy between.
bool sameFamily(ObjectFormat a, ObjectFormat b) {
  const auto family = [](ObjectFormat format) {
    if (format >= ObjectFormat::CompiledMethod) return 4u;
    if (format >= ObjectFormat::Bytes) return 3u;
    if (format >= ObjectFormat::Shorts) return 2u;
    if (format >= ObjectFormat::Longs) return 1u;
    // Formats below Longs each form a family of their own; adding 16 keeps them clear of 1 to 4.
    return 16 + bits(format);
  };
  return family(a) == family(b);
}

}  // namespace

Elements elementsOf(Oop object) {
  const ObjectFormat format = formatOf(object);
  const std::uint32_t length = lengthOf(object);
  // All fields count as fixed and size is 0, so includes refuses every index.
  if (format <= ObjectFormat::Fixed) return {Kind::None, length, 0};
  if (format == ObjectFormat::Array) return {Kind::Pointers, 0, length};
  if (format < ObjectFormat::DoubleLongs) {
    // The lesser of the two keeps length - fixed from wrapping round when the body is shorter than
    // the class's fixed part.
    const std::uint32_t fixed = std::min(fixedFieldsOfClassOf(object), length);
    if (!isContext(object)) return {Kind::Pointers, fixed, length - fixed};
    const ContextStack stack = stackOfContext(object);
    // Slots above the stack pointer are out of reach: with 6 fixed fields, a body of 22 and a
    // stack of 3, size is 3, not 16.
    return {Kind::Pointers, fixed, std::min(stack.size, length - fixed), 1, stack.frame};
  }
  if (format < ObjectFormat::Shorts) return {Kind::Words, 0, length};
  if (format < ObjectFormat::Bytes) return {Kind::Halves, 0, length};
  if (format < ObjectFormat::CompiledMethod) return {Kind::Bytes, 0, length};
  // Indexes count from the start of the body, so if header and literals take 20 bytes, lowest is
  // 21 and size is still the full length.
  return {Kind::Bytes, 0, length, firstWritableByte(object) + 1};
}

Oop stObjectat(Oop object, std::int32_t index) {
  const Elements elements = checkedElements(object, integerObjectOf(index));
  return elements.kind == Kind::None ? noObject : elementAt(object, elements, index);
}

// Answers value even when nothing was stored, so a caller learns of a failure only from failed().
Oop stObjectatput(Oop object, std::int32_t index, Oop value) {
  const Elements elements = checkedElements(object, integerObjectOf(index));
  if (elements.kind != Kind::None) storeElement(object, elements, index, value);
  return value;
}

std::uint32_t stSizeOf(Oop object) {
  if (isImmediate(object) || formatOf(object) <= ObjectFormat::Fixed) return 0;
  const Elements elements = elementsOf(object);
  // For a context this counts the whole stack area, where elementsOf and primitiveSize stop at the
  // stack pointer.
  return isContext(object) ? lengthOf(object) - elements.fixedFields : elements.size;
}

void primitiveAt() {
  // Cleared first because fail keeps an earlier code, and the test of failed() below would take a
  // stale one for this call's.
  primFailCode = None;
  const Oop receiver = stackValue(1);
  const Elements elements = checkedElements(receiver, stackValue(0));
  if (failed()) return;
  methodReturnValue(elementAt(receiver, elements, integerValueOf(stackValue(0))));
}

void primitiveAtPut() {
  primFailCode = None;
  const Oop receiver = stackValue(2);
  const Oop value = stackValue(0);
  const Elements elements = checkedElements(receiver, stackValue(1));
  if (failed() || !storeElement(receiver, elements, integerValueOf(stackValue(1)), value)) return;
  methodReturnValue(value);
}

void primitiveSize() {
  const Oop object = followMaybeForwarded(stackTop());
  if (isImmediate(object) || formatOf(object) <= ObjectFormat::Fixed) {
    fail(BadReceiver);
    return;
  }
  methodReturnValue(positive32BitIntegerFor(elementsOf(object).size));
}

void primitiveStringAt() {
  primFailCode = None;
  const Oop receiver = stackValue(1);
  const Elements elements = checkedElements(receiver, stackValue(0));
  if (failed()) return;
  const Oop character = characterFor(elementAt(receiver, elements, integerValueOf(stackValue(0))));
  if (!failed()) methodReturnValue(character);
}

void primitiveStringAtPut() {
  primFailCode = None;
  const Oop receiver = stackValue(2);
  const Oop character = stackValue(0);
  const Elements elements = checkedElements(receiver, stackValue(1));
  // checkedElements has already run, so a bad receiver or index keeps its code over this one.
  if (!isCharacterObject(character)) {
    fail(BadArgument);
    return;
  }
  if (failed()) return;
  // The character's code goes through storeElement's range checks: 945 fails for a byte element
  // but fits a 16-bit one.
  const Oop code = positive32BitIntegerFor(characterValueOf(character));
  if (storeElement(receiver, elements, integerValueOf(stackValue(1)), code)) methodReturnValue(character);
}

void primitiveShortAt() {
  const Oop receiver = stackValue(1);
  const Oop index = stackValue(0);
  if (!isWordsOrBytes(receiver)) return void(fail(UnsuitableObject));
  if (!isIntegerObject(index)) return void(fail(BadArgument));
  const std::int64_t i = integerValueOf(index);
  // halvesIn rounds down, so the last byte of an odd-sized body is out of reach: 7 bytes give
  // indexes 1 to 3.
  if (i < 1 || i > halvesIn(receiver)) return void(fail(BadIndex));
  std::int16_t half;
  std::memcpy(&half, firstFixedField<std::uint8_t>(receiver) + 2 * (i - 1), sizeof half);
  methodReturnValue(integerObjectOf(half));
}

void primitiveShortAtPut() {
  const Oop receiver = stackValue(2);
  const Oop index = stackValue(1);
  const Oop value = stackValue(0);
  if (!isIntegerObject(value) || integerValueOf(value) < -32768 || integerValueOf(value) > 32767 ||
      !isIntegerObject(index))
    return void(fail(BadArgument));
  if (!isWordsOrBytes(receiver)) return void(fail(UnsuitableObject));
  const std::int64_t i = integerValueOf(index);
  // A method's header and literals must not be overwritten: if the first writable byte is 12,
  // index 6 (byte 10) fails and 7 is the lowest.
  if (i < 1 || i > halvesIn(receiver) || 2 * (i - 1) < firstWritableByte(receiver))
    return void(fail(BadIndex));
  const auto half = static_cast<std::uint16_t>(integerValueOf(value));
  std::memcpy(firstFixedField<std::uint8_t>(receiver) + 2 * (i - 1), &half, sizeof half);
  methodReturnValue(value);
}

void primitiveIntegerAt() {
  const Oop receiver = stackValue(1);
  const Oop index = stackValue(0);
  if (isImmediate(receiver) || formatOf(receiver) != ObjectFormat::Longs) return void(fail(UnsuitableObject));
  if (!isIntegerObject(index)) return void(fail(BadArgument));
  const std::int64_t i = integerValueOf(index);
  if (i < 1 || i > lengthOf(receiver)) return void(fail(BadIndex));
  methodReturnValue(signed32BitIntegerFor(firstFixedField<std::int32_t>(receiver)[i - 1]));
}

void primitiveIntegerAtPut() {
  const Oop receiver = stackValue(2);
  const Oop index = stackValue(1);
  const Oop value = stackValue(0);
  const bool failedBefore = failed();
  const std::int32_t number = signed32BitValueOf(value);
  if ((failed() && !failedBefore) || !isIntegerObject(index)) return void(primitiveFailFor(BadArgument));
  if (isImmediate(receiver) || formatOf(receiver) != ObjectFormat::Longs) return void(fail(UnsuitableObject));
  const std::int64_t i = integerValueOf(index);
  if (i < 1 || i > lengthOf(receiver)) return void(fail(BadIndex));
  firstFixedField<std::int32_t>(receiver)[i - 1] = number;
  methodReturnValue(value);
}

void primitiveConstantFill() {
  const Oop receiver = stackValue(1);
  const bool failedBefore = failed();
  const std::uint32_t value = positive32BitValueOf(stackValue(0));
  if (failed() && !failedBefore) return void(primitiveFailFor(Generic));
  // A method is refused since the fill starts at the body's first byte and would wipe its header
  // and literals.
  if (!isWordsOrBytes(receiver) || isCompiledMethod(receiver)) return void(fail(Generic));
  const Elements elements = elementsOf(receiver);
  const std::uint32_t limit = elements.kind == Kind::Bytes    ? 255
                              : elements.kind == Kind::Halves ? 0xFFFF
                                                              : ~0u;
  // A value too wide for the element is refused, not cut down: 300 fails for bytes but fills
  // halves.
  if (value > limit) return void(fail(Generic));
  if (elements.kind == Kind::Bytes) {
    std::fill_n(firstFixedField<std::uint8_t>(receiver), elements.size, value);
  } else if (elements.kind == Kind::Halves) {
    std::fill_n(firstFixedField<std::uint16_t>(receiver), elements.size, value);
  } else {
    std::fill_n(firstFixedField<std::uint32_t>(receiver), elements.size, value);
  }
  pop(1);
}

namespace {

// Copies element by element in ascending order, as the primitive is defined: where the target
// starts inside the source, the first elements repeat. Anywhere else that is a plain move. A few
// bytes, the common case of strings, are copied here rather than through the library's call.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] void copyUnitsForward(std::uint8_t* to,
                                                                            const std::uint8_t* from,
                                                                            std::uint32_t bytes,
                                                                            std::uint32_t unit) {
  // Ascending order gives the defined result for overlap too: moving 3 bytes of abcd up by one
  // leaves aaaa.
  if (unit == 1 && bytes <= 32) {
    for (std::uint32_t i = 0; i < bytes; ++i) to[i] = from[i];
    return;
  }
  // With the target at or below the source, or wholly past it, ascending order repeats nothing, so
  // memmove gives the same bytes.
  if (to <= from || to >= from + bytes) {
    std::memmove(to, from, bytes);
    return;
  }
  for (std::uint32_t i = 0; i < bytes; i += unit) std::memmove(to + i, from + i, unit);
}

bool isPlainBytes(Oop object) {
  return formatOf(object) >= ObjectFormat::Bytes && formatOf(object) < ObjectFormat::CompiledMethod;
}

}  // namespace

void primitiveStringReplace() {
  const Oop receiver = stackValue(4);
  const Oop start = stackValue(3);
  const Oop stop = stackValue(2);
  const Oop source = stackValue(1);
  const Oop sourceStart = stackValue(0);
  if (isImmediate(receiver)) return void(fail(BadReceiver));
  if (!isIntegerObject(start) || !isIntegerObject(stop) || !isIntegerObject(sourceStart) ||
      isImmediate(source))
    return void(fail(Generic));
  // 64-bit arithmetic keeps c + (b - a) from overflowing. b is inclusive and may be a - 1, an
  // empty range that copies nothing; a = 3, b = 5, c = 2 copies source elements 2 to 4 into 3 to
  // 5.
  const std::int64_t a = integerValueOf(start), b = integerValueOf(stop), c = integerValueOf(sourceStart);
  if (isPlainBytes(receiver) && isPlainBytes(source)) {
    // Strings and byte arrays, the common case, pass every check below but the bounds.
    if (a < 1 || b < a - 1 || b > lengthOf(receiver) || c < 1 || c + (b - a) > lengthOf(source))
      return void(fail(BadIndex));
    copyUnitsForward(firstFixedField<std::uint8_t>(receiver) + (a - 1),
                     firstFixedField<std::uint8_t>(source) + (c - 1), static_cast<std::uint32_t>(b - a + 1),
                     1);
    return void(pop(4));
  }
  const Elements to = elementsOf(receiver);
  const Elements from = elementsOf(source);
  // Elements held in a live frame are not in the heap body that the copies below work on.
  if (to.frame != 0 || from.frame != 0) return void(fail(UnsuitableObject));
  // An object of kind None has all its fields fixed, so its length here is 0 and a non-empty range
  // already fails as BadIndex.
  const std::int64_t toLength = lengthOf(receiver) - to.fixedFields;
  const std::int64_t fromLength = lengthOf(source) - from.fixedFields;
  if (a < 1 || b < a - 1 || b > toLength || c < 1 || c + (b - a) > fromLength) return void(fail(BadIndex));
  if (!sameFamily(formatOf(receiver), formatOf(source)) || to.kind == Kind::None)
    return void(fail(UnsuitableObject));
  // Protects a method's header and literals; an empty range writes nothing and may pass.
  if (b >= a && a < to.lowest) return void(fail(BadIndex));
  const auto count = static_cast<std::uint32_t>(b - a + 1);
  const auto toFirst = static_cast<std::uint32_t>(to.fixedFields + a - 1);
  const auto fromFirst = static_cast<std::uint32_t>(from.fixedFields + c - 1);
  // Pointers go through the same store function as at:put:, one by one and upward, so overlap
  // repeats elements as it does for raw units.
  if (to.kind == Kind::Pointers) {
    for (std::uint32_t k = 0; k < count; ++k)
      storePointerofObjectwithValue(toFirst + k, receiver, fetchPointerofObject(fromFirst + k, source));
  } else {
    const std::uint32_t unit = to.kind == Kind::Words ? 4 : to.kind == Kind::Halves ? 2 : 1;
    copyUnitsForward(firstFixedField<std::uint8_t>(receiver) + toFirst * unit,
                     firstFixedField<std::uint8_t>(source) + fromFirst * unit, count * unit, unit);
  }
  // The four arguments go and the receiver stays as the answer.
  pop(4);
}

void primitiveCompareBytes() {
  if (argumentCount != 1) return void(fail(Generic));
  const Oop receiver = stackValue(1);
  const Oop argument = stackValue(0);
  if (!isBytes(receiver) || !isBytes(argument)) return void(fail(Generic));
  const std::uint32_t length = numBytesOf(receiver);
  // The same object needs no comparing, and unequal lengths settle the answer before memcmp, which
  // reads length bytes from both.
  const bool equal = receiver == argument || (length == numBytesOf(argument) &&
                                              std::memcmp(firstFixedField<void>(receiver),
                                                          firstFixedField<void>(argument), length) == 0);
  methodReturnValue(booleanObjectOf(equal));
}

}  // namespace jexlet
