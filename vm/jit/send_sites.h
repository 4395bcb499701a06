// A send in machine code is an inline cache of ten bytes ending at its return address R:
//
//   R-10  B9 tag32     mov ecx, tag      (always the 5-byte form)
//   R-5   E8 rel32     call target
//
// Unlinked, the tag is the selector and the call goes to the send routine for the argument count.
// Linked, the tag is the receiver's class tag and the call goes to a method's checked entry, which
// compares the tag with the receiver's; a super send links to the no-check entry and keeps the
// selector. A site that sees several classes calls a closed PIC (keeping its tag) or the selector's
// open PIC (tag: the selector). The target's low address bits tell a checked entry from a no-check
// one, and so which header a target belongs to. Patching rewrites only the tag and the displacement.
//
// Sites are found through the method maps, never through lists, so unlinking walks the zone.
#pragma once

#include <cstdint>

#include "vm/jit/code_zone.h"

namespace jexlet {

inline constexpr std::uint32_t sendSiteSize = 10;

// Calls visit(type, address) for every point of the map of a method or open PIC; stops when visit
// answers true.
template <typename Visit>
void forEachMapPoint(KezMethod* km, std::uint32_t noCheckEntryOffset, Visit visit) {
  Address position = addressOfKezMethod(km) + noCheckEntryOffset;
  const auto* byte = reinterpret_cast<const std::uint8_t*>(km) + km->entrySize - 1;
  for (;; --byte) {
    const std::uint32_t b = *byte;
    if (b == 0) return;
    if (b < 32) {
      position += b;
    } else if (b < 64) {
      position += (b - 32) * 32;
    } else {
      position += b & 31;
      if (visit(b >> 5, position)) return;
    }
  }
}

// 1 for SmallIntegers, 0 for Characters, the class index for every other object.
std::uint32_t inlineCacheTagForInstance(Oop oop);

// The tag and target of the site returning to R.
Oop inlineCacheTagAt(Address returnAddress);
Address sendTargetAt(Address returnAddress);
// The entry a linked target belongs to, and whether the target is its checked entry.
KezMethod* entryForSendTarget(Address target, bool& checked);

void linkSendAtintooffsetreceiver(Address returnAddress, KezMethod* target, std::uint32_t entryOffset,
                                  Oop receiver);
bool isSendReturnPC(Address returnAddress);
std::uint32_t mnuOffset();

void unlinkAllSends();
void unlinkSendsOfisMNUSelector(Oop selector, bool isMNUSelector);
void unlinkSendsToFree();
void unlinkSendsToForwardedClasses();
void unlinkSendsToandFreeIf(Oop aMethod, bool freeIfTrue);

// External primitives: the offsets of the call (or jump) to a primitive's function, by argument
// count, so that binding and flushing can rewrite it.
inline std::uint32_t externalPrimCallOffsets[16];
inline std::uint32_t externalPrimJumpOffsets[16];
using PostCompileHook = void (*)(KezMethod* km, Address primitiveCallEnd);
inline PostCompileHook postCompileHook;
PostCompileHook setPostCompileHook(PostCompileHook hook);
// Records the end address of the instruction that calls or jumps to the primitive's function.
void recordCallOffsetInof(KezMethod* km, Address primitiveCallEnd);
void rewritePrimInvocationInto(KezMethod* km, Address function);

}  // namespace jexlet
