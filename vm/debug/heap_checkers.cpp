#include "vm/debug/heap_checkers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/debug/heap_verifier.h"
#include "vm/debug/jit_diagnostics.h"
#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/jit/code_zone.h"
#include "vm/memory/class_table.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

std::uint32_t checkForLeaks = 0;

namespace {

constexpr std::uint32_t mapPageBytes = 1 << 20;  // the first half is used: one bit per word of 16 MB
std::uint8_t* mapPages[256];

bool inSegment(Address address) {
  const SegmentInfo* segment = segmentContainingObj(address);
  return segment != nullptr && address < segment->segLimit();
}

// The header's reduced format: 10-11 as 10, 12-15 as 12, 16-23 as 16, 24-31 as 24.
bool isKnownFormat(std::uint32_t format) { return format != 6 && format != 8; }

}  // namespace

bool heapMapAtWord(Address address) {
  if ((address & 3) != 0) error("misaligned word");
  const std::uint8_t* page = mapPages[address >> 24];
  return page != nullptr && (page[(address & 0xFFFFFF) >> 5] & (1u << (address >> 2 & 7))) != 0;
}

void heapMapAtWordPut(Address address, bool value) {
  if ((address & 3) != 0) error("misaligned word");
  std::uint8_t*& page = mapPages[address >> 24];
  if (page == nullptr) {
    if (!value) return;
    page = static_cast<std::uint8_t*>(std::calloc(1, mapPageBytes));
    if (page == nullptr) std::exit(1);
  }
  std::uint8_t& byte = page[(address & 0xFFFFFF) >> 5];
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (address >> 2 & 7));
  byte = value ? byte | bit : byte & ~bit;
}

void clearHeapMap() {
  for (std::uint8_t* page : mapPages)
    if (page != nullptr) std::memset(page, 0, mapPageBytes);
}

void clearLeakMapAndMapAccessibleObjects() {
  clearHeapMap();
  newSpaceEntitiesDo([](Oop object) { heapMapAtWordPut(bits(object), true); });
  oldSpaceEntitiesDo([](Oop object) {
    if (isEnumerableObject(object)) heapMapAtWordPut(bits(object), true);
  });
  addKezMethodsToHeapMap();
}

void runLeakCheckerFor(std::uint32_t bit) {
  if ((checkForLeaks & bit) == 0) return;
  // Display words 0-7 flash for a full collection, 8-15 for every other walk.
  constexpr std::uint32_t flashedWords = 8;
  const std::uint32_t firstFlashed = bit == LeakCheck::fullGC ? 0 : flashedWords;
  reverseDisplayFromto(firstFlashed, firstFlashed + flashedWords - 1);
  clearLeakMapAndMapAccessibleObjects();
  if (verifyHeap() != 0) jxPrintf("the heap is damaged (leak check %u)\n", bit);
  if (!checkIntegrityOfObjectReferencesInCode(bit == LeakCheck::fullGC))
    jxPrintf("machine code refers to invalid objects (leak check %u)\n", bit);
}

bool addressCouldBeObj(Address address) {
  if ((address & 7) != 0) return false;
  if (address >= oldSpaceStart && address < endOfMemory) return inSegment(address);
  if (address >= eden.start && address < freeStart) return true;
  if (address >= pastSpace.start && address < pastSpaceStart) return true;
  return scavengeInProgress && address >= futureSpace.start && address < futureSurvivorStart;
}

bool addressCouldBeOop(std::uint32_t word) { return (word & tagMask) != 0 || addressCouldBeObj(word); }

bool addressCouldBeClassObj(Address address) {
  if (!addressCouldBeObj(address)) return false;
  const Oop object{address};
  if (formatOf(object) > ObjectFormat::Ephemeron || numSlotsOf(object) <= 2) return false;
  for (std::uint32_t i = 0; i < 2; ++i) {
    Oop slot = fetchPointerofObject(i, object);
    if (isImmediate(slot) || !addressCouldBeObj(bits(slot))) return false;
    if (isOopForwarded(slot)) {
      slot = fetchPointerofObject(0, slot);
      if (isImmediate(slot) || !addressCouldBeObj(bits(slot))) return false;
    }
    if (!isPointers(slot)) return false;
  }
  return isIntegerObject(fetchPointerofObject(2, object));
}

const char* whereIs(Address address) {
  if (const char* inCodeZone = whereIsMaybeCodeThing(address)) return inCodeZone;
  if (address >= newSpaceStart && address < newSpaceLimit) {
    if (address >= eden.start && address < freeStart) return " is in eden";
    if (address >= futureSpace.start && address < futureSurvivorStart) return " is in future space";
    if (address >= pastSpace.start && address < pastSpaceStart) return " is in past space";
    return " is in new space";
  }
  if (address >= oldSpaceStart && address < endOfMemory)
    return inSegment(address) ? " is in old space" : " is between old space segments";
  if (stackBasePlus1 != 0 && address >= stackBasePlus1 - 1 && address < addressOf(pages))
    return " is in the stack zone";
  return " is no where obvious";
}

Oop objectBefore(Address address) {
  Oop last = noObject;
  if (address < newSpaceLimit) {
    for (const auto& [start, limit] :
         {SpaceBounds{pastSpace.start, pastSpaceStart}, SpaceBounds{eden.start, freeStart}})
      for (Address p = start; p < limit && p < address;) {
        const Oop object = objectStartingAt(p);
        if (bits(object) < address) last = object;
        p = addressAfter(object);
      }
    return last;
  }
  for (Oop object = nilObject(); bits(object) < endOfMemory && bits(object) < address;
       object = objectAfterlimit(object, endOfMemory))
    last = object;
  return last;
}

namespace {

// The first fault of an object's header, or null.
const char* headerFault(Oop oop) {
  if (!addressCouldBeObj(bits(oop))) return " is not a valid address";
  if (std::uint64_t{addressAfter(oop)} > (isYoungObject(oop) ? newSpaceLimit : endOfMemory + 16))
    return " size would make it extend beyond the end of memory";
  if (classIndexOf(oop) <= ClassIndex::LastUnenumerable) return " is a free chunk, or bridge, not an object";
  if (hasOverflowHeader(oop) &&
      (*pointerAt<std::uint32_t>(bits(oop) - 4) >> numSlotsHalfShift) != numSlotsMask)
    return " header has overflow header word, but overflow word does not have a saturated numSlots field";
  const std::uint32_t format = bits(formatOf(oop));
  if (!isKnownFormat(format)) return " has an unknown format type";
  if ((format == bits(ObjectFormat::Forwarder)) != (classIndexOf(oop) == ClassIndex::Forwarder))
    return " has mis-matched format/classIndex fields; only one of them is the isForwarded value";
  const ObjectHeader& header = headerOf(oop);
  if ((header.classWord & (1u << 31 | 1u << 22)) != 0 || (header.sizeWord & 1u << 22) != 0)
    return " has some unused header bits set; should be zero";
  if (isYoungObject(oop) && (header.classWord & (rememberedBit | pinnedBit)) != 0)
    return " has some header bits unused in young objects set; should be zero";
  return nullptr;
}

constexpr const char* unusedBitsFault = " has some unused header bits set; should be zero";

[[noreturn]] void classHeaderIsBad(const char* fault) {
  static char message[128];
  if (std::strcmp(fault, unusedBitsFault) == 0) error("some unused header bits are set; should be zero");
  std::snprintf(message, sizeof message, "oop%s", fault);
  error(message);
}

bool report(Oop oop, const char* message) {
  jxPrintf("obj 0x%08x%s\n", bits(oop), message);
  return false;
}

bool isMemberOfRememberedSet(Oop object) {
  for (std::uint32_t i = 0; i < rememberedSetSize; ++i)
    if (rememberedSet[i] == object) return true;
  return false;
}

// A machine-code method that serves this compiled method.
bool isKnownMachineCodeOf(Address address, Oop aMethod) {
  return isKezCodeAddress(address) && address + sizeof(KezMethod) <= kezCodeZoneLimit &&
         pointerAt<KezMethod>(address)->methodObject == aMethod;
}

}  // namespace

bool checkOkayOop(Oop oop) {
  if (isImmediate(oop)) return true;
  const char* fault = headerFault(oop);
  if (fault == nullptr) return true;
  jxPrintf("oop 0x%08x%s", bits(oop), fault);
  return false;
}

bool checkOopHasOkayClass(Oop object) {
  if (!checkOkayOop(object)) return false;
  // Hidden objects have no class.
  if (classIndexOf(object) <= ClassIndex::ItsOwnClass || isOopForwarded(object)) return true;
  const Oop aClass = fetchClassOfNonImm(object);
  if (isImmediate(aClass)) return report(object, " an immediate is not a valid class or behavior");
  if (const char* fault = headerFault(aClass)) classHeaderIsBad(fault);
  if (formatOf(aClass) > ObjectFormat::Ephemeron || numSlotsOf(aClass) <= 2 ||
      !isIntegerObject(fetchPointerofObject(ClassSlot::format, aClass)))
    return report(object, " a class (behavior) must be a pointers object of size >= 3");
  // Formats compare without their counts of unused units.
  if (familyOf(formatOf(object)) != instanceFormatOf(aClass))
    return report(object, " and its class (behavior) formats differ");
  return true;
}

bool checkOkayFields(Oop oop) {
  if (oop == noObject || isImmediate(oop)) return true;
  if (!checkOkayOop(oop) || !checkOopHasOkayClass(oop)) return false;
  if (formatOf(oop) > ObjectFormat::Ephemeron && !isCompiledMethod(oop)) return true;
  if (isCompiledMethod(oop)) {
    const Oop header = fetchPointerofObject(0, oop);
    if (!isIntegerObject(header) && !isKnownMachineCodeOf(bits(header), oop)) {
      jxPrintf("method 0x%08x has an invalid kez method reference", bits(oop));
      return false;
    }
  }
  bool okay = true;
  bool refersToYoung = false;
  forEachPointerSlot(oop, [&](Oop& slot) {
    if (!okay || isImmediate(slot)) return;
    okay = checkOkayOop(slot) && checkOopHasOkayClass(slot);
    refersToYoung |= isReallyYoung(slot);
  });
  if (!okay) return false;
  if (refersToYoung && bits(oop) >= newSpaceLimit) {
    if (!isRemembered(oop)) {
      jxPrintf("remembered bit is not set in 0x%08x\n", bits(oop));
      return false;
    }
    if (!isMemberOfRememberedSet(oop)) {
      jxPrintf("0x%08x has remembered bit set but is not in remembered set\n", bits(oop));
      return false;
    }
  }
  return true;
}

bool checkAllAccessibleObjectsOkay() {
  bool okay = true;
  allObjectsDo([&](Oop object) {
    if (okay) okay = checkOkayFields(object);
  });
  return okay;
}

}  // namespace jexlet
