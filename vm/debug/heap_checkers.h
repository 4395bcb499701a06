// Debugging aids of the object memory: the leak checker's heap map, the address predicates, and
// checkers that report, in one line each, the first fault they find in a header, a class or a field.
// They report and answer false; they never repair. The predicates also serve the crash report, so
// they never read memory outside the heap's segments.
#pragma once

#include <cstdint>

#include "vm/export.h"
#include "vm/memory/object.h"

namespace jexlet {

// Bits: 0 full collections, 1 scavenges and walks, 2 become, 3 incremental collections, 4 segments.
JX_EXPORT std::uint32_t checkForLeaks;
struct LeakCheck {
  static constexpr std::uint32_t fullGC = 1, newSpaceGC = 2, become = 4, incrementalGC = 8,
                                 imageSegments = 16;
};

// One bit per word of the address space, in 1 MB pages made on first write.
bool heapMapAtWord(Address address);
void heapMapAtWordPut(Address address, bool value);
void clearHeapMap();
// Sets the bit of every object's header: past space, eden and the enumerable objects of old space.
void clearLeakMapAndMapAccessibleObjects();
// Rebuilds the map when checkForLeaks enables it for this kind of walk; `bit` is one of LeakCheck.
void runLeakCheckerFor(std::uint32_t bit);

bool addressCouldBeObj(Address address);
bool addressCouldBeOop(std::uint32_t word);
bool addressCouldBeClassObj(Address address);
const char* whereIs(Address address);
// The last object that starts below the address in its space, or noObject.
Oop objectBefore(Address address);

bool checkOkayOop(Oop oop);
bool checkOopHasOkayClass(Oop object);
bool checkOkayFields(Oop oop);
bool checkAllAccessibleObjectsOkay();
// The interpreter's variables, method cache, remappable oops and stack pages; with writeBack the
// running frame is first written into its page.
bool checkOkayInterpreterObjects(bool writeBack);

}  // namespace jexlet
