/*
 * Links and unlinks send sites by rewriting the tag load and the call in machine code already
 * generated. An unlinked site calls a send routine, a linked one an entry in the method zone, and
 * the target alone tells which. Unlinking walks the annotated calls of the methods, finds the
 * callee's header from the target and takes selector and argument count from it. When a closed PIC
 * is freed because of one of its cases, the sites still calling it must be unlinked afterwards.
 * The last functions find and retarget a method's compiled primitive call.
 */
#include "vm/jit/send_sites.h"

#include <algorithm>
#include <cstring>

#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/memory/class_table.h"
#include "vm/memory/object.h"

namespace jexlet {

namespace {

const std::uint8_t* codeBytes(Address address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint32_t routineIndexFor(std::uint32_t numArgs) { return std::min<std::uint32_t>(numArgs, 3); }

// Returns a linked site to the send routine of its target's selector.
void unlinkSiteTo(Address returnAddress, Address target) {
  // The callee may already be freed, so its header must still hold the selector and argument
  // count: unlinking has to run before that space is reused. A checked entry means an ordinary
  // send, an unchecked one a super send.
  bool checked = false;
  const KezMethod* callee = entryForSendTarget(target, checked);
  const Address* routines = checked ? sendTrampolines : superSendTrampolines;
  rewriteInlineCacheAttagtarget(returnAddress, bits(callee->selector),
                                routines[routineIndexFor(callee->numArgs)]);
}

// Calls visit(returnAddress, target) for every linked site of every live method.
template <typename Visit>
void forEachLinkedSend(Visit visit) {
  forEachKezEntry([&visit](KezMethod* km) {
    if (kindOf(*km) != KezMethodKind::Method) return;
    forEachMapPoint(km, kmNoCheckEntryOffset, [&visit](std::uint32_t type, Address point) {
      if (type == annotation::sendCall) {
        const Address target = sendTargetAt(point);
        // The run-time routines lie below methodZoneBase, so a higher target means the site is
        // linked.
        if (target > methodZoneBase) visit(point, target);
      }
      return false;
    });
  });
}

KezMethod* targetEntry(Address target) {
  bool checked = false;
  return entryForSendTarget(target, checked);
}

}  // namespace

// Instances of one class share a tag: the integers 3 and 4 both give the small-integer bit, and
// immediates without that bit give 0.
std::uint32_t inlineCacheTagForInstance(Oop oop) {
  if (isImmediate(oop)) return bits(oop) & smallIntegerTag;
  return bits(classIndexOf(oop));
}

// The tag's literal ends where the 5-byte call starts: for return address 0x1010 the call is at
// 0x100B and the literal at 0x1007.
Oop inlineCacheTagAt(Address returnAddress) { return Oop{literalBeforeFollowingAddress(returnAddress - 5)}; }

Address sendTargetAt(Address returnAddress) { return callTargetFromReturnAddress(returnAddress); }

// The low bits of the target tell the two entries apart, and the matching offset leads back to the
// header. Valid only for a linked target, since a send routine has no header.
KezMethod* entryForSendTarget(Address target, bool& checked) {
  checked = (target & entryPointMask) == checkedEntryAlignment;
  return kezMethodAt(target - (checked ? kmEntryOffset : kmNoCheckEntryOffset));
}

void linkSendAtintooffsetreceiver(Address returnAddress, KezMethod* target, std::uint32_t entryOffset,
                                  Oop receiver) {
  const std::uint32_t tag =
      entryOffset == kmNoCheckEntryOffset ? bits(target->selector) : inlineCacheTagForInstance(receiver);
  rewriteInlineCacheAttagtarget(returnAddress, tag, addressOfKezMethod(target) + entryOffset);
}

bool isSendReturnPC(Address returnAddress) {
  // 0xE8 is the opcode of the 5-byte relative call. Other bytes can hold that value by chance, so
  // the target must also be a send routine or lie in the zone.
  if (methodZoneBase == 0 || codeBytes(returnAddress - 5)[0] != 0xE8) return false;
  const Address target = sendTargetAt(returnAddress);
  return (target >= firstSend && target <= lastSend) || (target >= methodZoneBase && target <= mzFreeStart);
}

std::uint32_t mnuOffset() { return missOffset; }

void unlinkAllSends() {
  if (methodZoneBase == 0) return;
  // Sites go first, while the PIC headers they lead to are intact; after that no site calls a PIC,
  // and freeing them needs no further pass.
  forEachLinkedSend(unlinkSiteTo);
  forEachKezEntry([](KezMethod* km) {
    if (kindOf(*km) != KezMethodKind::Method && !isFree(*km)) freeMethod(km);
  });
}

void unlinkSendsOfisMNUSelector(Oop selector, bool isMNUSelector) {
  if (methodZoneBase == 0) return;
  bool noted = false;
  forEachKezEntry([&](KezMethod* km) {
    if (isFree(*km)) return;
    if (isMNUSelector && hasMNUCase(*km)) {
      freeMethod(km);
      noted = true;
    } else if (km->selector == selector) {
      noted = true;
      if (kindOf(*km) == KezMethodKind::ClosedPIC) freeMethod(km);
    }
  });
  // A linked site's callee carries the site's selector, so with no such entry, and no PIC freed
  // for its MNU case, no site needs unlinking.
  if (!noted) return;
  forEachLinkedSend([selector](Address returnAddress, Address target) {
    const KezMethod* callee = targetEntry(target);
    if (isFree(*callee) || callee->selector == selector) unlinkSiteTo(returnAddress, target);
  });
}

void unlinkSendsToFree() {
  if (methodZoneBase == 0) return;
  forEachLinkedSend([](Address returnAddress, Address target) {
    if (isFree(*targetEntry(target))) unlinkSiteTo(returnAddress, target);
  });
}

void unlinkSendsToForwardedClasses() {
  if (methodZoneBase == 0) return;
  forEachLinkedSend([](Address returnAddress, Address target) {
    if (isForwardedClassIndex(bits(inlineCacheTagAt(returnAddress)))) unlinkSiteTo(returnAddress, target);
  });
  bool freedPIC = false;
  forEachKezEntry([&freedPIC](KezMethod* pic) {
    if (kindOf(*pic) != KezMethodKind::ClosedPIC) return;
    for (std::uint32_t i = 1; i < numCasesOf(*pic); ++i) {
      if (isForwardedClassIndex(closedPICCaseTag(pic, i))) {
        freeMethod(pic);
        freedPIC = true;
        return;
      }
    }
  });
  // A site that calls a freed PIC may itself carry a valid class tag, so the first walk left it
  // linked; this pass catches it.
  if (freedPIC) unlinkSendsToFree();
}

void unlinkSendsToandFreeIf(Oop aMethod, bool freeIfTrue) {
  if (methodZoneBase == 0 || !isOopCompiledMethod(aMethod)) return;
  // Every entry compiled from the method, its second entries for other selectors included.
  bool freedPIC = false;
  forEachKezEntry([&](KezMethod* km) {
    if (kindOf(*km) != KezMethodKind::Method || km->methodObject != aMethod) return;
    const Address self = addressOfKezMethod(km);
    forEachLinkedSend([self](Address returnAddress, Address target) {
      if (addressOfKezMethod(targetEntry(target)) == self) unlinkSiteTo(returnAddress, target);
    });
  });
  forEachKezEntry([&](KezMethod* pic) {
    if (kindOf(*pic) != KezMethodKind::ClosedPIC) return;
    for (std::uint32_t i = 0; i < numCasesOf(*pic); ++i) {
      const Address target = closedPICCaseTarget(pic, i);
      const Address start = addressOfKezMethod(pic);
      // A case that jumps inside its own PIC names its method by the operand: with the PIC at
      // 0x5000 and size 0x80, target 0x5060 is such a case. Otherwise the target is a method's
      // unchecked entry, and the range test keeps addresses outside the zone from being read as
      // headers.
      const bool runsMethod = target >= start && target < start + pic->entrySize
                                  ? closedPICCaseOperand(pic, i) == aMethod
                                  : (target > methodZoneBase && target < mzFreeStart &&
                                     kezMethodAt(target - kmNoCheckEntryOffset)->methodObject == aMethod);
      if (runsMethod) {
        freeMethod(pic);
        freedPIC = true;
        return;
      }
    }
  });
  if (freeIfTrue) {
    // This comes last because the PIC walk above reads the headers of these methods.
    forEachKezEntry([aMethod](KezMethod* km) {
      if (kindOf(*km) == KezMethodKind::Method && km->methodObject == aMethod) freeMethod(km);
    });
  }
  if (freedPIC) unlinkSendsToFree();
}

PostCompileHook setPostCompileHook(PostCompileHook hook) {
  postCompileHook = hook;
  return hook;
}

void recordCallOffsetInof(KezMethod* km, Address primitiveCallEnd) {
  if (primitiveCallEnd == 0) return;
  std::uint32_t* table =
      codeBytes(primitiveCallEnd - 5)[0] == 0xE8 ? externalPrimCallOffsets : externalPrimJumpOffsets;
  std::uint32_t& offset = table[km->numArgs & 15];
  // The first offset for each argument count and call form is kept: an end at 0x4058 in a method
  // at 0x4000 stores 0x58.
  if (offset == 0) offset = primitiveCallEnd - addressOfKezMethod(km);
}

void rewritePrimInvocationInto(KezMethod* km, Address function) {
  const std::uint32_t index = primitiveIndexOfMethodheader(km->methodObject, km->methodHeader);
  const bool mayCallBack = (primitivePropertyFlags(index) & 4) != 0;
  const std::uint32_t offset =
      (mayCallBack ? externalPrimJumpOffsets : externalPrimCallOffsets)[km->numArgs & 15];
  if (offset == 0) return;
  const Address start = addressOfKezMethod(km);
  const Address end = start + offset;
  const std::uint8_t opcode = codeBytes(end - 5)[0];
  if (opcode != 0xE8 && opcode != 0xE9) return;
  // The offsets are shared by every method of that argument count; the place is this method's
  // primitive call only when the prologue also loads the called function into EAX for
  // primitiveFunctionPointer (a retry after a failure must call the new one too). Otherwise the
  // method keeps calling the function it has, which is always correct.
  // The jump form goes to the fixed entry that calls primitiveFunctionPointer, so there the load
  // alone names the function.
  const Address target = callTargetFromReturnAddress(end);
  const bool throughPointer =
      target == ceCallPrimitiveEnterKezCode || target == ceCallPrimitiveEnterKezCodeProfiling;
  const auto pointerWord = static_cast<Address>(reinterpret_cast<std::uintptr_t>(&primitiveFunctionPointer));
  Address load = 0;
  for (Address pc = start + kmNoCheckEntryOffset; pc + 5 <= end - 5; ++pc) {
    // 0xB8 loads a literal into EAX and 0xA3 stores EAX at an address. The scan goes byte by byte,
    // not by instruction, so the literal comparison has to reject a 0xB8 that lies inside another
    // instruction.
    if (codeBytes(pc)[0] != 0xB8) continue;
    const bool feedsPointer =
        codeBytes(pc + 5)[0] == 0xA3 && literalBeforeFollowingAddress(pc + 10) == pointerWord;
    if (throughPointer ? feedsPointer : literalBeforeFollowingAddress(pc + 5) == target) {
      load = pc;
      break;
    }
  }
  if (load == 0) return;
  if (!throughPointer) {
    if (function < minValidCallAddress) minValidCallAddress = function;
    // The displacement counts from the end of the call and wraps for a lower address: function
    // 0x1000 and end 0x5000 give 0xFFFFC000.
    const std::uint32_t displacement = function - end;
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(end - 4)), &displacement, 4);
  }
  std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(load + 1)), &function, 4);
}

}  // namespace jexlet
