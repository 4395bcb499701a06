// Frame, context and stack printers for crash reports and debuggers. They read only, and answer
// something readable for any word, since they run on broken systems.
#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/trace_log.h"

namespace jexlet {

namespace {

bool isPlausibleObject(Oop oop) {
  return isNonImmediate(oop) && bits(oop) >= heapBase && (bits(oop) & 7) == 0;
}

void printSelectorOf(Oop aMethod, Oop receiver) {
  if (!isPlausibleObject(aMethod) || !isCompiledMethod(aMethod)) {
    jxPrintf("(no method)");
    return;
  }
  printActivationNameForSelectorstartClass(findSelectorOfMethod(aMethod),
                                           findClassOfMethodforReceiver(aMethod, receiver));
}

}  // namespace

void shortPrintOop(Oop oop) {
  if (isIntegerObject(oop)) {
    jxPrintf("%d", integerValueOf(oop));
  } else if (isCharacterObject(oop)) {
    jxPrintf("$%c", static_cast<char>(characterValueOf(oop)));
  } else if (oop == nilObject()) {
    jxPrintf("nil");
  } else if (oop == trueObject()) {
    jxPrintf("true");
  } else if (oop == falseObject()) {
    jxPrintf("false");
  } else if (!isPlausibleObject(oop)) {
    jxPrintf("0x%x (not an object)", bits(oop));
  } else if (isBytes(oop) && !isCompiledMethod(oop)) {
    jxPrintf("0x%x '%.*s'", bits(oop), static_cast<int>(std::min<std::uint32_t>(numBytesOf(oop), 40)),
             firstFixedField<const char>(oop));
  } else {
    jxPrintf("0x%x a class %u", bits(oop), bits(classIndexOf(oop)));
  }
}

void printFrame(Address fp) {
  if (!isStackAddress(fp)) {
    jxPrintf("0x%x is not a frame\n", fp);
    return;
  }
  jxPrintf("0x%x %c ", fp, isMachineCodeFrame(fp) ? 'M' : 'I');
  printSelectorOf(frameMethod(fp), frameReceiver(fp));
  jxPrintf(frameIsBlockActivation(fp) ? " [] " : " ");
  shortPrintOop(frameReceiver(fp));
  if (frameHasContext(fp)) jxPrintf(" ctx 0x%x", bits(frameContext(fp)));
  jxPrintf("\n");
}

void printContext(Oop context) {
  if (!isContext(context)) {
    shortPrintOop(context);
    jxPrintf(" is not a context\n");
    return;
  }
  jxPrintf("0x%x ", bits(context));
  printSelectorOf(fetchPointerofObject(ContextSlot::method, context),
                  fetchPointerofObject(ContextSlot::receiver, context));
  const Oop pc = fetchPointerofObject(ContextSlot::pc, context);
  if (isMarriedOrWidowedContext(context)) {
    jxPrintf(" married to 0x%x\n", frameOfMarriedContext(context));
  } else {
    jxPrintf(" pc %d\n", isIntegerObject(pc) ? integerValueOf(pc) : -1);
  }
}

// Follows senders through frames and contexts; stops after a bounded number of steps.
void printCallStackOf(Oop context) {
  for (int steps = 0; steps < 10000 && isContext(context); ++steps) {
    if (isMarriedOrWidowedContext(context) && isStillMarriedContext(context)) {
      Address fp = frameOfMarriedContext(context);
      for (; fp != 0; fp = frameCallerFP(fp)) printFrame(fp);
      context = frameCallerContext(frameOfMarriedContext(context));
      continue;
    }
    printContext(context);
    context = fetchPointerofObject(ContextSlot::sender, context);
  }
}

void printCallStack() {
  if (stackPage.load() == nullptr) return;
  Address fp = framePointer;
  for (; frameCallerFP(fp) != 0; fp = frameCallerFP(fp)) printFrame(fp);
  printFrame(fp);
  printCallStackOf(frameCallerContext(fp));
}

void printAllStacks() {
  jxPrintf("Active process\n");
  printCallStack();
  const Oop lists = fetchPointerofObject(SchedulerSlot::processLists, schedulerPointer());
  for (std::uint32_t priority = numSlotsOf(lists); priority > 0; --priority) {
    const Oop list = fetchPointerofObject(priority - 1, lists);
    for (Oop process = fetchPointerofObject(LinkedListSlot::firstLink, list); process != nilObject();
         process = fetchPointerofObject(ProcessSlot::nextLink, process)) {
      jxPrintf("\nProcess 0x%x priority %u\n", bits(process), priority);
      printCallStackOf(fetchPointerofObject(ProcessSlot::suspendedContext, process));
    }
  }
}

}  // namespace jexlet
