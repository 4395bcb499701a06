// The class table maps an object's class index to its class. A class's identity hash is its index.
// The table is up to 4096 pages of 1024 entries, held in the hidden-roots object; page 0 holds the
// classes the VM knows by index and is cached, since every class fetch of an immediate reads it.
#pragma once

#include "vm/memory/failure_code.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

inline Oop hiddenRootsObj;
inline Oop classTableFirstPage;
inline std::uint32_t numClassTablePages;
inline std::uint32_t classTableIndex;  // where the next search for a free entry starts

inline Oop classTableRootObj() { return hiddenRootsObj; }
inline Oop classTablePageAt(std::uint32_t page) { return fetchPointerofObject(page, hiddenRootsObj); }

// noObject when the index's page is absent.
Oop classAtIndex(std::uint32_t index);
Oop classOrNilAtIndex(std::uint32_t index);
inline Oop classForClassTag(std::uint32_t tag) { return classAtIndex(tag); }
inline Oop knownClassAtIndex(ClassIndex index) {
  return fetchPointerofObject(bits(index), classTableFirstPage);
}

Oop fetchClassOfNonImm(Oop object);
inline Oop fetchClassOf(Oop oop) {
  return isImmediate(oop) ? fetchPointerofObject(bits(oop) & tagMask, classTableFirstPage)
                          : fetchClassOfNonImm(oop);
}

// A class's index, entering it first when it has none; the negated failure code when that fails.
std::int32_t classTagForClass(Oop aClass);
// None, NoObjectMemory (no page could be made) or LimitExceeded (pages 1 to 4095 are full).
PrimitiveFailureCode enterIntoClassTable(Oop aClass);
void classAtIndexput(std::uint32_t index, Oop aClass);
bool isinstanceOfcompactClassIndex(Oop oop, Oop aClass, std::uint32_t index);
bool isForwardedClassIndex(std::uint32_t index);
PrimitiveFailureCode changeClassOfto(Oop object, Oop aClass);

// Finds the pages and the search start of a table read from an image.
void initializeClassTable();

inline std::uint32_t formatOfClass(Oop aClass) {
  return quickFetchIntegerofObject(ClassSlot::format, aClass);
}
inline std::uint32_t instanceSizeOf(Oop aClass) {
  return formatOfClass(aClass) & fixedFieldsOfClassFormatMask;
}
inline ObjectFormat instanceFormatOf(Oop aClass) {
  return ObjectFormat{formatOfClass(aClass) >> fixedFieldsFieldWidth & formatMask};
}
inline bool isImmediateClass(Oop aClass) { return instanceFormatOf(aClass) == ObjectFormat::Immediate; }

inline Oop classLargeNegativeInteger() { return knownClassAtIndex(ClassIndex::LargeNegativeInteger); }
inline Oop classLargePositiveInteger() { return knownClassAtIndex(ClassIndex::LargePositiveInteger); }

}  // namespace jexlet
