// Snapshots, the low-space threshold, whole-heap enumerations and the VM's own diagnostics.

#include <algorithm>

#include "vm/host.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/snapshot.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_enumeration.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// Inside primitive 118 newMethod holds a primitive index, and there is no method to resume.
void snapshotIfInAMethod(bool embedded) {
  if (!isOopCompiledMethod(newMethod)) return primitiveFail();
  snapshot(embedded);
}

// The enumeration answers the shortfall as a SmallInteger when the Array does not fit; old space
// then grows once and it is tried again.
template <class Enumerate>
void answerObjects(Enumerate enumerate) {
  Oop answer = enumerate();
  if (isIntegerObject(answer)) {
    const std::uint64_t shortfall = static_cast<std::uint64_t>(integerValueOf(answer));
    growOldSpaceByAtLeast(std::max<std::uint64_t>(growHeadroom, (2 * shortfall + 8) * 2));
    answer = enumerate();
  }
  if (isIntegerObject(answer) || answer == noObject) return primitiveFailFor(NoObjectMemory);
  methodReturnValue(answer);
}

}  // namespace

void primitiveSnapshot() { snapshotIfInAMethod(false); }
void primitiveSnapshotEmbedded() { snapshotIfInAMethod(true); }

void primitiveSignalAtBytesLeft() {
  const Oop bytes = stackTop();
  if (!isIntegerObject(bytes) || integerValueOf(bytes) < 0) {
    lowSpaceThreshold = 0;
    return primitiveFail();
  }
  lowSpaceThreshold = integerValueOf(bytes);
  if (lowSpaceThreshold > totalFreeOldSpace) growOldSpaceByAtLeast(lowSpaceThreshold - totalFreeOldSpace);
  pop(1);
}

// Every survivor is tenured, so that a walk from nil, the first object of old space, meets them.
void primitiveSomeObject() {
  pop(argumentCount + 1);
  writeBackActiveStackPage();
  tenuringIncrementalGC();
  push(nilObject());
}

// The instances are tenured first; the search then looks in past space, eden and old space.
void primitiveSomeInstance() {
  const Oop aClass = stackTop();
  if (isImmediate(aClass) || rawHashBitsOf(aClass) == 0) return primitiveFail();
  const ClassIndex index{rawHashBitsOf(aClass)};
  writeBackActiveStackPage();
  const std::uint32_t savedClassIndex = tenuringClassIndex;
  tenuringClassIndex = bits(index);
  scavengingGCTenuringIf(TenuringCriterion::ByClass);
  tenuringClassIndex = savedClassIndex;
  Oop found = noObject;
  allObjectsDo([&](Oop object) {
    if (found == noObject && classIndexOf(object) == index) found = object;
  });
  if (found == noObject) return primitiveFail();
  methodReturnValue(found);
}

void primitiveAllObjects() { answerObjects(allObjects); }

// A class never instantiated has no index yet, and no instances: its answer is an empty Array.
void primitiveAllInstances() {
  const Oop aClass = stackTop();
  if (isImmediate(aClass)) return primitiveFail();
  answerObjects([aClass] { return allInstancesOf(aClass); });
}

void primitiveMinimumUnusedHeadroom() { methodReturnValue(positive32BitIntegerFor(minimumUnusedHeadroom())); }

void primitiveCrashVM() {
  if (argumentCount != 1) return primitiveFailFor(BadArgumentCount);
  const Oop flags = stackTop();
  if (!isIntegerObject(flags) && flags != trueObject() && flags != falseObject())
    return primitiveFailFor(BadArgumentCount);
  crashInThisOrAnotherThread(isIntegerObject(flags) ? integerValueOf(flags) : flags == trueObject());
  pop(1);
}

// Breaks the current frame's receiver on purpose, for testing the VM's own checks.
void primitiveVoidReceiver() { oopAt(frameReceiverOffset(framePointer)) = noObject; }

void primitiveMakeEphemeron() {
  const Oop object = stackTop();
  const PrimitiveFailureCode code = argumentCount == 0 ? BadReceiver : BadArgument;
  if (isImmediate(object) || numSlotsOf(object) == 0) return primitiveFailFor(code);
  const ObjectFormat format = formatOf(object);
  if (format != ObjectFormat::Empty && format != ObjectFormat::Fixed && format != ObjectFormat::Ephemeron)
    return primitiveFailFor(code);
  headerOf(object).classWord = (headerOf(object).classWord & ~(formatMask << formatShift)) |
                               bits(ObjectFormat::Ephemeron) << formatShift;
  pop(argumentCount);
}

}  // namespace jexlet
