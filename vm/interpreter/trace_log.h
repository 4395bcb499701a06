// Two small rings of recent events for diagnosis. The trace log holds sends, block activations,
// closure creations, process switches, collections and stack overflows as three words: what (the
// receiver's class for a send, else a SmallInteger event), an object or SmallInteger, and the
// source, a plain number. The primitive trace holds the selectors of called primitives and
// SmallInteger markers for collections. The collector traces the first two words of the one and
// every word of the other, so those hold objects or SmallIntegers only. Neither ring changes the
// running system.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// The events, as the printers name them.
namespace trace_event {
inline constexpr std::int32_t contextSwitch = 1, blockActivation = 2, closureCreation = 3, incrementalGC = 4,
                              fullGC = 5, compactCode = 6, callback = 11, callbackReturn = 12,
                              stackOverflow = 13;
}
// What caused an entry: machine code or the interpreter, or the operation that switched processes.
namespace trace_source {
inline constexpr std::uint32_t unknown = 0, machineCode = 1, interpreter = 2, callbackEnter = 3,
                               callbackLeave = 4, enterCritical = 5, exitCritical = 6, resume = 7,
                               semaphoreSignal = 8, suspend = 9, wait = 10, yield = 11, eventCheck = 12;
inline constexpr std::uint32_t count = 17;
}  // namespace trace_source

// The bits of traceFlags.
namespace trace_flag {
inline constexpr std::uint32_t printSends = 1, sends = 2, blockActivations = 4, primitives = 8,
                               processSwitches = 0x10, stackOverflows = 0x20;
inline constexpr std::uint32_t collections = processSwitches;  // the same bit logs both
}  // namespace trace_flag

struct TraceLogEntry {
  Oop what;
  Oop oop;
  std::uint32_t source;
};
inline constexpr std::uint32_t traceLogSize = 256;
inline constexpr std::uint32_t traceLogEntryWords = sizeof(TraceLogEntry) / sizeof(std::uint32_t);
inline constexpr std::uint32_t traceLogWords = traceLogSize * traceLogEntryWords;
inline TraceLogEntry traceLog[traceLogSize];
// The word index of the next entry, as the tools that read the log as words count it.
inline std::uint32_t traceLogIndex;
inline constexpr std::uint32_t primTraceLogSize = 256;
inline Oop primTraceLog[primTraceLogSize];
inline std::uint8_t primTraceLogIndex;

void recordTraceLogEntry(Oop what, Oop oop, std::uint32_t source);
inline void recordTraceEvent(std::int32_t event, Oop oop, std::uint32_t source) {
  recordTraceLogEntry(integerObjectOf(event), oop, source);
}
inline void recordPrimTrace(Oop selectorOrMarker) { primTraceLog[primTraceLogIndex++] = selectorOrMarker; }
void clearTraceLog();
// Trace flags 1 and 2 at a send.
void traceSend(std::uint32_t classTag);
// The entry {what, oop} for an activation of aMethod (or of one of its blocks) that machine code
// makes, printed too under trace flag 1.
void traceActivation(Oop what, Oop oop, Oop aMethod, Oop receiver, bool isBlock);

// Prints the rings, oldest first (the printers' side, in the debug library).
void dumpTraceLog();
void dumpPrimTraceLog();
void printLogEntryAt(std::uint32_t wordIndex);
void printPrimLogEntryAt(std::uint32_t index);

}  // namespace jexlet
