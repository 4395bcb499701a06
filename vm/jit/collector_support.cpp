// The JIT's side of the collectors. Machine code refers to objects in its headers (selector and
// method), in 32-bit literals its map marks, in the selector tags of unlinked, super and open-PIC
// send sites, in the operands of closed-PIC cases and in a few words of the run-time routines. After
// a scavenge only the entries on the young-referrers list can refer to moved objects; after a full
// collection or a become every entry is visited. Class tags of linked sites and PIC cases are class
// indices, not objects, and are left alone.
#include <algorithm>
#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/jit/bytecode_table.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/memory/spaces.h"

namespace jexlet {

namespace {

void writeLiteralEndingAt(Address end, std::uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(end - 4)), &value, 4);
}

// Rewrites the literal ending at end through change when it may be an object; answers whether the
// value is young afterwards.
template <typename Change>
bool updateLiteralEndingAt(Address end, Change change) {
  const std::uint32_t word = literalBeforeFollowingAddress(end);
  if (!couldBeObject(word)) return false;
  const Oop updated = change(Oop{word});
  if (bits(updated) != word) writeLiteralEndingAt(end, bits(updated));
  return isYoung(updated);
}

Oop remap(Oop oop) { return isNonImmediate(oop) ? remapObj(oop) : oop; }
Oop follow(Oop oop) { return isNonImmediate(oop) && isOopForwarded(oop) ? followForwarded(oop) : oop; }

// The site's tag is an object when the site is unlinked, linked to a no-check entry or to an open
// PIC. Answers the end of the tag word, or 0 for a class tag; callee is the linked entry, if any.
Address objectTagOfSite(Address returnAddress, KezMethod*& callee) {
  callee = nullptr;
  const Address target = sendTargetAt(returnAddress);
  if (target <= methodZoneBase) return returnAddress - 5;
  bool checked = false;
  callee = entryForSendTarget(target, checked);
  return !checked || kindOf(*callee) == KezMethodKind::OpenPIC ? returnAddress - 5 : 0;
}

// Every object reference of a method's or open PIC's map; answers whether any is young.
template <typename Change>
bool updateMapReferences(KezMethod* km, Change change) {
  bool young = false;
  forEachMapPoint(km, kmNoCheckEntryOffset, [&](std::uint32_t type, Address point) {
    if (type == annotation::objectRef) {
      young |= updateLiteralEndingAt(point, change);
    } else if (type == annotation::sendCall) {
      KezMethod* callee = nullptr;
      if (const Address tagEnd = objectTagOfSite(point, callee); tagEnd != 0)
        young |= updateLiteralEndingAt(tagEnd, change);
      if (callee != nullptr && isYoung(callee->selector)) young = true;
    }
    return false;
  });
  return young;
}

// The operands of a closed PIC's cases; answers whether any is young.
template <typename Change>
bool updateClosedPICOperands(KezMethod* pic, Change change) {
  bool young = false;
  for (std::uint32_t i = 0; i < numCasesOf(*pic); ++i) {
    const Address end = closedPICCaseJumpEnd(pic, i);
    young |= updateLiteralEndingAt(i == 0 ? end - 5 : end - 6, change);
  }
  return young;
}

void mapObjectReferencesInGeneratedRuntime() {
  for (std::uint32_t i = 0; i < runtimeObjectRefIndex; ++i)
    updateLiteralEndingAt(objectReferencesInRuntime[i], remap);
}

bool isMethodOrOpenPIC(const KezMethod& km) {
  return kindOf(km) == KezMethodKind::Method || kindOf(km) == KezMethodKind::OpenPIC;
}

void mapAfterFullCollection() {
  mapObjectReferencesInGeneratedRuntime();
  forEachKezEntry([](KezMethod* km) {
    if (isFree(*km)) return;
    km->selector = remap(km->selector);
    if (kindOf(*km) == KezMethodKind::ClosedPIC) updateClosedPICOperands(km, remap);
    if (kindOf(*km) == KezMethodKind::Method) km->methodObject = remap(km->methodObject);
    if (isMethodOrOpenPIC(*km)) updateMapReferences(km, remap);
  });
  pruneYoungReferrers();
}

void mapAfterScavenge() {
  for (Address cell = limitAddress - 4; cell >= youngReferrers && cell < limitAddress; cell -= 4) {
    KezMethod* km = kezMethodAt(*reinterpret_cast<Address*>(static_cast<std::uintptr_t>(cell)));
    if (isFree(*km) || !refersToYoung(*km)) continue;
    km->selector = remap(km->selector);
    bool young = isYoung(km->selector);
    if (kindOf(*km) == KezMethodKind::Method) {
      km->methodObject = remap(km->methodObject);
      young |= isYoung(km->methodObject);
    }
    young |= updateMapReferences(km, remap);
    if (!young) setRefersToYoung(*km, false);
  }
  pruneYoungReferrers();
}

bool isEntryRunning(const KezMethod* km) {
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    const StackPage* page = &pages[i];
    if (isFree(page)) continue;
    for (Address fp = page->headFP; fp != 0; fp = frameCallerFP(fp)) {
      if (isMachineCodeFrame(fp) && mframeHomeMethod(fp) == km) return true;
    }
  }
  return false;
}

// The pc after a's code: its final return, the first at or beyond the latest continuation, found as
// the compiler finds it; a quick method's code reads no bytecode. 0 when the bytes up to limit hold
// no such return.
std::uint32_t endOfCodeOf(Oop a, Oop header, std::uint32_t limit) {
  const std::uint32_t start = startPCOfMethodHeader(header);
  if (isQuickPrimitiveIndex(primitiveIndexOfMethodheader(a, header))) return start;
  std::uint32_t latestContinuation = start;
  for (std::uint32_t pc = start; pc < limit;) {
    const BytecodeDescriptor* descriptor = descriptorFor(byteAt(a, static_cast<std::int32_t>(pc)));
    if (descriptor->isUnknown()) return 0;
    const std::uint32_t next = pc + descriptor->numBytes;
    if (descriptor->is(bytecode_flag::isReturn) && pc >= latestContinuation) return next <= limit ? next : 0;
    const std::int32_t span = spanOf(descriptor, static_cast<std::int32_t>(pc), 0, a);
    if (span > 0) latestContinuation = std::max(latestContinuation, next + static_cast<std::uint32_t>(span));
    pc = next;
  }
  return 0;
}

// Whether method b may run the machine code compiled from a: the same shape, literals and bytecodes.
// a is a forwarder by now, so its header comes from the machine code and its length from its slots.
bool methodhasSameCodeAscheckPenultimate(Oop a, Oop headerOfA, Oop b, bool checkPenultimate) {
  const Oop hb = methodHeaderOf(b);
  if (argumentCountOfMethodHeader(headerOfA) != argumentCountOfMethodHeader(hb) ||
      temporaryCountOfMethodHeader(headerOfA) != temporaryCountOfMethodHeader(hb) ||
      literalCountOfMethodHeader(headerOfA) != literalCountOfMethodHeader(hb) ||
      primitiveIndexOfMethodheader(a, headerOfA) != primitiveIndexOfMethodheader(b, hb)) {
    return false;
  }
  const std::uint32_t literals = literalCountOfMethodHeader(headerOfA);
  for (std::uint32_t i = 0; i + 1 < literals; ++i) {
    if (i + 2 == literals && !checkPenultimate) continue;
    if (literalofMethod(i, a) != literalofMethod(i, b)) return false;
  }
  const std::uint32_t start = startPCOfMethodHeader(headerOfA);
  const std::uint32_t end = endOfCodeOf(a, headerOfA, numSlotsOf(a) * wordSize);
  return end != 0 && numBytesOf(b) >= end &&
         std::memcmp(firstFixedField<std::uint8_t>(a) + start, firstFixedField<std::uint8_t>(b) + start,
                     end - start) == 0;
}

// A method whose compiled method became another one.
void followBecomeOfMethod(KezMethod* km) {
  const Oop old = km->methodObject;
  if (!isOopForwarded(old)) return;
  const Oop replacement = followForwarded(old);
  const bool compiled = isOopCompiledMethod(replacement) && methodHasKezCode(replacement);
  if (compiled ||
      !methodhasSameCodeAscheckPenultimate(old, km->methodHeader, replacement, usesPenultimateLiteral(*km))) {
    if (isEntryRunning(km)) {
      error(compiled ? "attempt to become two kezged methods"
                     : "attempt to become kezged method into different method");
    }
    km->methodObject = replacement;
    unlinkSendsToandFreeIf(replacement, false);
    freeMethod(km);
    return;
  }
  km->methodHeader = rawHeaderOf(replacement);
  rawHeaderOfput(replacement, Oop{addressOfKezMethod(km)});
  km->methodObject = replacement;
}

void mapAfterBecome() {
  mapObjectReferencesInGeneratedRuntime();
  bool freedPIC = false;
  forEachKezEntry([&freedPIC](KezMethod* km) {
    if (isFree(*km)) return;
    km->selector = remap(km->selector);
    if (kindOf(*km) == KezMethodKind::ClosedPIC) {
      if (isYoung(km->selector) || updateClosedPICOperands(km, remap)) {
        freeMethod(km);
        freedPIC = true;
      }
      return;
    }
    if (kindOf(*km) == KezMethodKind::Method) {
      followBecomeOfMethod(km);
      if (isFree(*km)) return;
    }
    bool young = updateMapReferences(km, remap) | isYoung(km->selector);
    if (kindOf(*km) == KezMethodKind::Method) young |= isYoung(km->methodObject);
    if (young) {
      ensureInYoungReferrers(km);
    } else {
      setRefersToYoung(*km, false);
    }
  });
  pruneYoungReferrers();
  if (freedPIC) unlinkSendsToFree();
}

// Marks an object found in code, following a forwarder first; answers the object.
Oop markReference(Oop oop) {
  const Oop followed = follow(oop);
  if (isNonImmediate(followed)) markAndTrace(followed);
  return followed;
}

void markAndTraceEntry(KezMethod* km) {
  km->selector = follow(km->selector);
  if (isYoung(km->selector)) ensureInYoungReferrers(km);
  markReference(km->selector);
  if (updateMapReferences(km, markReference)) ensureInYoungReferrers(km);
}

}  // namespace

void mapObjectReferencesInMachineCode(GCMode mode) {
  if (methodZoneBase == 0) return;
  switch (mode) {
    case GCMode::Full: mapAfterFullCollection(); break;
    case GCMode::QuietScavenge:
    case GCMode::Scavenge: mapAfterScavenge(); break;
    case GCMode::Become: mapAfterBecome(); break;
    default: error("Case not found and no otherwise clause");
  }
  if (youngReferrers < mzFreeStart) error("youngReferrers list overflowed");
}

void markAndTraceMachineCodeOfMarkedMethods() {
  if (methodZoneBase == 0) return;
  for (std::uint32_t i = 0; i < runtimeObjectRefIndex; ++i) {
    updateLiteralEndingAt(objectReferencesInRuntime[i], markReference);
  }
  forEachKezEntry([](KezMethod* km) {
    if (kindOf(*km) == KezMethodKind::Method && isMarked(km->methodObject)) markAndTraceEntry(km);
    if (kindOf(*km) == KezMethodKind::OpenPIC && (isImmediate(km->selector) || isMarked(km->selector))) {
      markAndTraceEntry(km);
    }
  });
}

void freeUnmarkedMachineCode() {
  if (methodZoneBase == 0) return;
  bool freed = false;
  forEachKezEntry([&freed](KezMethod* km) {
    if ((kindOf(*km) == KezMethodKind::Method && !isMarked(km->methodObject)) ||
        (kindOf(*km) == KezMethodKind::OpenPIC && isNonImmediate(km->selector) && !isMarked(km->selector))) {
      freeMethod(km);
      freed = true;
    }
  });
  if (freed) unlinkSendsToFree();
}

void markMethodAndReferents(Address methodOrBlockHeader) {
  KezMethod* home = kezMethodAt(methodOrBlockHeader);
  if (kindOf(*home) == KezMethodKind::Block) {
    const auto* block =
        reinterpret_cast<const KezBlockHeader*>(static_cast<std::uintptr_t>(methodOrBlockHeader));
    home = kezMethodAt(methodOrBlockHeader - block->homeOffset);
  }
  setUsageCount(*home, kez_flags::maxUsageCount);
  forEachMapPoint(home, kmNoCheckEntryOffset, [](std::uint32_t type, Address point) {
    if (type != annotation::sendCall) return false;
    const Address target = sendTargetAt(point);
    if (target <= methodZoneBase) return false;
    bool checked = false;
    KezMethod* callee = entryForSendTarget(target, checked);
    if (usageCountOf(*callee) < 3) setUsageCount(*callee, usageCountOf(*callee) + 1);
    return false;
  });
}

void followForwardedLiteralsIn(KezMethod* km) {
  if (isNonImmediate(km->selector) && isOopForwarded(km->selector)) {
    km->selector = followForwarded(km->selector);
    if (isYoung(km->selector)) ensureInYoungReferrers(km);
  }
  if (updateMapReferences(km, follow)) ensureInYoungReferrers(km);
}

void followForwardedMethods() {
  if (methodZoneBase == 0) return;
  bool freedPIC = false;
  forEachKezEntry([&freedPIC](KezMethod* km) {
    if (kindOf(*km) == KezMethodKind::Method && isOopForwarded(km->methodObject)) {
      // Become decides what the method's machine code becomes; only youth is noted here.
      if (isYoung(followForwarded(km->methodObject))) ensureInYoungReferrers(km);
    }
    if (kindOf(*km) == KezMethodKind::ClosedPIC && updateClosedPICOperands(km, follow)) {
      freeMethod(km);
      freedPIC = true;
    }
  });
  if (freedPIC) unlinkSendsToFree();
}

void followMachineCodeExchangedInPlace(Oop a, Oop b) {
  bool moved = false;
  for (const Oop method : {a, b}) {
    if (!isOopCompiledMethod(method) || isIntegerObject(fetchPointerofObject(0, method))) continue;
    KezMethod* km = kezMethodAt(bits(fetchPointerofObject(0, method)));
    km->methodObject = method;
    if (isYoung(method)) ensureInYoungReferrers(km);
    moved = true;
  }
  if (moved) unlinkAllSends();
}

void addAllToYoungReferrers() {
  if (methodZoneBase == 0) return;
  forEachKezEntry([](KezMethod* km) {
    if (isMethodOrOpenPIC(*km)) ensureInYoungReferrers(km);
  });
}

void kezitPostGCAction(GCMode) {
  lastKezgableInterpretedBlockMethod = Oop{0};
  lastUnkezgableInterpretedBlockMethod = Oop{0};
}

Oop methodHeaderOfMachineCode(Address kezMethod) { return kezMethodAt(kezMethod)->methodHeader; }

}  // namespace jexlet
