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

// The collectors run only at event checks and in the snapshot.
inline bool needGCFlag;
void scavengingGCTenuringIf(std::int32_t tenuringCriterion);
void fullGC();

}  // namespace jexlet
