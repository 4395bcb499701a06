#include "vm/memory/heap_setup.h"

#include <cstdlib>

#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/pinning.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

Oop objectAfter(Oop object) { return objectAfterlimit(object, endOfMemory); }

void clearRememberedBits() {
  for (Oop object = nilObj; bits(object) < endOfMemory; object = objectAfter(object))
    headerOf(object).classWord &= ~rememberedBit;
}

}  // namespace

bool initializeObjectMemory(Address dataEnd, Oop specialObjects) {
  const Address bridge = segments[0].bridgeAddress();
  if (dataEnd > bridge || (dataEnd & 7) != 0) return false;
  if (bridge - dataEnd >= minObjectBytes)
    initFreeChunkWithBytesat(bridge - dataEnd, dataEnd);
  else if (bridge != dataEnd)
    return false;
  nilObj = objectStartingAt(oldSpaceStart);
  falseObj = objectAfter(nilObj);
  trueObj = objectAfter(falseObj);
  freeListsObj = objectAfter(trueObj);
  hiddenRootsObj = objectAfter(freeListsObj);
  if (numSlotsOf(freeListsObj) < numFreeLists ||
      numSlotsOf(hiddenRootsObj) < HiddenRootSlot::rememberedSet + 1)
    return false;
  specialObjectsOop = specialObjects;
  rebuildFreeLists();
  initializeClassTable();
  initializeObjStacks();
  clearRememberedBits();
  Oop set = fetchPointerofObject(HiddenRootSlot::rememberedSet, hiddenRootsObj);
  if (set == nilObject() || !isPinned(set)) {
    set = allocatePinnedSlots(initialRememberedSetSlots);
    if (set == noObject) return false;
  }
  setRememberedSetObject(set, 0);
  if (lastHash == 0) setHashGeneratorState(0);
  tenureThreshold = 0;
  heapSizeAtPreviousGC = bytesInUse();
  return true;
}

void releaseObjectMemory() {
  for (std::uint32_t i = numSegments; i-- > 1;)
    jxDeallocateMemorySegmentAtOfSize(segments[i].segStart, segments[i].segSize);
  std::free(segments);
  segments = nullptr;
  numSegments = numSegInfos = 0;
  remapBufferCount = extraRootCount = 0;
  markStack = weaklingStack = ephemeronQueue = noObject;
  rememberedSetSize = 0;
  freeListsMask = 0;
  totalFreeOldSpace = 0;
  needGCFlag = false;
}

}  // namespace jexlet
