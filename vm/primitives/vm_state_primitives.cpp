// Discarding the VM's own state (machine code, frames), the collector's semaphore, event processing, the
// clock log, and the stack printers that tools call by name.

#include <vector>

#include "vm/debug/jit_diagnostics.h"
#include "vm/host.h"
#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/snapshot.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/allocation.h"
#include "vm/memory/heap_walk.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/external_call.h"
#include "vm/primitives/external_semaphores.h"
#include "vm/primitives/module_loader.h"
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

std::vector<Address> framesOfPageFromBase(const StackPage* page) {
  std::vector<Address> frames;
  for (Address fp = page == stackPage.load() ? framePointer : page->headFP; fp != 0; fp = frameCallerFP(fp))
    frames.insert(frames.begin(), fp);
  return frames;
}

void printPage(const StackPage* page, bool brief) {
  for (const Address fp : framesOfPageFromBase(page)) {
    if (!brief) {
      printFrame(fp);
      continue;
    }
    jxPrintf("%08x ", fp);
    shortPrintOop(frameMethod(fp));
  }
}

void printPagesInUse(bool brief) {
  if (stackLimit.load() == 0) return;
  const StackPage* const start = mostRecentlyUsedPage;
  const StackPage* page = start;
  do {
    if (!isFree(page)) {
      jxPrintf("page %08x\n", addressOf(page));
      printPage(page, brief);
    }
    page = page->prevPage;
  } while (page != start);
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

void primitiveSetGCSemaphore() {
  const Oop index = stackTop();
  if (argumentCount != 1 || !isIntegerObject(index)) return primitiveFail();
  gcSemaphoreIndex = integerValueOf(index);
  pop(1);
}

void signalGCSemaphore() {
  if (gcSemaphoreIndex != 0) signalSemaphoreWithIndex(gcSemaphoreIndex);
}

void primitiveEventProcessingControl() {
  auto* flag = static_cast<std::int32_t*>(ioLoadFunctionFrom("inIOProcessEvents", ""));
  if (argumentCount > 1) return primitiveFailFor(BadArgumentCount);
  if (flag == nullptr) return primitiveFailFor(NotFound);
  const bool enabled = *flag >= 0;
  if (argumentCount == 1) {
    const Oop on = stackTop();
    if (on != trueObject() && on != falseObject()) return primitiveFailFor(BadArgument);
    if (on == falseObject())
      *flag = -1;
    else if (*flag < 0)
      *flag = 0;
  }
  methodReturnValue(booleanObjectOf(enabled));
}

void primitiveClockLogAddresses() {
  const Oop run = stackTop();
  if (argumentCount != 1 || (run != trueObject() && run != falseObject())) return primitiveFail();
  const ClockLog log = ioGetClockLogSizeUsecsIdxMsecsIdx(run == trueObject());
  const Oop array = instantiateClassindexableSize(classArray(), 5);
  if (array == noObject) return primitiveFail();
  const std::uint32_t words[] = {log.size, addressOf(log.microseconds), log.microsecondsIndex,
                                 addressOf(log.milliseconds), log.millisecondsIndex};
  for (std::uint32_t i = 0; i < 5; ++i)
    storePointerofObjectwithValue(i, array, positive32BitIntegerFor(words[i]));
  methodReturnValue(array);
}

void printFramesInPage(StackPage* page) { printPage(page, false); }
void shortPrintFramesInPage(StackPage* page) { printPage(page, true); }
void printFramesOnStackPageListInUse() { printPagesInUse(false); }
void shortPrintFramesOnStackPageListInUse() { printPagesInUse(true); }

}  // namespace jexlet
