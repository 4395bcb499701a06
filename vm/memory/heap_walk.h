// The one walk over every object of the heap that enumerations use: past space, eden up to its fill
// pointer, then old space from nil to its end. Free chunks, bridges and the other hidden objects
// (class index 7 or below) are skipped; forwarders are not, since a walk may meet them between
// collections and callers follow them as they do everywhere else.
#pragma once

#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

template <class Visit>
void allObjectsDo(Visit visit) {
  for (Address p = pastSpace.start; p < pastSpaceStart;) {
    const Oop object = objectStartingAt(p);
    p = addressAfter(object);
    if (isEnumerableObject(object)) visit(object);
  }
  for (Address p = eden.start; p < freeStart;) {
    const Oop object = objectStartingAt(p);
    p = addressAfter(object);
    if (isEnumerableObject(object)) visit(object);
  }
  for (Oop object = nilObject(); bits(object) < endOfMemory;) {
    const Oop next = objectAfterlimit(object, endOfMemory);
    if (isEnumerableObject(object)) visit(object);
    object = next;
  }
}

}  // namespace jexlet
