// The object memory's headers that the interpreter reads, in one place.
#pragma once

#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/heap_setup.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

inline Oop fetchPointerFollowingofObject(std::uint32_t index, Oop object) {
  return followFieldofObject(index, object);
}

// Replaces forwarded arguments of a failed primitive, to the depth its table entry gives; true when
// it replaced any, so that the primitive is worth one more try.
bool checkForAndFollowForwardedPrimitiveState();

}  // namespace jexlet
