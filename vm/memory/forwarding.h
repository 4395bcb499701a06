// Become, pinning and the scavenger leave forwarders: an object of class index 8 and format 7 whose
// slot 0 names its replacement. References to forwarders are followed lazily wherever they are met;
// chains may end in an immediate, since a one-way become accepts one.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

inline constexpr std::uint32_t keptHeaderBitsMask = 0xE0C00000;  // remembered, pinned, immutable, reserved

inline bool isForwarded(Oop object) { return (bits(classIndexOf(object)) & ~8u) == 0; }
inline bool isUnambiguouslyForwarder(Oop object) { return classIndexOf(object) == ClassIndex::Forwarder; }

inline Oop followForwarded(Oop forwarder) {
  Oop target = fetchPointerofObject(0, forwarder);
  while (isOopForwarded(target)) target = fetchPointerofObject(0, target);
  return target;
}
inline Oop followMaybeForwarded(Oop oop) { return isOopForwarded(oop) ? followForwarded(oop) : oop; }

// Overwrites object in place by a forwarder to target; the store check is the caller's.
inline void forwardto(Oop object, Oop target) {
  ObjectHeader& header = headerOf(object);
  header.classWord = (header.classWord & keptHeaderBitsMask) | bits(ObjectFormat::Forwarder) << formatShift |
                     bits(ClassIndex::Forwarder);
  if (rawNumSlotsOf(object) == 0) header.sizeWord |= 1u << numSlotsHalfShift;
  storePointerUncheckedofObjectwithValue(0, object, target);
}

// The slot's value with a forwarder there replaced, in the slot, by the end of its chain.
Oop followFieldofObject(std::uint32_t index, Oop object);
Oop fixFollowedFieldofObjectwithInitialValue(std::uint32_t index, Oop object, Oop forwarder);
// Replaces forwarders among the pointer slots, and with depth above 0 in their referents too.
bool followForwardedObjectFieldstoDepth(Oop object, std::int32_t depth);

}  // namespace jexlet
