// Discarding the VM's own state, all of it or one method's machine code, and the description of the
// code zone.

#include "vm/debug/jit_diagnostics.h"
#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/snapshot.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/heap_walk.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/vm_state.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// Every frame becomes a context and all machine code goes; the active context then runs again from
// a page of its own, and the interpreter restarts there. Named-primitive bindings stay.
[[noreturn]] void voidVMStateAndReenter(std::int32_t argumentsToPop) {
  *--stackPointer = Oop{instructionPointer};
  const Oop active = voidVMStateForSnapshotFlushingExternalPrimitivesIf(false);
  marryContextInNewStackPageAndInitializeInterpreterRegisters(active);
  stackPointer += argumentsToPop;
  jumpToReenterInterpreter();
}

// Like every other page, the running one keeps its head frame's instruction pointer on top of its
// stack while the frames are rearranged. Answers the active frame's context.
Oop suspendActiveFrame() {
  *--stackPointer = Oop{instructionPointer};
  StackPage* const page = stackPage.load();
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  const Oop active = ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer) + wordSize);
  stackPage = nullptr;
  return active;
}

// Divorces the first machine-code frame that runs code, most recently used page first. False when
// there is none left.
bool divorceAFrameRunning(const KezMethod* code) {
  const StackPage* const start = mostRecentlyUsedPage;
  const StackPage* page = start;
  do {
    if (!isFree(page)) {
      for (Address fp = page->headFP; fp != 0; fp = frameCallerFP(fp)) {
        if (!isMachineCodeFrame(fp) || mframeHomeMethod(fp) != code) continue;
        externalDivorceFrameandContext(fp, ensureFrameIsMarriedSP(fp, findSPOfon(fp, page)));
        return true;
      }
    }
    page = page->prevPage;
  } while (page != start);
  return false;
}

// Contexts outside the stack that would resume in the method's machine code resume in its bytecodes;
// married-looking ones whose frame has gone are found dead now, while the code still exists.
void mapContextsSuspendedIn(Oop aMethod) {
  allObjectsDo([aMethod](Oop object) {
    if (!isContext(object) || fetchPointerofObject(ContextSlot::method, object) != aMethod) return;
    if (isMarriedOrWidowedContext(object)) {
      isWidowedContext(object);
      return;
    }
    const Oop pc = fetchPointerofObject(ContextSlot::pc, object);
    if (isIntegerObject(pc) && integerValueOf(pc) < 0)
      storePointerUncheckedofObjectwithValue(ContextSlot::pc, object,
                                             mustMapMachineCodePCcontext(integerValueOf(pc), object));
  });
}

// The receiver is the answer. A frame that still runs goes on from its page; a divorced one runs
// again from its context, and the interpreter restarts there.
void resumeActiveFrame(Oop active) {
  if (!isStillMarriedContext(active)) {
    marryContextInNewStackPageAndInitializeInterpreterRegisters(active);
    jumpToReenterInterpreter();
  }
  StackPage* const page = stackPageFor(frameOfMarriedContext(active));
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  instructionPointer = wordAt(page->headSP);
  stackPointer = pointerAt<Oop>(page->headSP + wordSize);
}

}  // namespace

void primitiveVoidVMState() { voidVMStateAndReenter(0); }

// When the method has machine code, every activation running in it becomes a context that runs
// on in bytecodes, every context left suspended in it gets its bytecode pc, and the code goes. The
// rest of the machine code and the other frames stay.
void primitiveVoidVMStateForMethod() {
  const Oop aMethod = stackTop();
  if (!isOopCompiledMethod(aMethod)) return primitiveFailFor(BadReceiver);
  forgetCachedMethod(aMethod);
  if (!methodHasKezCode(aMethod)) return;
  const Oop active = suspendActiveFrame();
  const KezMethod* const code = kezMethodOf(aMethod);
  while (divorceAFrameRunning(code)) {
  }
  mapContextsSuspendedIn(aMethod);
  unlinkSendsToandFreeIf(aMethod, true);
  resumeActiveFrame(active);
}

void primitiveCollectKezCodeConstituents() {
  const Oop constituents = kezCodeConstituents();
  if (constituents == noObject) return primitiveFailFor(NoObjectMemory);
  methodReturnValue(constituents);
}

}  // namespace jexlet
