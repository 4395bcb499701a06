// Discarding the VM's own state (machine code, frames), the collector's semaphore, event processing, the
// clock log, and the stack printers that tools call by name.

#include <vector>

#include "vm/host.h"
#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/snapshot.h"
#include "vm/memory/allocation.h"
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

}  // namespace

void primitiveVoidVMState() { voidVMStateAndReenter(0); }

// Only the method's own traces go: its cache entries, its binding and the at-cache. While the
// method has no machine code nothing else refers to it.
void primitiveVoidVMStateForMethod() {
  const Oop aMethod = stackTop();
  if (!isOopCompiledMethod(aMethod)) return primitiveFailFor(BadReceiver);
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + MethodCacheWord::method] == bits(aMethod))
      methodCache[e + MethodCacheWord::selector] = 0;
  }
  if (primitiveIndexOf(aMethod) == 117) flushExternalPrimitiveOf(aMethod);
  flushAtCache();
  if (methodHasKezCode(aMethod)) voidVMStateAndReenter(0);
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
