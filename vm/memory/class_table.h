// The class table maps an object's class index to its class. A class's identity hash is its index.
#pragma once

#include "vm/memory/special_objects.h"

namespace jexlet {

Oop fetchClassOf(Oop oop);
Oop knownClassAtIndex(ClassIndex index);

inline Oop classLargeNegativeInteger() { return knownClassAtIndex(ClassIndex::LargeNegativeInteger); }
inline Oop classLargePositiveInteger() { return knownClassAtIndex(ClassIndex::LargePositiveInteger); }

inline std::uint32_t formatOfClass(Oop aClass) {
  return quickFetchIntegerofObject(ClassSlot::format, aClass);
}
inline std::uint32_t instanceSizeOf(Oop aClass) {
  return formatOfClass(aClass) & fixedFieldsOfClassFormatMask;
}
inline ObjectFormat instanceFormatOf(Oop aClass) {
  return ObjectFormat{formatOfClass(aClass) >> fixedFieldsFieldWidth & formatMask};
}

}  // namespace jexlet
