// The collector's stacks of object pointers: the mark stack, the weakling stack and the ephemeron
// queue. Each is a chain of old-space word pages held in a hidden-roots slot, so marking a list
// millions of links long needs no native stack. A page:
//
//   slot 0  topx: entries on this page (0 to 4088)     slot 2  free: a spare empty page, or 0
//   slot 1  myx: its hidden-roots slot                 slot 3  next: the older, full page, or 0
//   slots 4 to 4091: the entries, the top one at topx + 3
//
// Pages are format 10, so no collector reads the entries as pointers: whoever owns a stack keeps
// its entries up to date.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

inline constexpr std::uint32_t objStackPageSlots = 4092;
inline constexpr std::uint32_t objStackLimit = 4088;
struct ObjStackSlot {
  static constexpr std::uint32_t topx = 0, myx = 1, free = 2, next = 3, firstEntry = 4;
};

inline Oop markStack;
inline Oop weaklingStack;
inline Oop ephemeronQueue;
// While set, new pages are born marked: the collector is between marking and the sweep's walk.
inline bool marking;

// The page for the stack of a hidden-roots slot (4096 to 4098), with room for one more entry.
Oop ensureRoomOnObjStackAt(std::uint32_t index);
void pushonObjStack(Oop oop, Oop page);
// The top entry, removed; 0 when the stack is empty.
Oop popObjStack(Oop page);
Oop topOfObjStack(Oop page);
std::uint32_t objStackDepth(Oop page);
// Empties a stack, keeping its pages as spares.
void emptyObjStack(Oop page);
// Reads the globals back from the hidden roots.
void initializeObjStacks();

// Each entry of every page; the visitor may replace it.
template <class Visit>
void forEachObjStackEntry(Oop page, Visit visit) {
  for (Address p = bits(page); p != 0; p = firstFixedField<Address>(Oop{p})[ObjStackSlot::next]) {
    std::uint32_t* slots = firstFixedField<std::uint32_t>(Oop{p});
    for (std::uint32_t i = 0; i < slots[ObjStackSlot::topx]; ++i)
      visit(*reinterpret_cast<Oop*>(&slots[ObjStackSlot::firstEntry + i]));
  }
}
// Each page, the spares included.
template <class Visit>
void forEachObjStackPage(Oop page, Visit visit) {
  for (Address p = bits(page); p != 0; p = firstFixedField<Address>(Oop{p})[ObjStackSlot::next]) {
    visit(Oop{p});
    for (Address spare = firstFixedField<Address>(Oop{p})[ObjStackSlot::free]; spare != 0;
         spare = firstFixedField<Address>(Oop{spare})[ObjStackSlot::free])
      visit(Oop{spare});
  }
}

}  // namespace jexlet
