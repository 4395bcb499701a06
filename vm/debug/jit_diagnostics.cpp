/*
 * Walks the code zone entry by entry to print it, to hand its layout to the image as an array, and
 * to check the object references held in headers, maps and closed PIC cases.
 * checkIntegrityOfObjectReferencesInCode runs checkEntry on the entries in use, and checkEntry
 * goes on to their map points; object words are judged by the heap map, so that map must be filled
 * before a check starts. A bad reference is printed and the check carries on, so one run can
 * report several. The printers share printKezMethod, which writes one line from an entry's header.
 */
#include "vm/debug/jit_diagnostics.h"

#include <cstring>

#include "vm/debug/debug_output.h"
#include "vm/debug/heap_checkers.h"
#include "vm/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"
#include "vm/primitives/conversions.h"

namespace jexlet {

namespace {

// The list runs from youngReferrers up to limitAddress in 4-byte cells, so it is empty when the
// two are equal. It is read to the end, without stopping at a match, so that checkEntry can tell a
// missing entry from a repeated one.
std::uint32_t youngReferrerCount(const KezMethod* km) {
  std::uint32_t count = 0;
  for (Address cell = youngReferrers; cell < limitAddress; cell += 4) {
    if (*reinterpret_cast<const Address*>(static_cast<std::uintptr_t>(cell)) == addressOfKezMethod(km))
      ++count;
  }
  return count;
}

bool checkMapReferences(KezMethod* km) {
  bool ok = true;
  // The &= evaluates its right side even when ok is already false, so one leak does not keep later
  // points from being checked and printed.
  forEachMapPoint(km, kmNoCheckEntryOffset, [&ok, km](std::uint32_t type, Address point) {
    ok &= !checkIfValidOopRefpckezMethod(type, point, km);
    return false;
  });
  return ok;
}

bool checkEntry(KezMethod* km, bool afterFullGC) {
  bool ok = true;
  const Address address = addressOfKezMethod(km);
  // A marked entry must stand in the list exactly once: a count of 0 and a count of 2 both fail,
  // each with its own message.
  if (refersToYoung(*km)) {
    const std::uint32_t count = youngReferrerCount(km);
    if (count == 0) jxPrintf("young referrer KM 0x%x is not in youngReferrers\n", address);
    if (count > 1) jxPrintf("young referrer KM 0x%x is in youngReferrers %u times!\n", address, count);
    ok &= count == 1;
  }
  if (!checkValidOopReference(bits(km->selector))) {
    jxPrintf("object leak in KM 0x%x selector\n", address);
    ok = false;
  }
  switch (kindOf(*km)) {
    case KezMethodKind::Method:
      // A method's methodObject must be a heap object, while the selector above may also be an
      // immediate. isOopCompiledMethod is asked only once the heap map has accepted the word.
      if (!checkValidObjectReference(bits(km->methodObject))) {
        jxPrintf("object leak in KM 0x%x methodObject\n", address);
        ok = false;
      } else if (!isOopCompiledMethod(km->methodObject)) {
        jxPrintf("non-method in KM 0x%x methodObject\n", address);
        ok = false;
      }
      ok &= checkMapReferences(km);
      // The converse of the list test above: an unmarked entry must hold no young method or
      // selector. Only these two header fields are looked at, and after a full collection the test
      // is left out.
      if (!afterFullGC && !refersToYoung(*km) && (isYoung(km->methodObject) || isYoung(km->selector))) {
        jxPrintf("KM 0x%x refers to young but not marked as such\n", address);
        ok = false;
      }
      break;
    case KezMethodKind::ClosedPIC:
      // Operands that could not be objects are passed over. As an example of the address printed,
      // if the jump of case 0 ends at 0x1020, its operand's word starts at 0x1017; for a later
      // case whose jump ends there it starts at 0x1016.
      for (std::uint32_t i = 0; i < numCasesOf(*km); ++i) {
        const Oop operand = closedPICCaseOperand(km, i);
        if (couldBeObject(bits(operand)) && !checkValidOopReference(bits(operand))) {
          // The operand's word ends before the case's jump (E9 rel32 for case 0, 0F 84 rel32 after).
          const Address operandAddress = closedPICCaseJumpEnd(km, i) - (i == 0 ? 5 : 6) - 4;
          jxPrintf("object leak in CPIC 0x%x @ 0x%x\n", address, operandAddress);
          ok = false;
        }
      }
      break;
    // Here methodObject is not checked as an object, because in an open PIC it holds the address
    // of the next one in the list that printOpenPICList follows.
    case KezMethodKind::OpenPIC: ok &= checkMapReferences(km); break;
    default: break;
  }
  return ok;
}

}  // namespace

bool checkValidObjectReference(std::uint32_t word) {
  return isNonImmediate(Oop{word}) && heapMapAtWord(word);
}

bool checkValidOopReference(std::uint32_t word) { return isImmediate(Oop{word}) || heapMapAtWord(word); }

bool checkMaybeObjRefAt(Address address) {
  const std::uint32_t word = literalBeforeFollowingAddress(address);
  return word == 0 || !couldBeObject(word) || checkValidObjectReference(word);
}

bool checkIfValidOopRefpckezMethod(std::uint32_t annotationType, Address pc, KezMethod* km) {
  if (annotationType == annotation::objectRef) {
    // The sense turns round here: checkMaybeObjRefAt answers true for a good literal, this
    // function true for a leak, and checkMapReferences negates it again.
    if (checkMaybeObjRefAt(pc)) return false;
    jxPrintf("object ref leak in KM 0x%x @ 0x%x\n", addressOfKezMethod(km), pc);
    return true;
  }
  if (annotationType != annotation::sendCall) return false;
  const std::uint32_t tag = bits(inlineCacheTagAt(pc));
  const Address target = sendTargetAt(pc);
  bool checked = false;
  // A target at or below methodZoneBase is not looked up as an entry, so callee stays null and the
  // tag is judged as a selector.
  const KezMethod* callee = target > methodZoneBase ? entryForSendTarget(target, checked) : nullptr;
  // A site linked to a method or closed PIC holds a class tag; every other site a selector.
  if (callee != nullptr && checked && kindOf(*callee) != KezMethodKind::OpenPIC) {
    // Tags up to tagMask pass without a look at the class table; a larger one must name a class
    // there.
    if (tag <= tagMask || classAtIndex(tag) != noObject) return false;
    jxPrintf("cache tag leak in KM 0x%x @ 0x%x\n", addressOfKezMethod(km), pc);
    return true;
  }
  if (checkValidOopReference(tag)) return false;
  jxPrintf("selector leak in KM 0x%x @ 0x%x\n", addressOfKezMethod(km), pc);
  return true;
}

const char* whereIsMaybeCodeThing(Address address) {
  // The bounds rise from codeBase through methodZoneBase, mzFreeStart and youngReferrers to
  // limitAddress, and each test relies on those before it. The upper bounds are exclusive, so
  // mzFreeStart itself is already reported as code zone and limitAddress as outside.
  if (address < codeBase || address >= limitAddress) return nullptr;
  if (address < methodZoneBase) return " is in generated runtime";
  if (address < mzFreeStart) return " is in generated methods";
  if (address < youngReferrers) return " is in code zone";
  return " is in young referrers";
}

// Allocation never collects, so the objects made here stay where they are.
Oop kezCodeConstituents() {
  // The array is sized before it is filled, so this count must skip the same entries as the second
  // walk below. With 10 routines and 4 live entries it gets 2 * (10 + 3 + 4) = 34 slots, the 3
  // being the KezCode, KCFree and KCEnd pairs.
  std::uint32_t live = 0;
  forEachKezEntry([&live](KezMethod* km) { live += isFree(*km) ? 0 : 1; });
  const std::uint32_t routines = trampolineTableIndex / 2;
  const Oop array = instantiateClassindexableSize(classArray(), 2 * (routines + 3 + live));
  if (array == noObject) return noObject;
  std::uint32_t index = 0;
  bool failed = false;
  // Once an allocation has failed nothing more is stored and failed stays set, so the caller gets
  // noObject and not a half-filled array.
  auto addPair = [&](Oop name, Address address) {
    const Oop number = positive32BitIntegerFor(address);
    if (name == noObject || number == noObject) failed = true;
    if (failed) return;
    storePointerofObjectwithValue(index++, array, name);
    storePointerofObjectwithValue(index++, array, number);
  };
  auto string = [](const char* text) {
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    const Oop result = instantiateClassindexableSize(classString(), length);
    if (result != noObject) std::memcpy(firstFixedField<char>(result), text, length);
    return result;
  };
  addPair(string("KezCode"), codeBase);
  for (std::uint32_t i = 0; i < routines; ++i)
    addPair(string(trampolineAddresses[i].name), trampolineAddresses[i].address);
  forEachKezEntry([&](KezMethod* km) {
    if (!isFree(*km)) {
      addPair(kindOf(*km) == KezMethodKind::Method ? km->methodObject : km->selector, addressOfKezMethod(km));
    }
  });
  addPair(string("KCFree"), mzFreeStart);
  addPair(string("KCEnd"), limitAddress);
  if (failed) return noObject;
  // An array that was made in old space may now hold young strings and numbers, and an old object
  // that refers to young ones has to be remembered.
  beRootIfOld(array);
  return array;
}

void printTrampolineTable() {
  for (std::uint32_t i = 0; i < trampolineTableIndex / 2; ++i) {
    printHex(trampolineAddresses[i].address);
    jxPrintf(": %s\n", trampolineAddresses[i].name);
  }
}

void printKezMethod(Address entry) {
  const KezMethod* km = kezMethodAt(entry);
  printHex(entry);
  jxPrintf(" <-> ");
  printHex(entry + km->entrySize);
  switch (kindOf(*km)) {
    case KezMethodKind::Method: {
      jxPrintf(": method: ");
      printHex(bits(km->methodObject));
      const std::uint32_t primitive = primitiveIndexOfMethodheader(km->methodObject, km->methodHeader);
      if (primitive != 0) jxPrintf(" prim %u", primitive);
      break;
    }
    case KezMethodKind::Block: {
      // A block header knows its method only by distance: a header at 0x1040 with a homeOffset of
      // 0x40 belongs to the entry at 0x1000.
      const auto* block = reinterpret_cast<const KezBlockHeader*>(static_cast<std::uintptr_t>(entry));
      jxPrintf(": block home: ");
      printHex(bits(kezMethodAt(entry - block->homeOffset)->methodObject));
      break;
    }
    case KezMethodKind::ClosedPIC: jxPrintf(": Closed PIC N: %u", numCasesOf(*km)); break;
    case KezMethodKind::OpenPIC: jxPrintf(": Open PIC "); break;
    default: break;
  }
  jxPrintf(" selector: ");
  printHex(bits(km->selector));
  if (km->selector == nilObject()) {
    jxPrintf(" (nil)");
  } else if (isBytes(km->selector)) {
    jxPrintf(" %.*s", static_cast<int>(numBytesOf(km->selector)), firstFixedField<char>(km->selector));
  }
  jxPrintf("\n");
}

void printKezMethodFor(Address address) {
  if (const KezMethod* km = methodFor(address)) {
    printKezMethod(addressOfKezMethod(km));
  } else {
    jxPrintf("not a method\n");
  }
}

void printKezMethods() {
  forEachKezEntry([](KezMethod* km) { printKezMethod(addressOfKezMethod(km)); });
}

void printKezMethodsOfType(std::uint32_t kind) {
  forEachKezEntry([kind](KezMethod* km) {
    if (static_cast<std::uint32_t>(kindOf(*km)) == kind) printKezMethod(addressOfKezMethod(km));
  });
}

void printKezMethodsWithMethod(std::uint32_t method) {
  forEachKezEntry([method](KezMethod* km) {
    if (!isFree(*km) && bits(km->methodObject) == method) printKezMethod(addressOfKezMethod(km));
  });
}

void printKezMethodsWithPrimitive(std::uint32_t primitiveIndex) {
  forEachKezEntry([primitiveIndex](KezMethod* km) {
    if (!isFree(*km) && kindOf(*km) == KezMethodKind::Method &&
        primitiveIndexOfMethodheader(km->methodObject, km->methodHeader) == primitiveIndex)
      printKezMethod(addressOfKezMethod(km));
  });
}

Oop setBreakMethod(Oop aMethod) {
  breakMethod = aMethod;
  return aMethod;
}

// Answers the flag bit itself and not 1: traceFlags of 9 gives 8.
std::uint32_t recordPrimTraceFunc() { return traceFlags & 8; }

void checkAssertsEnabledInKezit() {}

void printKezMethodsWithSelector(std::uint32_t selector) {
  forEachKezEntry([selector](KezMethod* km) {
    if (!isFree(*km) && bits(km->selector) == selector) printKezMethod(addressOfKezMethod(km));
  });
}

void printKezYoungReferrers() {
  for (Address cell = youngReferrers; cell < limitAddress; cell += 4) {
    const Address entry = *reinterpret_cast<const Address*>(static_cast<std::uintptr_t>(cell));
    const KezMethod* km = kezMethodAt(entry);
    // A star marks a listed entry that is not flagged as referring to young, an exclamation mark
    // one that is flagged but free. The flag is tested first, so a free entry without it shows a
    // star.
    jxPrintf("%c", !refersToYoung(*km) ? '*' : isFree(*km) ? '!' : ' ');
    printKezMethod(entry);
  }
}

void printOpenPICList() {
  // Open PICs are chained through methodObject, which holds the next entry's address as a plain
  // word; 0 ends the chain.
  for (Address each = openPICList; each != 0; each = bits(kezMethodAt(each)->methodObject))
    printKezMethod(each);
}

std::uint32_t kezMethodDoesntLookKosher(const KezMethod* km) {
  // The first test that fails decides the code. The size is judged before the kind, so a free
  // entry with a bad size answers 1 and not 2.
  if (km->entrySize % 4 != 0 || km->entrySize < sizeof(KezMethod)) return 1;
  switch (kindOf(*km)) {
    case KezMethodKind::Free: return 2;
    case KezMethodKind::Method:
      if (!isIntegerObject(km->methodHeader)) return 11;
      if (!couldBeObject(bits(km->methodObject))) return 12;
      // An offset of 0 is accepted; any other must not fall before the no-check entry point.
      if (stackCheckOffsetOf(*km) != 0 && stackCheckOffsetOf(*km) < kmNoCheckEntryOffset) return 13;
      return 0;
    case KezMethodKind::ClosedPIC:
      if (km->entrySize != closedPICSize) return 31;
      if (numCasesOf(*km) == 0 || numCasesOf(*km) > numPICCases) return 32;
      if (km->methodHeader != Oop{0}) return 33;
      if (km->methodObject != Oop{0}) return 34;
      return 0;
    case KezMethodKind::OpenPIC: {
      if (km->entrySize != openPICSize) return 21;
      if (km->methodHeader != Oop{0}) return 22;
      // The tests of the link run in order, so the header at next is read only after next is known
      // to be aligned and to leave room for a whole open PIC below mzFreeStart. Using this entry's
      // own size for that bound works because it was just found equal to openPICSize.
      const Address next = bits(km->methodObject);
      // The link is only judged while the header's second word has its top bit clear.
      if (static_cast<std::int32_t>(km->objectHeader[1]) >= 0 && next != 0 &&
          (next < methodZoneBase || next > mzFreeStart - km->entrySize || next % 4 != 0 ||
           kindOf(*kezMethodAt(next)) != KezMethodKind::OpenPIC)) {
        return 23;
      }
      if (numCasesOf(*km) != 0) return 24;
      return 0;
    }
    default: return 9;
  }
}

bool checkIntegrityOfObjectReferencesInCode(bool afterFullGC) {
  bool ok = true;
  forEachKezEntry([&ok, afterFullGC](KezMethod* km) {
    if (!isFree(*km)) ok &= checkEntry(km, afterFullGC);
  });
  return ok;
}

void addKezMethodsToHeapMap() {
  forEachKezEntry([](KezMethod* km) {
    if (kindOf(*km) == KezMethodKind::Method) heapMapAtWordPut(addressOfKezMethod(km), true);
  });
}

}  // namespace jexlet
