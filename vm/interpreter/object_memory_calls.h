// What the interpreter calls in the object memory beyond the memory's public headers: forwarding,
// the class table's tags, hashes and the collectors. Each is defined by the object memory.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

// Forwarders left by become, the scavenger and pinning.
Oop followForwarded(Oop oop);
inline Oop followMaybeForwarded(Oop oop) { return isOopForwarded(oop) ? followForwarded(oop) : oop; }
// Follows a forwarder in slot index of object and writes the target back.
Oop fetchPointerFollowingofObject(std::uint32_t index, Oop object);

// A class's tag is its index; a class not yet in the table is entered. Negative: the table is full.
std::int32_t classTagForClass(Oop aClass);
// nil when the page of the table is absent.
Oop classForClassTag(std::uint32_t tag);

std::uint32_t newObjectHash();
void setHashBitsOfto(Oop object, std::uint32_t hash);

// Replaces forwarded arguments of a failed primitive; true when it replaced any.
bool checkForAndFollowForwardedPrimitiveState();

inline Address newSpaceLimit;

// The collectors run only at event checks and in the snapshot.
inline bool needGCFlag;
void scavengingGCTenuringIf(std::int32_t tenuringCriterion);
void fullGC();

}  // namespace jexlet

namespace jexlet {

// The heap's layout and the loader's half of the object memory.
inline Address memory;
inline Address oldSpaceStart;
inline Address endOfMemory;
inline Address freeOldSpaceStart;
inline std::uint32_t lastHash;
bool layOutHeap(Address base, std::uint32_t blockBytes, std::uint32_t codeBytes, std::uint32_t edenBytes);
// After the reader has placed, checked and relocated the objects up to freeOldSpaceStart and set
// the special objects: the roots, class table, object stacks, free lists, segment and remembered
// set. False when a root it follows is missing or a chain does not end.
bool initializeObjectMemoryAfterLoad(Address oldBase, bool relocated);

}  // namespace jexlet
