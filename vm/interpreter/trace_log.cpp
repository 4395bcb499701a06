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

}  // namespace

void recordTraceLogEntry(Oop first, Oop second, std::int32_t event) {
  traceLog[traceLogIndex] = {first, second, integerObjectOf(event)};
  traceLogIndex = (traceLogIndex + 1) % traceLogSize;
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

}  // namespace jexlet
