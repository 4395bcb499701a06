#include "vm/memory/allocation.h"

#include <cstring>

#include "vm/host.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

constexpr std::uint32_t largeObjectSlots = 65536;

void askForScavenge() {
  if (!needGCFlag) {
    needGCFlag = true;
    forceInterruptCheck();
  }
}

// In eden when it has room below its threshold, else noObject after asking for a scavenge.
Oop allocateInEdenBelowThreshold(std::uint32_t numSlots, std::uint32_t bytes, ObjectFormat format,
                                 ClassIndex index) {
  if (freeStart + std::uint64_t{bytes} > scavengeThreshold) {
    askForScavenge();
    return noObject;
  }
  const Oop object = writeHeaderAt(freeStart, numSlots, format, index);
  freeStart += bytes;
  return object;
}

void fillBody(Oop object, std::uint32_t value) {
  std::uint32_t* body = firstFixedField<std::uint32_t>(object);
  const std::uint32_t words = (addressAfter(object) - bits(object) - baseHeaderSize) / wordSize;
  if (value == 0)
    std::memset(body, 0, words * wordSize);
  else
    for (std::uint32_t i = 0; i < words; ++i) body[i] = value;
}

}  // namespace

Oop allocateNewSpacePastThreshold(std::uint32_t numSlots, ObjectFormat format, ClassIndex index,
                                  const char* fullEden) {
  const std::uint64_t bytes = bytesForSlots(numSlots);
  askForScavenge();
  if (freeStart + bytes > eden.limit) error(fullEden);
  const Oop object = writeHeaderAt(freeStart, numSlots, format, index);
  freeStart += static_cast<std::uint32_t>(bytes);
  return object;
}

Oop allocateSlotsInOldSpacebytesformatclassIndex(std::uint32_t numSlots, std::uint32_t bytes,
                                                 ObjectFormat format, ClassIndex index) {
  const Address start = allocateOldSpaceChunkOfBytes(bytes);
  return start == 0 ? noObject : writeHeaderAt(start, numSlots, format, index);
}

Oop allocateSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format, ClassIndex index) {
  const std::uint64_t bytes = bytesForSlots(numSlots);
  if (bytes >= tooManyObjectBytes) return noObject;
  if (numSlots < largeObjectSlots) {
    const Oop object =
        allocateInEdenBelowThreshold(numSlots, static_cast<std::uint32_t>(bytes), format, index);
    if (object != noObject) return object;
  }
  return allocateSlotsInOldSpacebytesformatclassIndex(numSlots, static_cast<std::uint32_t>(bytes), format,
                                                      index);
}

namespace {

struct InstanceShape {
  std::uint64_t numSlots;
  ObjectFormat format;
};

// Enters the class into the class table when it has no index yet, allocates and fills the body:
// pointer slots with nil, all else with zeros.
Oop instantiateShape(Oop aClass, InstanceShape shape) {
  if (shape.numSlots > maxObjectSlots) return noObject;
  const std::int32_t tag = classTagForClass(aClass);
  if (tag < 0) {
    setPrimitiveFailureCode(PrimitiveFailureCode{-tag});
    return noObject;
  }
  const Oop object = allocateSlotsformatclassIndex(static_cast<std::uint32_t>(shape.numSlots), shape.format,
                                                   ClassIndex{static_cast<std::uint32_t>(tag)});
  if (object == noObject) return noObject;
  fillBody(object, shape.format <= ObjectFormat::Ephemeron ? bits(nilObject()) : 0);
  return object;
}

}  // namespace

// A compiled method is no instance of a size: its header must say how many of its slots are
// literals, and a method whose slot 0 is not a header reads as one with machine code. So a method
// class has no row here, and only instantiateMethodClassbytes makes methods.
Oop instantiateClassindexableSize(Oop aClass, std::uint32_t indexableSize) {
  using enum ObjectFormat;
  const std::uint64_t k = indexableSize;
  const std::uint32_t fixed = instanceSizeOf(aClass);
  const ObjectFormat f = instanceFormatOf(aClass);
  InstanceShape shape{0, f};
  switch (f) {
    case Array: shape.numSlots = k; break;
    case FixedAndIndexable:
    case Weak: shape.numSlots = k + fixed; break;
    case DoubleLongs: shape.numSlots = 2 * k; break;
    case Longs: shape.numSlots = k; break;
    case Shorts: shape = {(k + 1) / 2, ObjectFormat{bits(Shorts) + (indexableSize & 1)}}; break;
    case Bytes: shape = {(k + 3) / 4, byteFormatFor(Bytes, indexableSize)}; break;
    case Empty:
    case Fixed:
    case Ephemeron:
      if (k != 0) return noObject;
      shape.numSlots = fixed;
      break;
    default: return noObject;
  }
  return instantiateShape(aClass, shape);
}

Oop instantiateMethodClassbytes(Oop aClass, std::uint32_t bytes) {
  if (instanceFormatOf(aClass) != ObjectFormat::CompiledMethod) return noObject;
  return instantiateShape(
      aClass, {(std::uint64_t{bytes} + 3) / 4, byteFormatFor(ObjectFormat::CompiledMethod, bytes)});
}

Oop clone(Oop object) {
  const std::uint32_t numSlots = numSlotsOf(object);
  const ObjectFormat format = formatOf(object);
  const Oop copy = allocateSlotsformatclassIndex(numSlots, format, classIndexOf(object));
  if (copy == noObject) return noObject;
  const std::uint32_t bodyBytes = addressAfter(object) - bits(object) - baseHeaderSize;
  if (format <= ObjectFormat::Ephemeron) {
    const std::uint32_t pointers = numPointerSlotsOf(object);
    Oop* from = firstFixedField(object);
    Oop* to = firstFixedField(copy);
    bool refersToYoung = false;
    for (std::uint32_t i = 0; i < pointers; ++i) {
      const Oop value = followMaybeForwarded(from[i]);
      to[i] = value;
      refersToYoung |= isYoung(value);
    }
    for (std::uint32_t i = pointers; i < bodyBytes / wordSize; ++i) to[i] = nilObject();
    if (refersToYoung && !isYoungObject(copy)) remember(copy);
    return copy;
  }
  std::memcpy(firstFixedField(copy), firstFixedField(object), bodyBytes);
  if (isCompiledMethod(object) && !isIntegerObject(fetchPointerofObject(0, object)))
    storePointerUncheckedofObjectwithValue(0, copy, headerWordOfMethod(object));
  if (!isYoungObject(copy) && (isYoungObject(object) || isRemembered(object)) &&
      (format >= ObjectFormat::CompiledMethod))
    remember(copy);
  return copy;
}

std::uint32_t shortentoIndexableSize(Oop object, std::uint32_t numSlots) {
  const ObjectFormat format = formatOf(object);
  if (format != ObjectFormat::Array && format != ObjectFormat::Longs)
    error("Case not found and no otherwise clause");
  const std::uint32_t oldSlots = numSlotsOf(object);
  if (numSlots == oldSlots) return 0;
  const Address oldEnd = addressAfter(object);
  const std::uint32_t newBody = bodyBytesForSlots(numSlots);
  const Address newEnd = bits(object) + baseHeaderSize + newBody;
  const std::uint32_t freed = oldEnd - newEnd;
  if (freed == allocationUnit) return 0;  // no chunk fits in 8 bytes: keep the old size
  if (hasOverflowHeader(object))
    *pointerAt<std::uint32_t>(bits(object) - baseHeaderSize) = numSlots;
  else
    headerOf(object).sizeWord = (headerOf(object).sizeWord & ~overflowMarker) | numSlots << numSlotsHalfShift;
  flushAtCache();  // it may hold the old length
  if (freed == 0) return 0;
  const Oop chunk = initFreeChunkWithBytesat(freed, newEnd);
  if (isYoungObject(object)) {
    headerOf(chunk).classWord = bits(ObjectFormat::Longs) << formatShift | bits(ClassIndex::HiddenWords);
  } else {
    totalFreeOldSpace += freed;
    addToFreeListbytes(chunk, freed);
  }
  return freed;
}

std::uint32_t pushRemappableOop(Oop oop) {
  if (remapBufferCount >= remapBufferSize) error("remapBuffer overflow");
  remapBuffer[++remapBufferCount] = oop;
  return remapBufferCount;
}

Oop popRemappableOop() { return remapBuffer[remapBufferCount--]; }

bool addGCRoot(Oop* variable) {
  if (extraRootCount >= maxExtraRoots) return false;
  extraRoots[++extraRootCount] = variable;
  return true;
}

bool removeGCRoot(Oop* variable) {
  for (std::uint32_t i = 1; i <= extraRootCount; ++i)
    if (extraRoots[i] == variable) {
      extraRoots[i] = extraRoots[extraRootCount--];
      return true;
    }
  return false;
}

namespace {
constexpr std::uint32_t hashMultiplier = 16807;
// Under the multiplication a multiple of 2^26 (0 among them) stays one, and never yields a hash.
constexpr std::uint32_t barrenHashStates = (1u << 26) - 1;
constexpr std::uint32_t replacementHashState = 0x2A5F3C1D;
}  // namespace

std::uint32_t newObjectHash() {
  std::uint32_t hash;
  do {
    lastHash *= hashMultiplier;
    hash = lastHash + (lastHash >> 4);
  } while ((hash & identityHashHalfWordMask) == 0);
  return hash;
}

void setHashGeneratorState(std::uint32_t state) {
  lastHash = (state & barrenHashStates) == 0 ? replacementHashState : state;
}

std::uint32_t identityHashOf(Oop object) {
  std::uint32_t hash = rawHashBitsOf(object);
  if (hash == 0) {
    hash = newObjectHash() & identityHashHalfWordMask;
    setHashBitsOfto(object, hash);
  }
  return hash;
}

}  // namespace jexlet
