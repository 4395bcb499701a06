/*
 * Records events in a ring whose oldest entries are overwritten, and prints sends and activations
 * when the trace flags ask for it.
 */
#include "vm/interpreter/trace_log.h"

#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/object_memory_calls.h"

namespace jexlet {

void recordTraceLogEntry(Oop what, Oop oop, std::uint32_t source) {
  // The index counts words, three to an entry: 765 selects entry 255, the last, and then wraps to
  // 0. Adding anything but whole entries would break the division.
  traceLog[traceLogIndex / traceLogEntryWords] = {what, oop, source};
  traceLogIndex = (traceLogIndex + traceLogEntryWords) % traceLogWords;
}

void clearTraceLog() {
  traceLogIndex = 0;
  for (TraceLogEntry& entry : traceLog) entry = {};
}

void traceActivation(Oop what, Oop oop, Oop aMethod, Oop receiver, bool isBlock) {
  recordTraceLogEntry(what, oop, trace_source::machineCode);
  if (traceFlags & trace_flag::printSends) {
    printActivationNameForreceiverisBlockfirstTemporary(aMethod, receiver, isBlock, nilObject());
    jxPrintf("\n");
  }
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
