#include "vm/memory/heap_setup.h"

#include <cstdlib>
#include <vector>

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

// The set an image saved is a pinned word object of old space; anything else in its slot, nil or
// damage, is replaced by a new set.
bool isSavedRememberedSet(Oop set) {
  return isNonImmediate(set) && bits(set) % allocationUnit == 0 && bits(set) >= oldSpaceStart &&
         bits(set) < endOfMemory && isPinned(set) && formatOf(set) == ObjectFormat::Longs &&
         classIndexOf(set) == ClassIndex::HiddenWords;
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
  if (!isSavedRememberedSet(set)) {
    set = allocatePinnedSlots(initialRememberedSetSlots);
    if (set == noObject) return false;
  }
  setRememberedSetObject(set, 0);
  if (lastHash == 0) setHashGeneratorState(0);
  tenureThreshold = 0;
  heapSizeAtPreviousGC = bytesInUse();
  return true;
}

bool initializeObjectMemoryAfterLoad(Address, bool swizzled) {
  const Oop hiddenRoots = objectAfter(objectAfter(objectAfter(objectAfter(objectStartingAt(oldSpaceStart)))));
  if (bits(hiddenRoots) >= freeOldSpaceStart || numSlotsOf(hiddenRoots) < HiddenRootSlot::rememberedSet + 1)
    return false;
  if (swizzled) {
    const std::uint32_t stackSlots[] = {HiddenRootSlot::markStack, HiddenRootSlot::weaklingStack,
                                        HiddenRootSlot::ephemeronQueue};
    for (const std::uint32_t slot : stackSlots) {
      const Oop first = fetchPointerofObject(slot, hiddenRoots);
      if (isImmediate(first) || first == nilObj) continue;
      // Pages, their next and free links and their entries; the walk is bounded by the heap's size.
      std::uint32_t budget =
          (freeOldSpaceStart - oldSpaceStart) / static_cast<std::uint32_t>(bytesForSlots(objStackPageSlots)) +
          1;
      std::vector<Address> pending{bits(first)};
      while (!pending.empty()) {
        if (budget-- == 0) return false;
        const Address page = pending.back();
        pending.pop_back();
        if (page < oldSpaceStart || page >= freeOldSpaceStart) return false;
        std::uint32_t* slots = firstFixedField<std::uint32_t>(Oop{page});
        if (slots[ObjStackSlot::topx] > objStackLimit) return false;
        for (std::uint32_t i = 0; i < slots[ObjStackSlot::topx]; ++i) {
          std::uint32_t& entry = slots[ObjStackSlot::firstEntry + i];
          if ((entry & tagMask) == 0) entry = swizzleObj(entry);
        }
        for (const std::uint32_t link : {ObjStackSlot::next, ObjStackSlot::free})
          if (slots[link] != 0) {
            slots[link] = swizzleObj(slots[link]);
            pending.push_back(slots[link]);
          }
      }
    }
  }
  initSingleSegment(oldSpaceStart, heapBlockEnd - oldSpaceStart);
  return initializeObjectMemory(freeOldSpaceStart, specialObjectsOop);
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
