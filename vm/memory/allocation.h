// Allocation never collects, so object pointers in native variables stay valid across it. Eden is
// bump-allocated; an object of 65536 slots or more, or one asked for while eden is past its scavenge
// threshold, comes from old space's free chunks. Passing the threshold only asks for a scavenge at
// the next event check. Code that must hold an oop across a collection pushes it on the remap buffer
// or registers its variable with addGCRoot.
#pragma once

#include "vm/memory/spaces.h"

namespace jexlet {

// The bytes of an object of numSlots, overflow header included; 64 bits, since the count may come
// from a file.
constexpr std::uint64_t bytesForSlots(std::uint64_t numSlots) {
  return numSlots < 255 ? smallObjectBytesForSlots(static_cast<std::uint32_t>(numSlots))
                        : (numSlots + (numSlots & 1)) * wordSize + 2 * baseHeaderSize;
}

// Sizes from here up are refused, so that no sum of an address and a size wraps.
inline constexpr std::uint64_t tooManyObjectBytes = 0xFFFF0000u;
// The most slots an object may have: its bytes must fit 32 bits.
inline constexpr std::uint64_t maxObjectSlots = 0x1FFFFFFF;

// Writes an object header at start: the overflow form for 255 slots or more.
inline Oop writeHeaderAt(Address start, std::uint32_t numSlots, ObjectFormat format, ClassIndex index) {
  ObjectHeader* header = pointerAt<ObjectHeader>(start);
  if (numSlots >= numSlotsMask) {
    header[0] = {numSlots, overflowMarker};
    header[1] = headerForSlotsformatclassIndex(numSlotsMask, format, index);
    return Oop{start + baseHeaderSize};
  }
  header[0] = headerForSlotsformatclassIndex(numSlots, format, index);
  return Oop{start};
}

// Past the threshold: asks for a scavenge, and allocates in the reserve above it. A full eden is
// fatal, with the name of the caller's path in the message.
Oop allocateNewSpacePastThreshold(std::uint32_t numSlots, ObjectFormat format, ClassIndex index,
                                  const char* fullEden);
inline constexpr char edenFullForNewSpaceSlots[] =
    "no room in eden for allocateNewSpaceSlots:format:classIndex:";
inline constexpr char edenFullForSmallNewSpaceSlots[] =
    "no room in eden for allocateSmallNewSpaceSlots:format:classIndex:";

// An eden object whose body is not initialised. A full eden is fatal.
inline Oop allocateNewSpaceSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format,
                                                 ClassIndex index) {
  const std::uint64_t bytes = bytesForSlots(numSlots);
  if (freeStart + bytes > scavengeThreshold)
    return allocateNewSpacePastThreshold(numSlots, format, index, edenFullForNewSpaceSlots);
  const Oop object = writeHeaderAt(freeStart, numSlots, format, index);
  freeStart += static_cast<std::uint32_t>(bytes);
  return object;
}
// The same for the loop's small objects, sized in 32 bits: eden lies far below the top of the
// address space, so the sum cannot wrap.
inline Oop allocateSmallNewSpaceSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format,
                                                      ClassIndex index) {
  if (numSlots >= numSlotsMask) return allocateNewSpaceSlotsformatclassIndex(numSlots, format, index);
  const std::uint32_t bytes = smallObjectBytesForSlots(numSlots);
  if (freeStart + bytes > scavengeThreshold)
    return allocateNewSpacePastThreshold(numSlots, format, index, edenFullForSmallNewSpaceSlots);
  *pointerAt<ObjectHeader>(freeStart) = headerForSlotsformatclassIndex(numSlots, format, index);
  const Oop object{freeStart};
  freeStart += bytes;
  return object;
}
// An old object whose body is not initialised, or noObject when no chunk fits.
Oop allocateSlotsInOldSpacebytesformatclassIndex(std::uint32_t numSlots, std::uint32_t bytes,
                                                 ObjectFormat format, ClassIndex index);
// In eden unless it is large or eden is past its threshold, else in old space; noObject on failure.
Oop allocateSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format, ClassIndex index);

// A new instance filled with nil or zeros, or noObject (with primFailCode set when the class could
// not be entered into the class table). A compiled-method class has no instances of a size.
Oop instantiateClassindexableSize(Oop aClass, std::uint32_t indexableSize);
// A compiled method of that many bytes, header and literals included, all zero; noObject as above.
// The caller writes its header before anything can read it.
Oop instantiateMethodClassbytes(Oop aClass, std::uint32_t bytes);
// A shallow copy with a fresh hash, or noObject.
Oop clone(Oop object);
// Shrinks an object of format 2 or 10 to numSlots and frees its tail; answers the bytes freed.
std::uint32_t shortentoIndexableSize(Oop object, std::uint32_t numSlots);

// The remap buffer and the extra roots.
inline constexpr std::uint32_t remapBufferSize = 25;
inline Oop remapBuffer[remapBufferSize + 1];  // 1-based
inline std::uint32_t remapBufferCount;
inline constexpr std::uint32_t maxExtraRoots = 2048;
inline Oop* extraRoots[maxExtraRoots + 1];  // 1-based
inline std::uint32_t extraRootCount;
// A registered variable may hold 0, an immediate, or a chunk freed since it was set; only an object
// is a root.
inline bool isExtraRootObject(Oop value) {
  return value != noObject && isNonImmediate(value) && classIndexOf(value) != ClassIndex::FreeChunk;
}

std::uint32_t pushRemappableOop(Oop oop);
Oop popRemappableOop();
inline Oop topRemappableOop() { return remapBuffer[remapBufferCount]; }
bool addGCRoot(Oop* variable);
bool removeGCRoot(Oop* variable);

// The identity hash: made on first demand, 22 bits, never 0.
inline std::uint32_t lastHash;
std::uint32_t newObjectHash();
// Sets the generator state, replacing a state that could never yield a hash.
void setHashGeneratorState(std::uint32_t state);
std::uint32_t identityHashOf(Oop object);
inline void setHashBitsOfto(Oop object, std::uint32_t hash) {
  ObjectHeader& header = headerOf(object);
  header.sizeWord = (header.sizeWord & ~identityHashHalfWordMask) | (hash & identityHashHalfWordMask);
}

}  // namespace jexlet
