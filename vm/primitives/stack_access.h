// The small accessors that primitives and modules share, beyond the stack words of
// primitive_state.h. Each checks what it is given: when the check fails it sets code 1 (unless a
// code is already set) and answers a neutral value, so a caller makes several calls and tests
// `failed` once. None of them reads through an immediate.
#pragma once

#include "vm/interpreter/image_header.h"  // byteSwapped
#include "vm/interpreter/image_reader.h"  // classNameIndex
#include "vm/memory/class_table.h"
#include "vm/primitives/conversions.h"

namespace jexlet {

inline void failUnbalancedPrimitive() { primitiveFailFor(PrimitiveFailureCode::BadArgumentCount); }
inline Oop primitiveErrorTable() { return primErrTable(); }

inline void pushFloat(double value) { push(floatObjectOf(value)); }
inline Oop* getStackPointer() { return stackPointer; }

inline Oop stackObjectValue(std::int32_t offset) {
  const Oop oop = stackValue(offset);
  success(isNonImmediate(oop));
  return isNonImmediate(oop) ? oop : noObject;
}
inline std::int32_t stackIntegerValue(std::int32_t offset) {
  return checkedIntegerValueOf(stackValue(offset));
}
inline double stackFloatValue(std::int32_t offset) { return floatValueOf(stackValue(offset)); }
inline std::uint32_t stackPositiveMachineIntegerValue(std::int32_t offset) {
  return positiveMachineIntegerValueOf(stackValue(offset));
}
inline std::int32_t stackSignedMachineIntegerValue(std::int32_t offset) {
  return signedMachineIntegerValueOf(stackValue(offset));
}

// Body word i of a non-pointer object, or slot i of a pointer object, unchecked beyond the kind.
inline std::uint32_t fetchLong32ofObject(std::uint32_t index, Oop object) {
  return firstFixedField<std::uint32_t>(object)[index];
}
inline Oop obsoleteDontUseThisFetchWordofObject(std::uint32_t index, Oop object) {
  return fetchPointerofObject(index, object);
}
inline std::int32_t fetchIntegerofObject(std::uint32_t index, Oop object) {
  return checkedIntegerValueOf(fetchPointerofObject(index, object));
}
inline double fetchFloatofObject(std::uint32_t index, Oop object) {
  return floatValueOf(fetchPointerofObject(index, object));
}

inline bool isIndexable(Oop oop) {
  if (isImmediate(oop)) return false;
  const ObjectFormat format = formatOf(oop);
  return format == ObjectFormat::Array || format == ObjectFormat::FixedAndIndexable ||
         format == ObjectFormat::Weak || format >= ObjectFormat::DoubleLongs;
}

// A compiled method is accepted, as by isBytes.
inline void* arrayValueOf(Oop oop) {
  if (isWordsOrBytes(oop)) return firstFixedField<void>(oop);
  primitiveFail();
  return pointerAt<void>(bits(oop));
}
inline void* fetchArrayofObject(std::uint32_t index, Oop object) {
  const Oop slot = fetchPointerofObject(index, object);
  if (isWordsOrBytes(slot)) return firstFixedField<void>(slot);
  primitiveFail();
  return nullptr;
}

// Null for an immediate, a compiled method and any object without indexable elements.
void* firstIndexableField(Oop oop);
std::uint32_t sizeOfSTArrayFromCPrimitive(const void* body);

inline void storeIntegerofObjectwithValue(std::uint32_t index, Oop object, std::int32_t value) {
  if (isIntegerValue(value))
    storePointerUncheckedofObjectwithValue(index, object, integerObjectOf(value));
  else
    primitiveFail();
}

// Follows a forwarded superclass and stores the target back.
Oop superclassOf(Oop aClass);
bool includesBehaviorThatOf(Oop aClass, Oop superclass);
bool isKindOfClass(Oop oop, Oop aClass);
// Compare the class's name with a NUL-terminated name.
bool isMemberOf(Oop oop, const char* className);
bool isKindOf(Oop oop, const char* className);

constexpr std::int32_t vmEndianness() { return 0; }

// The word at an address inside the heap. Any other address is not read: a warning, failure and 0.
std::uint32_t checkedLongAt(Address address);

// The argument `index` of the running primitive, counted from the first. Outside the arguments it
// complains and fails; objectArg, integerArg and floatArg also fail for the wrong kind.
Oop methodArg(std::int32_t index);
Oop objectArg(std::int32_t index);
std::int32_t integerArg(std::int32_t index);
double floatArg(std::int32_t index);

// Quick primitives 256 to 519, answered without a call: the receiver is on top.
bool externalQuickPrimitiveResponse(std::uint32_t index);

}  // namespace jexlet
