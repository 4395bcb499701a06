// Two small rings of recent events for diagnosis: sends, closure creations, process switches and
// stack overflows in one, the selectors of called primitives in the other. Neither changes the
// running system. Entries hold SmallIntegers or objects only, since the collector traces them.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

namespace trace_event {
inline constexpr std::int32_t contextSwitch = 1, send = 2, closureCreation = 3, stackOverflow = 13;
}
// What caused a process switch, as the trace log records it.
namespace trace_source {
inline constexpr std::int32_t unknown = 0, machineCode = 1, interpreter = 2, callbackEnter = 3,
                              callbackLeave = 4, enterCritical = 5, exitCritical = 6, resume = 7,
                              semaphoreSignal = 8, suspend = 9, wait = 10, yield = 11;
}

struct TraceLogEntry {
  Oop first;
  Oop second;
  Oop event;  // a SmallInteger
};
inline constexpr std::uint32_t traceLogSize = 256;
inline TraceLogEntry traceLog[traceLogSize];
inline std::uint32_t traceLogIndex;
inline Oop primTraceLog[traceLogSize];
inline std::uint8_t primTraceLogIndex;

void recordTraceLogEntry(Oop first, Oop second, std::int32_t event);
inline void recordPrimTrace(Oop selector) { primTraceLog[primTraceLogIndex++] = selector; }
// Trace flags 1 and 2 at a send.
void traceSend(std::uint32_t classTag);

void printCallStack();
void dumpPrimTraceLog();
// With the object printers (vm/debug).
void printActivationNameForSelectorstartClass(Oop selector, Oop aClass);

}  // namespace jexlet
