// Machine numbers to and from objects. An integer that fits is a SmallInteger; any other is a
// LargePositiveInteger or LargeNegativeInteger whose bytes are its magnitude, lowest first.
//
// A reader that is given anything else fails the primitive and answers 0. A maker answers the normal
// form: 4 bytes below 2^32, and above that as few as the value needs.
#pragma once

#include "vm/interpreter/interpreter.h"
#include "vm/memory/allocation.h"

namespace jexlet {

// The first takes a large integer of exactly 4 bytes, the second of at most 4.
std::uint32_t positive32BitValueOf(Oop oop);
std::uint32_t positiveMachineIntegerValueOf(Oop oop);
std::int32_t signed32BitValueOf(Oop oop);
inline std::int32_t signedMachineIntegerValueOf(Oop oop) { return signed32BitValueOf(oop); }
std::uint64_t positive64BitValueOf(Oop oop);
std::int64_t signed64BitValueOf(Oop oop);
std::uint64_t magnitude64BitValueOf(Oop oop);
bool isNegativeIntegerValueOf(Oop oop);

// These allocate from eden's reserve and cannot fail.
Oop positive32BitIntegerFor(std::uint32_t value);
Oop signed32BitIntegerFor(std::int32_t value);
Oop positive64BitIntegerFor(std::uint64_t value);
Oop signed64BitIntegerFor(std::int64_t value);

// Fails with NoObjectMemory and answers noObject when the heap is full.
Oop magnitude64BitIntegerForneg(std::uint64_t magnitude, bool negative);

inline std::int32_t checkedIntegerValueOf(Oop oop) {
  success(isIntegerObject(oop));
  return isIntegerObject(oop) ? integerValueOf(oop) : 0;
}

inline bool booleanValueOf(Oop oop) {
  success(oop == trueObject() || oop == falseObject());
  return oop == trueObject();
}

// A SmallInteger is refused.
inline double floatValueOf(Oop oop) {
  success(isFloatObject(oop));
  return isFloatObject(oop) ? unboxFloat(oop) : 0.0;
}

inline Oop floatObjectOf(double value) {
  const Oop box = allocateSmallNewSpaceSlotsformatclassIndex(sizeof value / wordSize, ObjectFormat::Longs,
                                                             ClassIndex::Float);
  *firstFixedField<double>(box) = value;
  return box;
}

}  // namespace jexlet
