// Collections, free space, heap growth and enumeration, the method caches and the profiler's
// buffer. Before anything that may move objects the frame and stack pointers go back into the page.

#include "vm/host.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/free_space.h"
#include "vm/memory/gc_actions.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/segments.h"
#include "vm/primitives/external_call.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/vm_state.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

void writeBackStackPointers() {
  StackPage* const page = stackPage.load();
  if (!page) return;
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
}

std::uint64_t bytesLeftIncludingNewSpace() {
  const std::uint64_t free =
      totalFreeOldSpace + (eden.limit - freeStart) + (pastSpace.limit - pastSpaceStart);
  const std::uint64_t reserve = interpreterAllocationReserveBytes();
  return free > reserve ? free - reserve : 0;
}

// Every method-cache entry that names the method or selector is forgotten.
void forgetCacheEntries(std::uint32_t word, Oop oop) {
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + word] == bits(oop)) methodCache[e + MethodCacheWord::selector] = 0;
  }
}

// The next object after `object`, in the order eden, past space, old space, that keep answers true
// for; noObject when none follows.
template <class Keep>
Oop nextObjectAfter(Oop object, Keep keep) {
  for (Oop each = chunkAfterInStepOrder(object); each != noObject; each = chunkAfterInStepOrder(each))
    if (keep(each)) return each;
  return noObject;
}

}  // namespace

void primitiveFullGC() {
  writeBackStackPointers();
  const std::uint64_t largest = fullGC();
  methodReturnValue(positive64BitIntegerFor(largest));
}

void primitiveIncrementalGC() {
  writeBackStackPointers();
  scavengingGCTenuringIf(TenuringCriterion::ByAge);
  methodReturnValue(positive64BitIntegerFor(bytesLeftIncludingNewSpace()));
}

void primitiveBytesLeft() {
  if (argumentCount == 0) return methodReturnValue(positive64BitIntegerFor(totalFreeOldSpace));
  if (argumentCount != 1 || (stackTop() != trueObject() && stackTop() != falseObject()))
    return primitiveFail();
  methodReturnValue(positive64BitIntegerFor(bytesLeftIncludingNewSpace()));
}

void primitiveGrowMemoryByAtLeast() {
  const Oop bytes = stackTop();
  if (argumentCount != 1 || !isIntegerObject(bytes) || integerValueOf(bytes) < 0)
    return primitiveFailFor(BadArgument);
  const std::uint32_t grown = growOldSpaceByAtLeast(integerValueOf(bytes));
  if (grown == 0) return primitiveFailFor(NoObjectMemory);
  methodReturnValue(positive32BitIntegerFor(grown));
}

void primitiveNextObject() {
  const Oop object = stackTop();
  if (isImmediate(object)) return primitiveFail();
  const Oop next = nextObjectAfter(
      object, [](Oop each) { return classIndexOf(each) >= ClassIndex::LargeNegativeInteger; });
  methodReturnValue(next == noObject ? integerObjectOf(0) : next);
}

void primitiveNextInstance() {
  const Oop object = stackTop();
  if (isImmediate(object)) return primitiveFail();
  const ClassIndex index = classIndexOf(object);
  const Oop next = nextObjectAfter(object, [index](Oop each) { return classIndexOf(each) == index; });
  if (next == noObject) return primitiveFail();
  methodReturnValue(next);
}

// Linked sends in machine code are caches too: they go with the method cache.
void primitiveFlushCache() {
  flushMethodCache();
  lastMethodCacheProbeWrite = 0;
  flushAtCache();
  unlinkAllSends();
  flushAtCache();
  pop(argumentCount);
}

void primitiveFlushCacheBySelector() {
  const Oop selector = stackTop();
  forgetCacheEntries(MethodCacheWord::selector, selector);
  flushAtCache();
  unlinkSendsOfisMNUSelector(selector, selector == splObj(SpecialObject::SelectorDoesNotUnderstand));
  pop(argumentCount);
}

void forgetCachedMethod(Oop aMethod) {
  forgetCacheEntries(MethodCacheWord::method, aMethod);
  if (isOopCompiledMethod(aMethod) && primitiveIndexOf(aMethod) == externalCallPrimitiveIndex)
    flushExternalPrimitiveOf(aMethod);
  flushAtCache();
}

// Given a non-method it only clears the caches.
void primitiveFlushCacheByMethod() {
  const Oop aMethod = stackTop();
  forgetCachedMethod(aMethod);
  unlinkSendsToandFreeIf(aMethod, false);
  pop(argumentCount);
}

void primitiveClearVMProfile() {
  ioClearProfile();
  pop(argumentCount);
}

void primitiveControlVMProfiling() {
  if (argumentCount != 2) return primitiveFail();
  const Oop on = stackValue(1), size = stackValue(0);
  if (on != trueObject() && on != falseObject()) return primitiveFail();
  if (size != nilObject() && (!isIntegerObject(size) || integerValueOf(size) <= 0)) return primitiveFail();
  bool running = false;
  std::uint32_t capacity = 0;
  ioNewProfileStatus(running, capacity);
  // Without a buffer the profiler would write through nothing.
  if (on == trueObject() && size == nilObject() && capacity == 0) return primitiveFail();
  methodReturnValue(integerObjectOf(
      ioControlNewProfile(on == trueObject(), size == nilObject() ? 0 : integerValueOf(size))));
}

void primitiveVMProfileSamplesInto() {
  bool running = false;
  std::uint32_t capacity = 0;
  ioNewProfileStatus(running, capacity);
  if (argumentCount == 0) return methodReturnValue(booleanObjectOf(running));
  const Oop buffer = stackTop();
  if (argumentCount != 1 || isImmediate(buffer) || fetchClassOf(buffer) != classBitmap() ||
      !isWords(buffer) || numSlotsOf(buffer) < capacity)
    return primitiveFail();
  methodReturnValue(positive32BitIntegerFor(ioNewProfileSamplesInto(firstFixedField<std::uint32_t>(buffer))));
}

}  // namespace jexlet
