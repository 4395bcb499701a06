/*
 * Answers a debugger's questions about the heap as lines of text. Instance printers walk both old
 * and new space, range printers share one bounded walk inside a single space, and reference
 * printers share a search for the highest matching field. Printers of free lists, the free tree
 * and object stacks follow the links in the slots instead of walking memory. No state is kept
 * between calls.
 */
#include "vm/debug/heap_printers.h"

#include <vector>

#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/obj_stack.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/spaces.h"

using namespace jexlet;

namespace {

void printHex(std::uint32_t value) { jxPrintf("0x%08x", value); }

// Old space, then past space, then eden: every entity.
template <class Visit>
void wholeHeapDo(Visit visit) {
  oldSpaceEntitiesDo(visit);
  newSpaceEntitiesDo(visit);
}

// The highest field holding oop, or -1; weak objects count all their slots.
std::int64_t highestFieldHolding(Oop object, std::uint32_t oop) {
  const std::uint32_t count =
      formatOf(object) == ObjectFormat::Weak ? numSlotsOf(object) : numPointerSlotsOf(object);
  // Counting down makes the first match the highest. With three fields the loop tests 2, 1 and 0;
  // the test then fails on zero, and the wrapped index is never used.
  for (std::uint32_t i = count; i-- > 0;)
    if (bits(fetchPointerofObject(i, object)) == oop) return i;
  return -1;
}

}  // namespace

void printInstancesWithClassIndex(std::uint32_t classIndex) {
  wholeHeapDo([&](Oop object) {
    if (bits(classIndexOf(object)) == classIndex) {
      printHex(bits(object));
      jxPrintf("\n");
    }
  });
}

void printInstancesOf(std::uint32_t aClass) {
  // Instances carry their class's identity hash as the class index, so the hash is the search key.
  // A hash of zero gives nothing to search for.
  if (const std::uint32_t hash = rawHashBitsOf(Oop{aClass})) printInstancesWithClassIndex(hash);
}

void longPrintInstancesWithClassIndex(std::uint32_t classIndex) {
  wholeHeapDo([&](Oop object) {
    if (bits(classIndexOf(object)) != classIndex) return;
    longPrintOop(bits(object));
    jxPrintf("\n");
  });
}

void longPrintInstancesOf(std::uint32_t aClass) {
  if (const std::uint32_t hash = rawHashBitsOf(Oop{aClass})) longPrintInstancesWithClassIndex(hash);
}

void printForwarders() { printInstancesWithClassIndex(bits(ClassIndex::Forwarder)); }

namespace {

// Where the objects of the space holding the address end: past space and eden at their fill, old
// space at its last bridge; 0 outside them.
Address spaceEndFor(Address address) {
  if (address >= pastSpace.start && address < pastSpaceStart) return pastSpaceStart;
  if (address >= eden.start && address < freeStart) return freeStart;
  if (address >= oldSpaceStart && address < endOfMemory) return endOfMemory;
  return 0;
}

// The entity that holds the address: the object before it when that one reaches past it.
Oop firstEntityFrom(Address start, Address spaceEnd) {
  // A start inside an entity must not be read as a header. If the entity at 0x1000 is followed by
  // one at 0x1020, a start of 0x1010 begins the walk at 0x1000, while 0x1020 begins it at 0x1020.
  // With nothing before it, start is itself the first entity.
  const Oop before = objectBefore(start);
  return before != noObject && bits(objectAfterlimit(before, spaceEnd)) != start ? before
                                                                                 : objectStartingAt(start);
}

// The entities from start below end, within the space that holds start.
template <class Visit>
void entitiesFromtoDo(Address start, Address end, Visit visit) {
  const Address spaceEnd = spaceEndFor(start);
  // An end in another space is cut back to this one's. For a start outside the heap spaceEnd is 0,
  // so limit is 0 and the next test returns before anything is read.
  const Address limit = end < spaceEnd ? end : spaceEnd;
  if (start >= limit) return;
  for (Oop object = firstEntityFrom(start, spaceEnd); bits(object) < limit;
       object = objectAfterlimit(object, spaceEnd))
    visit(object);
}

}  // namespace

void printOopsFromto(std::uint32_t start, std::uint32_t end) {
  entitiesFromtoDo(start, end, [](Oop object) {
    const ClassIndex index = classIndexOf(object);
    printHex(bits(object));
    jxPrintf("/%u %s\n", bits(object),
             index == ClassIndex::FreeChunk       ? "free"
             : index == ClassIndex::SegmentBridge ? "bridge"
             : index == ClassIndex::Forwarder     ? "forwarder"
                                                  : "object");
  });
}

void printObjectsFromto(std::uint32_t start, std::uint32_t end) {
  entitiesFromtoDo(start, end, [](Oop object) {
    const ClassIndex index = classIndexOf(object);
    if (index != ClassIndex::FreeChunk && index != ClassIndex::SegmentBridge) printOop(bits(object));
  });
}

void shortPrintObjectsFromto(std::uint32_t start, std::uint32_t end) {
  entitiesFromtoDo(start, end, [](Oop object) {
    if (isFreeObject(object)) return;
    printHex(bits(object));
    jxPrintf(" ");
    printOopShort(object);
    jxPrintf("\n");
  });
}

namespace {

// Each object the filter admits that holds oop, with the highest field holding it.
template <class Admits>
void printHoldersOf(std::uint32_t oop, Admits admits) {
  allObjectsDo([&](Oop object) {
    if (!admits(object)) return;
    // An object holding oop in fields 0 and 2 gets one line, with 2; the lower field is not shown.
    const std::int64_t field = highestFieldHolding(object, oop);
    if (field < 0) return;
    printHex(bits(object));
    jxPrintf(" @ %lld ", static_cast<long long>(field));
    printOopShort(object);
    jxPrintf("\n");
  });
}

}  // namespace

void printReferencesTo(std::uint32_t oop) {
  printHoldersOf(oop, [](Oop) { return true; });
}

void longPrintReferencesTo(std::uint32_t oop) {
  allObjectsDo([&](Oop object) {
    const ObjectFormat format = formatOf(object);
    // Formats strictly between these two are skipped before any field is read; ephemerons and
    // compiled methods themselves are still searched.
    if (format > ObjectFormat::Ephemeron && format < ObjectFormat::CompiledMethod) return;
    const std::int64_t field = highestFieldHolding(object, oop);
    if (field < 0) return;
    printHex(bits(object));
    jxPrintf(" @ %lld\n", static_cast<long long>(field));
    longPrintOop(bits(object));
  });
}

void printMethodReferencesTo(std::uint32_t oop) {
  printHoldersOf(oop, [](Oop object) { return isCompiledMethod(object); });
}

void countMarkedAndUnmarkdObjects(std::uint32_t flags) {
  std::uint32_t marked = 0, unmarked = 0;
  allObjectsDo([&](Oop object) {
    const bool isSet = isMarked(object);
    ++(isSet ? marked : unmarked);
    // flags selects what is printed besides the totals: 1 marked objects, 2 unmarked ones, 3 both,
    // 0 neither.
    if ((flags & (isSet ? 1 : 2)) != 0) shortPrintOop(object);
  });
  jxPrintf("n marked: %u\nn unmarked: %u\n", marked, unmarked);
}

void printFreeChunkisNextChunk(std::uint32_t chunk, std::uint32_t isNextChunk) {
  const Oop object{chunk};
  const Address* slots = firstFixedField<Address>(object);
  const std::uint32_t bytes = bytesInObject(object);
  jxPrintf("freeChunk 0x%x bytes %u next 0x%x", chunk, bytes, slots[0]);
  // Smaller chunks are kept in lists by size and have no tree links. A nonzero isNextChunk marks a
  // follower in a node's list, which is not itself in the tree, so its links are left out.
  if (bytes >= numFreeListsTreeSize && isNextChunk == 0)
    jxPrintf(" ^ 0x%x < 0x%x > 0x%x", slots[free_tree::parent], slots[free_tree::smaller],
             slots[free_tree::larger]);
  jxPrintf("\n");
}

void printFreeChunk(std::uint32_t chunk) { printFreeChunkisNextChunk(chunk, 0); }

void printFreeChunks() {
  // Old space is where free chunks belong, so the first one found in new space prints a warning,
  // once. Walking memory also shows chunks that no list holds.
  bool reported = false;
  newSpaceEntitiesDo([&](Oop object) {
    if (!isFreeObject(object)) return;
    if (!reported) jxPrintf("NewSpace CONTAINS FREE OBJECT(S)!!\n");
    reported = true;
    printFreeChunk(bits(object));
  });
  oldSpaceEntitiesDo([](Oop object) {
    if (isFreeObject(object)) printFreeChunk(bits(object));
  });
}

void printFreeList(std::uint32_t indexOrChunk) {
  // A value below numFreeLists is a list index, a larger one a chunk's address. Index 0 gives the
  // tree's root, whose next links lead only to chunks of the root's size.
  Address chunk = indexOrChunk < numFreeLists ? freeLists()[indexOrChunk] : indexOrChunk;
  for (; chunk != 0; chunk = nextFreeChunk(Oop{chunk})) printFreeChunk(chunk);
}

// In order, without recursion: the tree may be as deep as it is large.
void inOrderPrintFreeTreeprintList(std::uint32_t node, std::uint32_t printList) {
  std::vector<Address> pending;
  Address at = node;
  // pending holds nodes whose smaller side was entered before them. For 96 with children 64 and
  // 128, 96 and 64 are pushed, 64 and 96 are popped and printed in turn, and the step to the
  // larger side reaches 128.
  while (at != 0 || !pending.empty()) {
    for (; at != 0; at = free_tree::slotsOf(at)[free_tree::smaller]) pending.push_back(at);
    at = pending.back();
    pending.pop_back();
    printFreeChunk(at);
    if (printList != 0)
      for (Address chunk = nextFreeChunk(Oop{at}); chunk != 0; chunk = nextFreeChunk(Oop{chunk})) {
        jxPrintf("\t");
        printFreeChunkisNextChunk(chunk, 1);
      }
    at = free_tree::slotsOf(at)[free_tree::larger];
  }
}

void printFreeTreeChunk(std::uint32_t node) { inOrderPrintFreeTreeprintList(node, 0); }
void printFreeTree() { printFreeTreeChunk(freeLists()[0]); }

// A head prints itself, its spares, then the pages linked through next by recursion. Spares hang
// from the head, so a page of type 3 lists none. Bracketed figures are those to compare the values
// with.
void printObjStackPagemyIndexpageType(std::uint32_t pageOop, std::uint32_t myIndex, std::uint32_t pageType) {
  const Oop page{pageOop};
  const std::uint32_t* slots = firstFixedField<std::uint32_t>(page);
  jxPrintf("%s ", pageType == 1 ? "head" : pageType == 2 ? "free" : "next");
  printHex(bits(page));
  jxPrintf(" cx %u (18) fmt %u (10) sz %u (4092) myx: %u (%u) %s\n", bits(classIndexOf(page)),
           bits(formatOf(page)), numSlotsOf(page), slots[ObjStackSlot::myx], myIndex,
           isMarked(page) ? "mkd" : "unmkd");
  if (pageType == 2) return;
  jxPrintf("\ttopx: %u next: ", slots[ObjStackSlot::topx]);
  printHex(slots[ObjStackSlot::next]);
  if (pageType == 1) {
    jxPrintf(" free: ");
    printHex(slots[ObjStackSlot::free]);
  }
  jxPrintf("\n");
  if (pageType == 1) {
    for (Address spare = slots[ObjStackSlot::free]; spare != 0;) {
      printObjStackPagemyIndexpageType(spare, myIndex, 2);
      const Address following = firstFixedField<std::uint32_t>(Oop{spare})[ObjStackSlot::free];
      // A spare linked to itself or to the head would keep this loop running, so either ends it.
      if (following == spare || following == bits(page)) {
        jxPrintf("circularity in free page list!!\n");
        break;
      }
      spare = following;
    }
  }
  if (slots[ObjStackSlot::next] != 0) printObjStackPagemyIndexpageType(slots[ObjStackSlot::next], myIndex, 3);
}

void printObjStack(std::uint32_t page) {
  if (page == 0 || Oop{page} == nilObject()) {
    jxPrintf("nil\n");
    return;
  }
  // The head's own myx serves as the index to compare with, so a mismatch can show only on spares
  // and later pages.
  printObjStackPagemyIndexpageType(page, firstFixedField<std::uint32_t>(Oop{page})[ObjStackSlot::myx], 1);
}

void printInvalidClassTableEntries() {
  // The table's shape is checked first, because the second pass reads every slot of each page in
  // use. The loop stops at the first page that fails.
  bool valid = numSlotsOf(hiddenRootsObj) >= HiddenRootSlot::count && numClassTablePages >= 2 &&
               numClassTablePages <= maxClassTablePages;
  for (std::uint32_t page = 0; valid && page < maxClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    valid = page < numClassTablePages
                ? addressCouldBeObj(bits(entries)) && numSlotsOf(entries) == classTablePageSize
                : entries == nilObject();
  }
  if (!valid) {
    jxPrintf("class table invalid; cannot print\n");
    return;
  }
  for (std::uint32_t page = 0; page < numClassTablePages; ++page) {
    const Oop entries = classTablePageAt(page);
    for (std::uint32_t i = 0; i < classTablePageSize; ++i) {
      const Oop entry = fetchPointerofObject(i, entries);
      if (entry == nilObject() || isImmediate(entry)) continue;
      const std::uint32_t hash = rawHashBitsOf(entry);
      // An entry passes when its hash leads back to it, wherever it sits: a class with hash 40
      // found at both 40 and 52 is printed for neither.
      if (!isForwarded(entry) && hash != 0 && classAtIndex(hash) == entry) continue;
      jxPrintf("entry ");
      printHex(page << classTableMajorIndexShift | i);
      jxPrintf(" oop ");
      printHex(bits(entry));
      jxPrintf(" hash ");
      printHex(hash);
      jxPrintf(" => ");
      printHex(hash == 0 ? 0 : bits(classAtIndex(hash)));
      jxPrintf("\n");
    }
  }
}
