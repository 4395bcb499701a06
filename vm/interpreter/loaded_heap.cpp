/*
 * Checks and converts a freshly read heap in place, going from object to object by the size each
 * header gives. Every pointer goes through relocatedPointer, which maps an address of the writer's
 * memory to its new place or rejects it. fixLoadedObjStack does the same for the entries and links
 * of one chain of stack pages. Words are rewritten as the walks proceed, so after a false answer
 * the heap may be partly converted.
 */
#include "vm/interpreter/loaded_heap.h"

#include "vm/interpreter/method_header.h"

namespace jexlet {

namespace {

constexpr std::uint32_t largeFreeChunkBytes = 256;
constexpr std::uint32_t freeTreeSlots[] = {2, 3, 4};

// A zero word names no object and stays.
bool fixPointer(std::uint32_t& word, std::span<const LoadedSegment> segments, Address end, bool relocate) {
  if ((word & tagMask) != 0) return true;
  if (word == 0) return true;
  const Oop moved = relocatedPointer(word, segments, end);
  if (moved == noObject) return false;
  // The lookup above runs even when nothing is to move, so a pointer outside the segments is
  // reported in either case.
  if (relocate) word = bits(moved);
  return true;
}

void reverseBytes(std::uint32_t* words, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
}

}  // namespace

// With a segment of 1024 bytes that lay at 4096 and is now at 65536, the old address 4200 becomes
// 65640.
Oop relocatedPointer(std::uint32_t old, std::span<const LoadedSegment> segments, Address end) {
  if (old % allocationUnit != 0) return noObject;
  for (const LoadedSegment& segment : segments) {
    if (old >= segment.oldStart && old - segment.oldStart < segment.size) {
      // Summed in 64 bits so that it cannot wrap, and at least a whole object header must fit
      // before end.
      const std::uint64_t moved = std::uint64_t{old} - segment.oldStart + segment.newStart;
      if (moved + baseHeaderSize > end) return noObject;
      return Oop{static_cast<std::uint32_t>(moved)};
    }
  }
  return noObject;
}

bool fixLoadedHeap(Address start, Address end, std::span<const LoadedSegment> segments, HeapFixes fixes) {
  Address address = start;
  while (address < end) {
    if (end - address < minObjectBytes) return false;
    const auto* headerWords = pointerAt<const std::uint32_t>(address);
    Oop object{address};
    std::uint64_t numSlots = headerWords[1] >> numSlotsHalfShift;
    // A slot count at the mask's full value means that the real count is in the word at address
    // and the object's own header follows it, baseHeaderSize further on.
    if (numSlots == numSlotsMask) {
      numSlots = headerWords[0];
      object = Oop{address + baseHeaderSize};
      if (end - address < minObjectBytes + baseHeaderSize) return false;
    }
    const std::uint64_t body = bodyBytesForSlots(numSlots);
    // Kept in 64 bits, because a corrupt slot count could wrap a 32-bit sum back into the heap and
    // pass the test.
    const std::uint64_t after = std::uint64_t{bits(object)} + baseHeaderSize + body;
    if (after > end) return false;
    const auto slotCount = static_cast<std::uint32_t>(numSlots);
    auto* slots = firstFixedField<std::uint32_t>(object);
    const ObjectFormat format = formatOf(object);
    const ClassIndex index = classIndexOf(object);

    if (fixes.swapped && format >= ObjectFormat::Bytes) {
      if (format < ObjectFormat::CompiledMethod) {
        reverseBytes(slots, slotCount);
      } else if (slotCount > 0 && isIntegerObject(Oop{slots[0]})) {
        // A method's header and literals are words and are already right; only the bytecodes
        // behind them are byte data. With 3 literals in 10 slots, slots 0 to 3 stay and 4 to 9 are
        // reversed back.
        const std::uint32_t pointers = 1 + literalCountOfMethodHeader(Oop{slots[0]});
        if (pointers <= slotCount) reverseBytes(slots + pointers, slotCount - pointers);
      }
    }
    if (fixes.floatsBigEndian && index == ClassIndex::Float && format == ObjectFormat::Longs &&
        slotCount >= 2) {
      std::swap(slots[0], slots[1]);
    }

    if (index == ClassIndex::FreeChunk) {
      if (slotCount < 1 || !fixPointer(slots[0], segments, end, fixes.relocate)) return false;
      // A small free chunk has one link, in slot 0; from 256 bytes on, slots 2 to 4 hold links
      // too.
      if (after - startOfObject(object) >= largeFreeChunkBytes) {
        if (slotCount < 5) return false;
        for (std::uint32_t slot : freeTreeSlots) {
          if (!fixPointer(slots[slot], segments, end, fixes.relocate)) return false;
        }
      }
    } else if (index > ClassIndex::LastUnenumerable) {
      std::uint32_t pointers = 0;
      if (format <= ObjectFormat::Ephemeron || format == ObjectFormat::Forwarder) {
        pointers = slotCount;
      } else if (format >= ObjectFormat::CompiledMethod) {
        // Without a SmallInteger header the literal count means nothing, so the method is rejected
        // before any of its slots is taken for a pointer.
        if (slotCount == 0 || !isIntegerObject(Oop{slots[0]})) return false;
        pointers = 1 + literalCountOfMethodHeader(Oop{slots[0]});
        if (pointers > slotCount) return false;
      }
      for (std::uint32_t slot = 0; slot < pointers; ++slot) {
        if (!fixPointer(slots[slot], segments, end, fixes.relocate)) return false;
      }
    }
    address = static_cast<Address>(after);
  }
  return true;
}

// firstPage must already be an address in the new memory. Each next link is fixed before it is
// followed, so the later pages are found at their new places as well.
bool fixLoadedObjStack(Oop firstPage, std::span<const LoadedSegment> segments, Address start, Address end,
                       bool relocate) {
  constexpr std::uint32_t pageSlots = 4092, topx = 0, free = 2, next = 3, firstEntry = 4;
  constexpr std::uint32_t entryLimit = pageSlots - firstEntry;
  auto isPage = [&](Oop page) {
    return bits(page) >= start && bits(page) < end && end - bits(page) >= baseHeaderSize + pageSlots * 4 &&
           formatOf(page) == ObjectFormat::Longs && numSlotsOf(page) >= pageSlots &&
           unwrappedAddressAfter(page) <= end;
  };
  // Every page is visited once: the chain of full pages, each with at most one spare.
  const std::uint64_t maxPages = (end - start) / (pageSlots * 4) + 1;
  std::uint64_t visited = 0;
  Oop page = firstPage;
  while (isNonImmediate(page) && page != Oop{0} && bits(page) != 0) {
    if (!isPage(page) || ++visited > maxPages) return false;
    auto* slots = firstFixedField<std::uint32_t>(page);
    // Checked before the loop below uses the count as an index: at most 4092 - 4 = 4088 entries
    // fit a page.
    if (slots[topx] > entryLimit) return false;
    for (std::uint32_t i = firstEntry; i < firstEntry + slots[topx]; ++i) {
      if (!fixPointer(slots[i], segments, end, relocate)) return false;
    }
    if (!fixPointer(slots[free], segments, end, relocate) ||
        !fixPointer(slots[next], segments, end, relocate)) {
      return false;
    }
    if (slots[free] != 0) {
      const Oop spare{slots[free]};
      if (!isPage(spare)) return false;
      auto* spareSlots = firstFixedField<std::uint32_t>(spare);
      // A spare is empty; its own links are cleared rather than trusted.
      spareSlots[topx] = 0;
      spareSlots[free] = 0;
      spareSlots[next] = 0;
    }
    page = Oop{slots[next]};
  }
  return true;
}

}  // namespace jexlet
