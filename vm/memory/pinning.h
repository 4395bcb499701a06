// A pinned object never moves: the scavenger does not copy it and compaction steps over it, so its
// address can be handed to foreign code. Only old objects are pinned in place. Pinned objects are
// gathered in as few segments as possible (SegmentInfo::containsPinned), so that the others stay
// free for compaction and can be given back to the system.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

// The pinned object: the object itself, or a pinned copy that it now forwards to; noObject when no
// copy could be made, the object then unchanged.
Oop pinObject(Oop object);
inline void unpinObject(Oop object) { headerOf(object).classWord &= ~pinnedBit; }

// A copy in old space that keeps the object's hash and immutability, or noObject.
Oop cloneInOldSpaceForPinning(Oop object);
// The same into copy, a pinned old object of the object's slot count made beforehand.
void copyForPinningInto(Oop object, Oop copy);
// An old object with its pinned bit set, preferably in a segment that holds pinned objects.
Oop allocateSlotsForPinningInOldSpacebytesformatclassIndex(std::uint32_t numSlots, std::uint32_t bytes,
                                                           ObjectFormat format, ClassIndex index);
// A pinned word object of class index 18, zeroed.
Oop allocatePinnedSlots(std::uint32_t numSlots);

}  // namespace jexlet
