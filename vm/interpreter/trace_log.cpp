#include "vm/interpreter/trace_log.h"

#include "vm/host.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/stack_pages.h"

namespace jexlet {

namespace {

void printStringOf(Oop oop) {
  if (isNonImmediate(oop) && isBytes(oop)) {
    jxPrintf("%.*s", static_cast<int>(numBytesOf(oop)), firstFixedField<const char>(oop));
  } else {
    jxPrintf("0x%x", bits(oop));
  }
}

// Classes keep their name in slot 6; metaclasses the class in slot 5.
void printNameOfClass(Oop aClass) {
  if (isImmediate(aClass) || !isPointers(aClass)) {
    jxPrintf("bad class");
    return;
  }
  constexpr std::uint32_t nameSlot = 6, thisClassSlot = 5;
  if (numSlotsOf(aClass) > nameSlot && isBytes(fetchPointerofObject(nameSlot, aClass))) {
    printStringOf(fetchPointerofObject(nameSlot, aClass));
  } else if (numSlotsOf(aClass) > thisClassSlot && isPointers(fetchPointerofObject(thisClassSlot, aClass))) {
    printNameOfClass(fetchPointerofObject(thisClassSlot, aClass));
    jxPrintf(" class");
  } else {
    jxPrintf("bad class");
  }
}

}  // namespace

void recordTraceLogEntry(Oop first, Oop second, std::int32_t event) {
  traceLog[traceLogIndex] = {first, second, integerObjectOf(event)};
  traceLogIndex = (traceLogIndex + 1) % traceLogSize;
}

void printActivationNameForSelectorstartClass(Oop selector, Oop aClass) {
  printNameOfClass(aClass);
  jxPrintf(">>");
  printStringOf(selector);
}

void traceSend(std::uint32_t classTag) {
  const Oop aClass = classForClassTag(classTag);
  if (traceFlags & 2) recordTraceLogEntry(aClass, messageSelector, trace_event::send);
  if (traceFlags & 1) {
    printActivationNameForSelectorstartClass(messageSelector, aClass);
    jxPrintf("\n");
  }
}

void dumpPrimTraceLog() {
  for (std::uint32_t i = 0; i < traceLogSize; ++i) {
    const Oop selector = primTraceLog[(primTraceLogIndex + i) % traceLogSize];
    if (selector == Oop{0}) continue;
    printStringOf(selector);
    jxPrintf("\n");
  }
}

void printCallStack() {
  StackPage* page = stackPage.load();
  if (page == nullptr) return;
  for (Address fp = framePointer; fp != 0; fp = frameCallerFP(fp)) {
    const Oop aMethod = frameMethod(fp);
    jxPrintf("0x%x ", fp);
    printActivationNameForSelectorstartClass(findSelectorOfMethod(aMethod),
                                             findClassOfMethodforReceiver(aMethod, frameReceiver(fp)));
    jxPrintf("\n");
  }
}

}  // namespace jexlet
