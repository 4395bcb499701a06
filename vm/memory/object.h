// Reading and writing objects in place: header fields, slots, sizes, and the step from one object to
// the next. Nothing here checks its argument; a function named ...Oop... or documented for "any oop"
// accepts immediates, the others need an object. object_format.h draws the layout.
#pragma once

#include "vm/memory/object_format.h"

namespace jexlet {

static_assert(sizeof(void*) == sizeof(Address), "the VM is a 32-bit program");

template <class T>
T* pointerAt(Address address) {
  return reinterpret_cast<T*>(address);
}
template <class T>
Address addressOf(T* pointer) {
  return reinterpret_cast<Address>(pointer);
}

// Header fields.

inline ObjectHeader& headerOf(Oop object) { return *pointerAt<ObjectHeader>(bits(object)); }
inline ClassIndex classIndexOf(Oop object) { return ClassIndex{headerOf(object).classWord & classIndexMask}; }
inline ObjectFormat formatOf(Oop object) {
  return ObjectFormat{headerOf(object).classWord >> formatShift & formatMask};
}
inline std::uint32_t rawHashBitsOf(Oop object) {
  return headerOf(object).sizeWord & identityHashHalfWordMask;
}

inline bool isRemembered(Oop object) { return (headerOf(object).classWord & rememberedBit) != 0; }
inline bool isPinned(Oop object) { return (headerOf(object).classWord & pinnedBit) != 0; }
inline bool isMarked(Oop object) { return (headerOf(object).sizeWord & markedBit) != 0; }
inline bool isOopImmutable(Oop oop) {
  return isImmediate(oop) || (headerOf(oop).classWord & immutableBit) != 0;
}
inline bool isOopMutable(Oop oop) { return !isOopImmutable(oop); }

// Kinds; these take any oop.

inline bool hasClassIndex(Oop oop, ClassIndex index) {
  return isNonImmediate(oop) && classIndexOf(oop) == index;
}
inline bool isFloatObject(Oop oop) { return hasClassIndex(oop, ClassIndex::Float); }
inline bool isContext(Oop oop) { return hasClassIndex(oop, ClassIndex::MethodContext); }
inline bool isOopForwarded(Oop oop) { return hasClassIndex(oop, ClassIndex::Forwarder); }

inline bool isPointers(Oop oop) { return isNonImmediate(oop) && formatOf(oop) <= ObjectFormat::Ephemeron; }
inline bool isArray(Oop oop) { return isNonImmediate(oop) && formatOf(oop) == ObjectFormat::Array; }
inline bool isWeak(Oop oop) { return isNonImmediate(oop) && formatOf(oop) == ObjectFormat::Weak; }
inline bool isWords(Oop oop) { return isNonImmediate(oop) && formatOf(oop) == ObjectFormat::Longs; }
// These two count compiled methods in.
inline bool isWordsOrBytes(Oop oop) {
  return isNonImmediate(oop) && formatOf(oop) >= ObjectFormat::DoubleLongs;
}
inline bool isBytes(Oop oop) { return isNonImmediate(oop) && formatOf(oop) >= ObjectFormat::Bytes; }

inline bool isCompiledMethod(Oop object) { return formatOf(object) >= ObjectFormat::CompiledMethod; }
inline bool isOopCompiledMethod(Oop oop) { return isNonImmediate(oop) && isCompiledMethod(oop); }

// Free chunks and segment bridges are not.
inline bool isEnumerableObject(Oop object) { return classIndexOf(object) > ClassIndex::LastUnenumerable; }

// Slots. A store that may put a young object into an old one is storePointerofObjectwithValue.

template <class T = Oop>
T* firstFixedField(Oop object) {
  return pointerAt<T>(bits(object) + baseHeaderSize);
}
inline Oop fetchPointerofObject(std::uint32_t index, Oop object) { return firstFixedField(object)[index]; }
inline void storePointerUncheckedofObjectwithValue(std::uint32_t index, Oop object, Oop value) {
  firstFixedField(object)[index] = value;
}
inline std::int32_t quickFetchIntegerofObject(std::uint32_t index, Oop object) {
  return integerValueOf(fetchPointerofObject(index, object));
}
inline std::uint8_t fetchByteofObject(std::uint32_t index, Oop object) {
  return firstFixedField<std::uint8_t>(object)[index];
}
inline double unboxFloat(Oop floatObject) { return *firstFixedField<double>(floatObject); }

// Sizes. A shortened object keeps its overflow header, so only the slot-count byte tells the form.

inline std::uint32_t rawNumSlotsOf(Oop object) { return headerOf(object).sizeWord >> numSlotsHalfShift; }
inline bool hasOverflowHeader(Oop object) { return rawNumSlotsOf(object) == numSlotsMask; }
inline Address startOfObject(Oop object) {
  return bits(object) - (hasOverflowHeader(object) ? baseHeaderSize : 0);
}

inline std::uint32_t numSlotsOf(Oop object) {
  const std::uint32_t count = rawNumSlotsOf(object);
  return count == numSlotsMask ? *pointerAt<std::uint32_t>(bits(object) - baseHeaderSize) : count;
}

// The number of units: slots, 16-bit elements or bytes. 64-bit objects count 32-bit slots.
inline std::uint32_t lengthOfformat(Oop object, ObjectFormat format) {
  const std::uint32_t numSlots = numSlotsOf(object);
  if (format <= ObjectFormat::DoubleLongs) return numSlots;
  if (format >= ObjectFormat::Bytes) return numSlots * 4 - (bits(format) & 7);
  if (format >= ObjectFormat::Shorts) return numSlots * 2 - (bits(format) & 3);
  return numSlots - (bits(format) & 1);
}
inline std::uint32_t lengthOf(Oop object) { return lengthOfformat(object, formatOf(object)); }
inline std::uint32_t slotSizeOf(Oop oop) { return isImmediate(oop) ? 0 : lengthOf(oop); }

inline std::uint32_t numBytesOf(Oop object) {
  const ObjectFormat format = formatOf(object);
  const std::uint32_t unitSize = format >= ObjectFormat::Bytes    ? 1
                                 : format >= ObjectFormat::Shorts ? 2
                                                                  : wordSize;
  return lengthOfformat(object, format) * unitSize;
}
inline std::uint32_t byteSizeOf(Oop oop) { return isImmediate(oop) ? 0 : numBytesOf(oop); }

// Stepping through a space.

inline Address addressAfter(Oop object) {
  return bits(object) + smallObjectBytesForSlots(numSlotsOf(object));
}
inline std::uint32_t bytesInObject(Oop object) { return addressAfter(object) - startOfObject(object); }
// The same for a header not yet known to be sound, as one read from a file: it cannot wrap.
inline std::uint64_t unwrappedAddressAfter(Oop object) {
  return std::uint64_t{bits(object)} + baseHeaderSize + bodyBytesForSlots(numSlotsOf(object));
}

inline Oop objectStartingAt(Address start) {
  return Oop{hasOverflowHeader(Oop{start}) ? start + baseHeaderSize : start};
}
inline Oop objectAfterlimit(Oop object, Address limit) {
  const Address next = addressAfter(object);
  return next >= limit ? Oop{limit} : objectStartingAt(next);
}

}  // namespace jexlet
