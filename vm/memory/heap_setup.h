// Bringing up an object memory over a laid-out heap (spaces.h): the image reader, or a test, places
// the objects of old space from its start, beginning with nil, false, true, the free-lists object
// and the hidden-roots object, and then hands the rest over to this.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

// Turns the room from dataEnd up to the first segment's bridge into free space, finds the first
// objects, the class table, the object stacks and the remembered set (making one when there is
// none), and clears every remembered bit. Answers false when the first objects are not there.
bool initializeObjectMemory(Address dataEnd, Oop specialObjects);

// The image reader's last step. It has read the image's segments one after another from
// oldSpaceStart, recorded them in the segment table (old starts and displacements), relocated every
// object's pointer slots when swizzled, and set nil, false, true, specialObjectsOop and
// freeOldSpaceStart (the end of the data). This relocates the object stacks' words, makes old space
// the one segment up to the block's end, and then does initializeObjectMemory. False when a root is
// missing or too small, or a stack's chain does not end.
bool initializeObjectMemoryAfterLoad(Address oldBase, bool swizzled);

// Hands the heap's memory back and forgets the segments; the next heap starts from nothing.
void releaseObjectMemory();

}  // namespace jexlet
