// Become exchanges the identities of objects (two-way) or redirects every reference from some
// objects to others (one-way) without a heap scan: an object whose identity passes to another is
// overwritten by a forwarder, and references to it are followed lazily wherever they are met. Only
// the places the VM reads without a check are followed at once: the roots, the frames, the caches.
#pragma once

#include <cstdint>

#include "vm/memory/failure_code.h"
#include "vm/memory/object.h"

namespace jexlet {

// What a become touched, for the eager following afterwards.
struct BecomeEffect {
  static constexpr std::uint32_t pointerObject = 1, compiledMethod = 2, crossesGenerations = 4,
                                 classInTable = 8;
};

std::uint32_t becomeEffectFlagsFor(Oop object);

// None, BadReceiver (array1 is no Array), BadArgument (array2 is no Array or the sizes differ),
// UnsuitableObject (an immediate element), ObjectPinned, or NoObjectMemory with nothing changed.
PrimitiveFailureCode becomewithtwoWaycopyHash(Oop array1, Oop array2, bool twoWay, bool copyHash);
inline std::int32_t becomewith(Oop array1, Oop array2) {
  return static_cast<std::int32_t>(becomewithtwoWaycopyHash(array1, array2, true, false));
}

// The following that a become ends with; pinning a copy ends with it too.
void followForwardersAfterBecome(std::uint32_t effects);

}  // namespace jexlet
