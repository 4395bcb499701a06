// The walks over the heap that every enumeration, checker and printer uses. New space holds objects
// from the start of past space up to its fill mark and from the start of eden up to its fill
// pointer; old space runs from nil up to the last segment's bridge, crossing the gaps between
// segments over their bridges. Each walk finds the next chunk before it visits one, so a visit may
// rewrite the body it is given.
#pragma once

#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

// Every chunk of new space that holds an object: past space, then eden.
template <class Visit>
void newSpaceEntitiesDo(Visit visit) {
  for (const auto& [start, limit] :
       {SpaceBounds{pastSpace.start, pastSpaceStart}, SpaceBounds{eden.start, freeStart}})
    for (Address p = start; p < limit;) {
      const Oop object = objectStartingAt(p);
      p = addressAfter(object);
      visit(object);
    }
}

// Every chunk of old space: objects, free chunks and the bridges between segments.
template <class Visit>
void oldSpaceEntitiesDo(Visit visit) {
  for (Oop object = nilObject(); bits(object) < endOfMemory;) {
    const Oop next = objectAfterlimit(object, endOfMemory);
    visit(object);
    object = next;
  }
}

// The objects of past space, eden and old space that a walk may answer: free chunks, bridges and the
// other hidden objects (class index 7 or below) are skipped. Forwarders are not, since a walk may meet
// them between collections and callers follow them as they do everywhere else.
template <class Visit>
void allObjectsDo(Visit visit) {
  const auto visitEnumerable = [&](Oop object) {
    if (isEnumerableObject(object)) visit(object);
  };
  newSpaceEntitiesDo(visitEnumerable);
  oldSpaceEntitiesDo(visitEnumerable);
}

// The chunk after object in the order in which the image steps through the heap one object at a
// time: eden, then past space, then old space, each in address order; noObject after the last. A
// step costs only the chunks it passes over, so a walk of the whole heap costs as much as the heap.
inline Oop chunkAfterInStepOrder(Oop object) {
  const Address at = bits(object), next = addressAfter(object);
  const bool inEden = at >= eden.start && at < freeStart;
  if (inEden && next < freeStart) return objectStartingAt(next);
  if (inEden && pastSpace.start < pastSpaceStart) return objectStartingAt(pastSpace.start);
  const bool inPastSpace = at >= pastSpace.start && at < pastSpaceStart;
  if (inPastSpace && next < pastSpaceStart) return objectStartingAt(next);
  if (inEden || inPastSpace) return nilObject();
  return next < endOfMemory ? objectStartingAt(next) : noObject;
}

}  // namespace jexlet
