/*
 * Maintains the table of old objects that a scavenge must scan. A member's header bit and its
 * table entry change together, which lets remember reject duplicates without a search. Adding to a
 * full table first moves it to a larger pinned object, and the globals are then reset from that
 * object.
 */
#include "vm/memory/remembered_set.h"

#include <cstring>

#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/free_space.h"
#include "vm/memory/pinning.h"
#include "vm/memory/segments.h"

namespace jexlet {

namespace {

void growRememberedSet() {
  const std::uint32_t slots = numSlotsOf(rememberedSetObj);
  Oop grown = allocatePinnedSlots(2 * slots);
  if (grown == noObject) grown = allocatePinnedSlots(slots + initialRememberedSetSlots);
  if (grown == noObject && growOldSpaceForCollector(bytesForSlots(2 * slots)))
    grown = allocatePinnedSlots(2 * slots);
  if (grown == noObject) error("could not grow remembered set");
  std::memcpy(firstFixedField(grown), rememberedSet, rememberedSetSize * wordSize);
  const Oop old = rememberedSetObj;
  // The mark moves with the table, so a collection that has already marked the old one finds the
  // new one marked.
  if (isMarked(old)) {
    headerOf(grown).sizeWord |= markedBit;
    headerOf(old).sizeWord &= ~markedBit;
  }
  setRememberedSetObject(grown, rememberedSetSize);
  freeObject(old);
}

}  // namespace

void setRememberedSetObject(Oop set, std::uint32_t size) {
  rememberedSetObj = set;
  storePointerUncheckedofObjectwithValue(HiddenRootSlot::rememberedSet, hiddenRootsObj, set);
  rememberedSet = firstFixedField(set);
  rememberedSetSize = size;
  rememberedSetLimit = numSlotsOf(set);
  // For 1024 slots the red zone is 768.
  rememberedSetRedZone = (3 * rememberedSetLimit + 3) / 4;
}

void remember(Oop object) {
  if (isRemembered(object)) return;
  headerOf(object).classWord |= rememberedBit;
  if (rememberedSetSize >= rememberedSetLimit) growRememberedSet();
  rememberedSet[rememberedSetSize++] = object;
  // The test for equality asks for a collection as the size climbs past the red zone, not on each
  // later addition.
  if (rememberedSetSize == rememberedSetRedZone && !needGCFlag) {
    needGCFlag = true;
    forceInterruptCheck();
  }
}

void forgetRemembered(Oop object, std::uint32_t* scanned) {
  headerOf(object).classWord &= ~rememberedBit;
  for (std::uint32_t i = 0; i < rememberedSetSize; ++i) {
    if (rememberedSet[i] != object) continue;
    // With A B C D E and 3 scanned, forgetting A leaves C B E D and 2 scanned.
    if (scanned != nullptr && i < *scanned) {
      // The last scanned member fills the hole, and the last member the place it left.
      rememberedSet[i] = rememberedSet[--*scanned];
      i = *scanned;
    }
    rememberedSet[i] = rememberedSet[--rememberedSetSize];
    return;
  }
}

}  // namespace jexlet
