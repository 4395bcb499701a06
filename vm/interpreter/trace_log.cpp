#include "vm/interpreter/trace_log.h"

#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/object_memory_calls.h"

namespace jexlet {

void recordTraceLogEntry(Oop what, Oop oop, std::uint32_t source) {
  traceLog[traceLogIndex] = {what, oop, source};
  traceLogIndex = (traceLogIndex + 1) % traceLogSize;
}

void clearTraceLog() {
  traceLogIndex = 0;
  for (TraceLogEntry& entry : traceLog) entry = {};
}

void traceSend(std::uint32_t classTag) {
  const Oop aClass = classForClassTag(classTag);
  if (traceFlags & trace_flag::sends) recordTraceLogEntry(aClass, messageSelector, trace_source::interpreter);
  if (traceFlags & trace_flag::printSends) {
    printActivationNameForSelectorstartClass(messageSelector, aClass);
    jxPrintf("\n");
  }
}

}  // namespace jexlet
