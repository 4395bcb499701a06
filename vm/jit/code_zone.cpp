#include "vm/jit/code_zone.h"

#include <algorithm>
#include <cstring>

#include "vm/debug/debug_output.h"
#include "vm/host.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

Address& youngReferrerCell(Address cell) {
  return *reinterpret_cast<Address*>(static_cast<std::uintptr_t>(cell));
}

std::int32_t pendingDelta(const KezMethod* km) { return static_cast<std::int32_t>(km->objectHeader[0]); }

void setPendingDelta(KezMethod* km, std::int32_t delta) {
  km->objectHeader[0] = static_cast<std::uint32_t>(delta);
  km->objectHeader[1] = delta < 0 ? 0xFFFFFFFFu : 0;
}

void restoreObjectHeader(KezMethod* km) {
  km->objectHeader[0] = nullHeaderForMachineCodeMethod[0];
  km->objectHeader[1] = nullHeaderForMachineCodeMethod[1];
}

void addToWordEndingAt(Address end, std::int32_t delta) {
  void* word = reinterpret_cast<void*>(static_cast<std::uintptr_t>(end - 4));
  std::uint32_t value;
  std::memcpy(&value, word, 4);
  value += static_cast<std::uint32_t>(delta);
  std::memcpy(word, &value, 4);
}

// Frees entries with the lowest usage counts until a quarter of the zone is available.
void freeOlderMethodsForCompaction() {
  const std::uint32_t target = (limitAddress - baseAddress) / 4;
  std::uint32_t available = limitAddress - mzFreeStart + methodBytesFreedSinceLastCompaction;
  for (std::uint32_t threshold = 0; threshold <= 6 && available < target; ++threshold) {
    for (Address entry = baseAddress; entry < mzFreeStart && available < target; entry = entryAfter(entry)) {
      KezMethod* km = kezMethodAt(entry);
      if (!isFree(*km) && usageCountOf(*km) <= threshold) {
        freeMethod(km);
        available += km->entrySize;
      }
    }
  }
}

// A closed PIC whose case jumps into freed code goes too.
void freeClosedPICsReachingFreedCode() {
  forEachKezEntry([](KezMethod* pic) {
    if (kindOf(*pic) != KezMethodKind::ClosedPIC) return;
    const Address start = addressOfKezMethod(pic);
    for (std::uint32_t i = 0; i < numCasesOf(*pic); ++i) {
      const Address target = closedPICCaseTarget(pic, i);
      if (target >= start && target < start + pic->entrySize) continue;
      if (isFree(*kezMethodAt(target - kmNoCheckEntryOffset))) {
        setKind(*pic, KezMethodKind::Free);
        return;
      }
    }
  });
}

void planCompaction() {
  std::int32_t delta = 0;
  forEachKezEntry([&delta](KezMethod* km) {
    if (isFree(*km)) {
      delta -= km->entrySize;
    } else {
      setPendingDelta(km, delta);
    }
  });
}

// Sends of a method or open PIC, once the entries' deltas are known.
void relocateSendSite(Address returnAddress, std::int32_t ownDelta) {
  const Address target = sendTargetAt(returnAddress);
  if (target <= methodZoneBase) {
    relocateCallBeforeReturnPCby(returnAddress, -ownDelta);
    return;
  }
  bool checked = false;
  KezMethod* callee = entryForSendTarget(target, checked);
  if (kindOf(*callee) == KezMethodKind::Method) {
    const std::int32_t calleeDelta = pendingDelta(callee);
    if (calleeDelta != ownDelta) relocateCallBeforeReturnPCby(returnAddress, calleeDelta - ownDelta);
    return;
  }
  const std::uint32_t index = std::min<std::uint32_t>(callee->numArgs, 3);
  const Address routine = checked ? sendTrampolines[index] : superSendTrampolines[index];
  rewriteInlineCacheAttagtarget(returnAddress, bits(callee->selector), routine);
  relocateCallBeforeReturnPCby(returnAddress, -ownDelta);
}

void relocateMethodOrOpenPIC(KezMethod* km) {
  const std::int32_t delta = pendingDelta(km);
  const Address start = addressOfKezMethod(km);
  if (delta != 0) relocateCallBeforeReturnPCby(start + missOffset, -delta);
  forEachMapPoint(km, kmNoCheckEntryOffset, [delta](std::uint32_t type, Address point) {
    switch (type) {
      case annotation::absolutePC:
        if (delta != 0) addToWordEndingAt(point, delta);
        break;
      case annotation::runtimeCall:
        if (delta != 0) relocateCallBeforeReturnPCby(point, -delta);
        break;
      case annotation::sendCall: relocateSendSite(point, delta); break;
      default: break;
    }
    return false;
  });
}

void relocateClosedPIC(KezMethod* pic) {
  const std::int32_t delta = pendingDelta(pic);
  const Address start = addressOfKezMethod(pic);
  if (delta != 0) relocateCallBeforeReturnPCby(start + missOffset, -delta);
  for (std::uint32_t i = 0; i < numCasesOf(*pic); ++i) {
    const Address target = closedPICCaseTarget(pic, i);
    // A jump within the PIC moves with it.
    if (target >= start && target < start + pic->entrySize) continue;
    const std::int32_t targetDelta = pendingDelta(kezMethodAt(target - kmNoCheckEntryOffset));
    if (targetDelta != delta) relocateCallBeforeReturnPCby(closedPICCaseJumpEnd(pic, i), targetDelta - delta);
  }
  if (delta != 0) {
    const Address lastJumpEnd = closedPICCaseJumpEnd(pic, numCasesOf(*pic) - 1);
    addToWordEndingAt(lastJumpEnd + 5, delta);
    relocateCallBeforeReturnPCby(lastJumpEnd + cPICEndSize, -delta);
  }
}

void relocateEntries() {
  forEachKezEntry([](KezMethod* km) {
    switch (kindOf(*km)) {
      case KezMethodKind::Method:
      case KezMethodKind::OpenPIC: relocateMethodOrOpenPIC(km); break;
      case KezMethodKind::ClosedPIC: relocateClosedPIC(km); break;
      default: break;
    }
  });
}

// Keeps, in order and packed against the limit, the cells that satisfy keep, rewritten by map.
template <typename Keep, typename Map>
void rewriteYoungReferrers(Keep keep, Map map) {
  Address destination = limitAddress;
  for (Address cell = limitAddress - 4; cell >= youngReferrers && cell < limitAddress; cell -= 4) {
    KezMethod* km = kezMethodAt(youngReferrerCell(cell));
    if (!keep(km)) continue;
    destination -= 4;
    youngReferrerCell(destination) = map(km);
  }
  youngReferrers = destination;
}

void relocateYoungReferrers() {
  rewriteYoungReferrers([](KezMethod* km) { return !isFree(*km) && refersToYoung(*km); },
                        [](KezMethod* km) { return addressOfKezMethod(km) + pendingDelta(km); });
}

void halveAndRestore(KezMethod* km) {
  restoreObjectHeader(km);
  setUsageCount(*km, usageCountOf(*km) / 2);
  ++methodCount;
  if (kindOf(*km) == KezMethodKind::OpenPIC) {
    km->methodObject = Oop{openPICList};
    openPICList = addressOfKezMethod(km);
  }
}

void slideEntries() {
  openPICList = 0;
  methodCount = 0;
  Address entry = baseAddress;
  while (entry < mzFreeStart && !isFree(*kezMethodAt(entry))) {
    halveAndRestore(kezMethodAt(entry));
    entry = entryAfter(entry);
  }
  if (entry >= mzFreeStart) {
    warning("halt: no free methods; cannot compact.");
    return;
  }
  Address destination = entry;
  for (; entry < mzFreeStart;) {
    KezMethod* km = kezMethodAt(entry);
    const Address next = entryAfter(entry);
    if (!isFree(*km)) {
      const std::uint32_t size = km->entrySize;
      std::memmove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(destination)), km, size);
      KezMethod* moved = kezMethodAt(destination);
      halveAndRestore(moved);
      if (kindOf(*moved) == KezMethodKind::Method && isNonImmediate(moved->methodObject) &&
          bits(rawHeaderOf(moved->methodObject)) == entry) {
        rawHeaderOfput(moved->methodObject, Oop{destination});
      }
      destination = (destination + size + 7) & ~7u;
    }
    entry = next;
  }
  mzFreeStart = destination;
}

}  // namespace

void initializeCodeZoneFromupTo(Address start, Address limit) {
  kezCodeZoneStart = start;
  kezCodeZoneLimit = limit;
  jxMakeMemoryExecutableFromTo(start, limit);
  codeBase = methodZoneBase = start;
  minValidCallAddress =
      std::min({codeBase, static_cast<Address>(reinterpret_cast<std::uintptr_t>(&interpret)),
                static_cast<Address>(reinterpret_cast<std::uintptr_t>(&primitiveFail))});
  generateRunTimeRoutines();
  baseAddress = mzFreeStart = methodZoneBase;
  limitAddress = youngReferrers = limit;
  openPICList = 0;
  methodBytesFreedSinceLastCompaction = 0;
  methodCount = 0;
  computeEntryOffsets();
  generateClosedPICPrototype();
  generateOpenPICPrototype();
}

Address allocate(std::uint32_t n) {
  const std::uint32_t size = (n + 7) & ~7u;
  const std::uint64_t end = std::uint64_t{mzFreeStart} + size;
  if (end >= std::uint64_t{limitAddress} - 4ull * methodCount) return 0;
  const Address entry = mzFreeStart;
  mzFreeStart += size;
  ++methodCount;
  return entry;
}

void freeMethod(KezMethod* km) {
  if (kindOf(*km) == KezMethodKind::Method && isNonImmediate(km->methodObject) &&
      bits(rawHeaderOf(km->methodObject)) == addressOfKezMethod(km)) {
    rawHeaderOfput(km->methodObject, km->methodHeader);
  }
  if (kindOf(*km) == KezMethodKind::OpenPIC) {
    const Address self = addressOfKezMethod(km);
    if (openPICList == self) {
      openPICList = bits(km->methodObject);
    } else {
      for (Address each = openPICList; each != 0; each = bits(kezMethodAt(each)->methodObject)) {
        if (bits(kezMethodAt(each)->methodObject) == self) {
          kezMethodAt(each)->methodObject = km->methodObject;
          break;
        }
      }
    }
  }
  km->kindAndFlags =
      static_cast<std::uint8_t>((km->kindAndFlags & (kez_flags::hasMNUCase | kez_flags::usageCountMask)) |
                                static_cast<std::uint8_t>(KezMethodKind::Free));
  methodBytesFreedSinceLastCompaction += km->entrySize;
}

void addToYoungReferrers(KezMethod* km) {
  if (limitAddress - 4 * methodCount < mzFreeStart) error("no room on youngReferrers list");
  youngReferrers -= 4;
  youngReferrerCell(youngReferrers) = addressOfKezMethod(km);
}

void ensureInYoungReferrers(KezMethod* km) {
  if (refersToYoung(*km)) return;
  setRefersToYoung(*km, true);
  addToYoungReferrers(km);
}

void pruneYoungReferrers() {
  rewriteYoungReferrers([](KezMethod* km) { return refersToYoung(*km); },
                        [](KezMethod* km) { return addressOfKezMethod(km); });
}

void compactKezCompiledCode() {
  markActiveMethodsAndReferents();
  freeOlderMethodsForCompaction();
  freeClosedPICsReachingFreedCode();
  planCompaction();
  updateStackZoneReferencesToCompiledCodePreCompaction();
  relocateEntries();
  relocateYoungReferrers();
  slideEntries();
  methodBytesFreedSinceLastCompaction = 0;
}

void voidKezCompiledCode() {
  if (methodZoneBase == 0) return;
  forEachKezEntry([](KezMethod* km) {
    if (kindOf(*km) == KezMethodKind::Method) freeMethod(km);
  });
  mzFreeStart = baseAddress;
  youngReferrers = limitAddress;
  openPICList = 0;
  methodBytesFreedSinceLastCompaction = 0;
  methodCount = 0;
  std::fill(std::begin(externalPrimCallOffsets), std::end(externalPrimCallOffsets), 0u);
  std::fill(std::begin(externalPrimJumpOffsets), std::end(externalPrimJumpOffsets), 0u);
}

void setSelectorOfto(KezMethod* km, Oop selector) {
  if (isBreakSelector(selector)) compilationBreakpointFor(selector);
  km->selector = selector;
  if (isYoung(selector)) ensureInYoungReferrers(km);
}

KezMethod* methodFor(Address address) {
  Address entry = baseAddress;
  while (entry <= address && entry < mzFreeStart) {
    const Address next = entryAfter(entry);
    if (next == entry) return nullptr;
    if (address < next) return kezMethodAt(entry);
    entry = next;
  }
  return nullptr;
}

std::uint32_t numMethodsOfType(KezMethodKind kind) {
  std::uint32_t count = 0;
  forEachKezEntry([&count, kind](KezMethod* km) { count += kindOf(*km) == kind ? 1 : 0; });
  return count;
}

}  // namespace jexlet
