/*
 * Keeps stacks of oops as chains of fixed-size pages of raw words in old space. The top page is
 * recorded in a slot of hiddenRootsObj and in a global, and its next field leads to older, full
 * pages. Emptied pages stay on a chain through free that hangs from the top page, and a new page
 * is allocated only when that chain is empty.
 */
#include "vm/memory/obj_stack.h"

#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/segments.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

std::uint32_t* slotsOf(Oop page) { return firstFixedField<std::uint32_t>(page); }

Oop& globalFor(std::uint32_t index) {
  switch (index) {
    case HiddenRootSlot::markStack: return markStack;
    case HiddenRootSlot::weaklingStack: return weaklingStack;
    case HiddenRootSlot::ephemeronQueue: return ephemeronQueue;
    default: error("Case not found and no otherwise clause");
  }
}

void setStackPage(std::uint32_t index, Oop page) {
  storePointerUncheckedofObjectwithValue(index, hiddenRootsObj, page);
  globalFor(index) = page;
}

Oop newObjStackPage() {
  constexpr std::uint32_t bytes = static_cast<std::uint32_t>(bytesForSlots(objStackPageSlots));
  Oop page = allocateSlotsInOldSpacebytesformatclassIndex(objStackPageSlots, bytes, ObjectFormat::Longs,
                                                          ClassIndex::HiddenWords);
  if (page == noObject && growOldSpaceForCollector(bytes))
    page = allocateSlotsInOldSpacebytesformatclassIndex(objStackPageSlots, bytes, ObjectFormat::Longs,
                                                        ClassIndex::HiddenWords);
  if (page == noObject) error("no memory to allocate or extend obj stack");
  // Without the bit, a page added during marking would look unreached afterwards, although it is
  // in use.
  if (marking) headerOf(page).sizeWord |= markedBit;
  return page;
}

}  // namespace

Oop ensureRoomOnObjStackAt(std::uint32_t index) {
  Oop& global = globalFor(index);
  const Oop current = fetchPointerofObject(index, hiddenRootsObj);
  if (current != nilObject() && slotsOf(current)[ObjStackSlot::topx] < objStackLimit) return global = current;
  Oop page;
  if (current != nilObject() && slotsOf(current)[ObjStackSlot::free] != 0) {
    page = Oop{slotsOf(current)[ObjStackSlot::free]};
    // Only current's link is cleared. The reused page keeps its own free link and, as the new top,
    // now holds the rest of the chain.
    slotsOf(current)[ObjStackSlot::free] = 0;
  } else {
    page = newObjStackPage();
    slotsOf(page)[ObjStackSlot::free] = 0;
  }
  slotsOf(page)[ObjStackSlot::myx] = index;
  slotsOf(page)[ObjStackSlot::next] = current == nilObject() ? 0 : bits(current);
  slotsOf(page)[ObjStackSlot::topx] = 0;
  setStackPage(index, page);
  return page;
}

void pushonObjStack(Oop oop, Oop page) {
  std::uint32_t* slots = slotsOf(page);
  if (slots[ObjStackSlot::topx] >= objStackLimit) {
    page = ensureRoomOnObjStackAt(slots[ObjStackSlot::myx]);
    slots = slotsOf(page);
  }
  // With topx at 3 the entry goes to firstEntry + 3 and topx becomes 4; a pop then reads
  // firstEntry - 1 + 4, the same slot.
  slots[ObjStackSlot::firstEntry + slots[ObjStackSlot::topx]++] = bits(oop);
}

Oop popObjStack(Oop page) {
  std::uint32_t* slots = slotsOf(page);
  if (slots[ObjStackSlot::topx] == 0) return noObject;
  const Oop top{slots[ObjStackSlot::firstEntry - 1 + slots[ObjStackSlot::topx]--]};
  // Stepping back as soon as a page empties means that a pop never leaves an empty page above a
  // full one, which would make the stack look empty. The older page's free field is 0 until now,
  // so no link is lost.
  if (slots[ObjStackSlot::topx] == 0 && slots[ObjStackSlot::next] != 0) {
    const Oop next{slots[ObjStackSlot::next]};
    slots[ObjStackSlot::next] = 0;
    slotsOf(next)[ObjStackSlot::free] = bits(page);
    setStackPage(slots[ObjStackSlot::myx], next);
  }
  return top;
}

Oop topOfObjStack(Oop page) {
  const std::uint32_t* slots = slotsOf(page);
  return slots[ObjStackSlot::topx] == 0
             ? noObject
             : Oop{slots[ObjStackSlot::firstEntry - 1 + slots[ObjStackSlot::topx]]};
}

std::uint32_t objStackDepth(Oop page) {
  if (page == nilObject()) return 0;
  // A page is added only above a full one, so older pages count objStackLimit each: 5 entries
  // above two older pages give 2 * objStackLimit + 5.
  std::uint32_t depth = slotsOf(page)[ObjStackSlot::topx];
  for (Address p = slotsOf(page)[ObjStackSlot::next]; p != 0; p = slotsOf(Oop{p})[ObjStackSlot::next])
    depth += objStackLimit;
  return depth;
}

void emptyObjStack(Oop page) {
  std::uint32_t* slots = slotsOf(page);
  slots[ObjStackSlot::topx] = 0;
  Address older = slots[ObjStackSlot::next];
  slots[ObjStackSlot::next] = 0;
  while (older != 0) {
    std::uint32_t* olderSlots = slotsOf(Oop{older});
    const Address following = olderSlots[ObjStackSlot::next];
    olderSlots[ObjStackSlot::next] = 0;
    olderSlots[ObjStackSlot::topx] = 0;
    // Each older page goes to the head of the top page's free chain. With A below B below the top,
    // and F already free, the chain becomes A, B, F.
    olderSlots[ObjStackSlot::free] = slots[ObjStackSlot::free];
    slots[ObjStackSlot::free] = older;
    older = following;
  }
}

void initializeObjStacks() {
  markStack = fetchPointerofObject(HiddenRootSlot::markStack, hiddenRootsObj);
  weaklingStack = fetchPointerofObject(HiddenRootSlot::weaklingStack, hiddenRootsObj);
  ephemeronQueue = fetchPointerofObject(HiddenRootSlot::ephemeronQueue, hiddenRootsObj);
}

}  // namespace jexlet
