// An old object that refers to a young one is remembered, so that a scavenge need not read old space.
// The remembered set is a pinned word object in old space; each member has its remembered bit set
// and is in the set once. Stores that may put a young object into an old one go through the store
// check, which the JIT compiles inline: only an old, unremembered object receiving a young value
// takes the slow path.
#pragma once

#include "vm/memory/spaces.h"

namespace jexlet {

inline Oop rememberedSetObj;
inline Oop* rememberedSet;  // its first slot; growth moves it, so loops re-read it
inline std::uint32_t rememberedSetSize;
inline std::uint32_t rememberedSetLimit;
inline std::uint32_t rememberedSetRedZone;

inline constexpr std::uint32_t initialRememberedSetSlots = 1024;

// Adds an old object to the set unless it is a member already; grows the set when full.
void remember(Oop object);
// Clears the bit and drops the member: the last member takes its place. While a scavenge scans the
// set, the members below *scanned have been scanned; the mark comes down so that none is scanned
// twice or missed, and no member is left in the set twice.
void forgetRemembered(Oop object, std::uint32_t* scanned = nullptr);
// Makes the set object current after an image is read or a heap is made.
void setRememberedSetObject(Oop set, std::uint32_t size);

inline void beRootIfOld(Oop object) {
  if (!isYoungObject(object) && !isRemembered(object)) remember(object);
}

// Answers the value, as modules expect of it.
inline Oop storePointerofObjectwithValue(std::uint32_t index, Oop object, Oop value) {
  if (!isYoungObject(object) && isYoung(value) && !isRemembered(object)) remember(object);
  storePointerUncheckedofObjectwithValue(index, object, value);
  return value;
}

}  // namespace jexlet
