// The literals of compiled methods, the stacks of contexts, and what a context or a method holds of
// machine code. A context married to a live frame keeps its stack in the frame; indexed access
// reads and writes it there.

#include <algorithm>

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

void writeBackStackPointers() {
  if (StackPage* const page = stackPage.load()) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  }
}

// The frame of a context that still lives in one, or 0.
Address liveFrameOf(Oop context) {
  if (!isMarriedOrWidowedContext(context) || !isStillMarriedContext(context)) return 0;
  return frameOfMarriedContext(context);
}

// The method's header or one of its literals, 1-based; 0 after a failure.
std::uint32_t checkedLiteralIndex(Oop aMethod, Oop index) {
  if (!isOopCompiledMethod(aMethod)) return primitiveFailFor(BadReceiver), 0;
  if (!isIntegerObject(index)) return primitiveFailFor(BadArgument), 0;
  const std::int64_t k = integerValueOf(index);
  if (k < 1 || k > std::int64_t{literalCountOf(aMethod)} + 1) return primitiveFailFor(BadIndex), 0;
  return static_cast<std::uint32_t>(k);
}

}  // namespace

// Any object but an immediate is indexed as at:, at:put: and size index it, which know contexts.
void primitiveContextAt() {
  if (isImmediate(stackValue(1))) return primitiveFailFor(BadReceiver);
  primitiveAt();
}

void primitiveContextAtPut() {
  if (isImmediate(stackValue(2))) return primitiveFailFor(BadReceiver);
  primitiveAtPut();
}

void primitiveContextSize() {
  if (isImmediate(stackTop())) return primitiveFailFor(BadReceiver);
  primitiveSize();
}

void primitiveObjectAt() {
  const Oop aMethod = stackValue(1);
  const std::uint32_t k = checkedLiteralIndex(aMethod, stackTop());
  if (k == 0) return;
  methodReturnValue(k == 1 ? methodHeaderOf(aMethod) : fetchPointerofObject(k - 1, aMethod));
}

void primitiveObjectAtPut() {
  const Oop aMethod = stackValue(2), value = stackTop();
  const std::uint32_t k = checkedLiteralIndex(aMethod, stackValue(1));
  if (k == 0) return;
  if (k == 1) {
    if (!isIntegerObject(value) || literalCountOfMethodHeader(value) != literalCountOf(aMethod))
      return primitiveFailFor(BadArgument);
    if (methodHasKezCode(aMethod))
      pointerAt<KezMethod>(bits(rawHeaderOf(aMethod)))->methodHeader = value;
    else
      rawHeaderOfput(aMethod, value);
  } else {
    storePointerofObjectwithValue(k - 1, aMethod, value);
  }
  methodReturnValue(value);
}

// Bits: 1 married, 2 to a frame that still lives, 4 a machine-code frame, 8 a machine-code pc,
// 16 its method has machine code.
void primitiveContextXray() {
  const Oop context = stackTop();
  if (!isContext(context)) return primitiveFailFor(BadReceiver);
  std::int32_t flags = 0;
  if (isMarriedOrWidowedContext(context)) {
    flags |= 1;
    if (isStillMarriedContext(context)) {
      flags |= 2;
      if (isMachineCodeFrame(frameOfMarriedContext(context))) flags |= 4;
    }
  }
  const Oop pc = fetchPointerofObject(ContextSlot::pc, context);
  if (isIntegerObject(pc) && integerValueOf(pc) < 0) flags |= 8;
  const Oop aMethod = fetchPointerofObject(ContextSlot::method, context);
  if (isOopCompiledMethod(aMethod) && methodHasKezCode(aMethod)) flags |= 16;
  methodReturnValue(integerObjectOf(flags));
}

// 0 without machine code; else 1, with 2 for a frameless method and 4 while the code refers to a
// young object.
void primitiveMethodXray() {
  const Oop aMethod = stackTop();
  if (!isOopCompiledMethod(aMethod)) return primitiveFailFor(BadReceiver);
  if (!methodHasKezCode(aMethod)) return methodReturnValue(integerObjectOf(0));
  const KezMethod& code = *kezMethodOf(aMethod);
  methodReturnValue(
      integerObjectOf(1 | (stackCheckOffsetOf(code) == 0 ? 2 : 0) | (refersToYoung(code) ? 4 : 0)));
}

// Sets a context's stack pointer; the slots it uncovers become nil. A context that a frame still
// holds is divorced from it first, unless that frame is the one running.
void primitiveStoreStackp() {
  const Oop context = stackValue(1), pointer = stackTop();
  if (!isContext(context)) return primitiveFailFor(BadReceiver);
  const std::uint32_t stackSlots = numSlotsOf(context) - ContextSlot::firstTemporary;
  if (!isIntegerObject(pointer) || integerValueOf(pointer) < 0 ||
      static_cast<std::uint32_t>(integerValueOf(pointer)) > stackSlots)
    return primitiveFail();
  writeBackStackPointers();
  if (const Address fp = liveFrameOf(context)) {
    if (fp == framePointer) return primitiveFail();
    externalDivorceFrameandContext(fp, context);
    if (StackPage* const page = stackPage.load()) {
      framePointer = page->headFP;
      stackPointer = pointerAt<Oop>(page->headSP);
    }
  }
  const Oop old = fetchPointerofObject(ContextSlot::stackPointer, context);
  const std::uint32_t from = isIntegerObject(old) && integerValueOf(old) > 0 ? integerValueOf(old) : 0;
  const std::uint32_t to = integerValueOf(pointer);
  for (std::uint32_t i = from; i < to; ++i)
    storePointerUncheckedofObjectwithValue(ContextSlot::firstTemporary + i, context, nilObject());
  storePointerUncheckedofObjectwithValue(ContextSlot::stackPointer, context, pointer);
  // Machine code expects the stack depth it left; with another one the context resumes in bytecodes.
  const Oop pc = fetchPointerofObject(ContextSlot::pc, context);
  if (isIntegerObject(pc) && integerValueOf(pc) < 0)
    storePointerUncheckedofObjectwithValue(ContextSlot::pc, context,
                                           mustMapMachineCodePCcontext(integerValueOf(pc), context));
  pop(1);
}

}  // namespace jexlet
