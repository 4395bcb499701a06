// The trace rings printed oldest first, for crash reports and the debug menu.
#include "vm/debug/debug_output.h"
#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/forwarding.h"

namespace jexlet {

namespace {

constexpr const char* sourceNames[trace_source::count] = {"?",
                                                          "m",
                                                          "i",
                                                          "callbackEnter",
                                                          "callbackLeave",
                                                          "enterCritical",
                                                          "exitCritical",
                                                          "resume",
                                                          "signal",
                                                          "suspend",
                                                          "wait",
                                                          "yield",
                                                          "eventcheck",
                                                          "threadsched",
                                                          "ownVM",
                                                          "bindToThread",
                                                          "switchIfNecessary"};

const char* sourceName(std::uint32_t source) {
  return source < trace_source::count ? sourceNames[source] : "?";
}

// The text of an event; events that name an object print it after the text.
struct EventText {
  std::int32_t event;
  const char* text;
  bool withOop;
};
constexpr EventText eventTexts[] = {
    {trace_event::contextSwitch, "context switch from ", true},
    {trace_event::blockActivation, " [] in ", true},
    {trace_event::closureCreation, "create [] ", true},
    {trace_event::incrementalGC, "incrementalGC", false},
    {trace_event::fullGC, "fullGC", false},
    {trace_event::compactCode, "compactCode", false},
    {trace_event::callback, "callback", false},
    {trace_event::callbackReturn, "return from callback", false},
    {trace_event::stackOverflow, "stack overflow", false},
};

void printEvent(const TraceLogEntry& entry) {
  const std::int32_t event = integerValueOf(entry.what);
  for (const EventText& each : eventTexts) {
    if (each.event != event) continue;
    print(each.text);
    if (each.withOop) printHex(bits(entry.oop));
    return;
  }
  jxPrintf("event %d", event);
}

void printSend(const TraceLogEntry& entry) {
  printChar(' ');
  printNameOfClasscount(entry.what, 5);
  print(">>");
  const Oop selector = entry.oop;
  if (isNonImmediate(selector) && addressCouldBeObj(bits(selector)))
    printStringOf(followMaybeForwarded(selector));
}

// Oldest first: from the next slot to the end when the ring has wrapped, then from the start; the
// slots are `step` apart.
template <class Print>
void printRingOldestFirst(std::uint32_t next, std::uint32_t size, bool wrapped, Print printAt,
                          std::uint32_t step = 1) {
  if (wrapped) {
    for (std::uint32_t i = next; i < size; i += step) printAt(i);
  }
  for (std::uint32_t i = 0; i < next; i += step) printAt(i);
}

const TraceLogEntry& entryAtWord(std::uint32_t wordIndex) {
  return traceLog[wordIndex % traceLogWords / traceLogEntryWords];
}

bool isEmpty(const TraceLogEntry& entry) { return entry.what == Oop{0}; }

}  // namespace

void printLogEntryAt(std::uint32_t wordIndex) {
  const TraceLogEntry& entry = entryAtWord(wordIndex);
  if (entry.source <= trace_source::interpreter) {
    print(sourceName(entry.source));
    printChar(' ');
  }
  if (isIntegerObject(entry.what)) {
    printEvent(entry);
  } else {
    printSend(entry);
  }
  if (entry.source > trace_source::interpreter) {
    printChar(' ');
    print(sourceName(entry.source));
  }
  printChar('\n');
}

void dumpTraceLog() {
  if (isEmpty(entryAtWord(traceLogIndex + traceLogWords - traceLogEntryWords))) return;
  printRingOldestFirst(traceLogIndex, traceLogWords, !isEmpty(entryAtWord(traceLogIndex)), printLogEntryAt,
                       traceLogEntryWords);
}

void printPrimLogEntryAt(std::uint32_t index) {
  const Oop entry = primTraceLog[index % primTraceLogSize];
  if (entry == Oop{0}) {
    printNum(static_cast<std::int32_t>(index));
    print("!!!");
  } else if (entry == integerObjectOf(trace_event::incrementalGC)) {
    print("**IncrementalGC**");
  } else if (entry == integerObjectOf(trace_event::fullGC)) {
    print("**FullGC**");
  } else if (entry == integerObjectOf(trace_event::compactCode)) {
    print("**CompactCode**");
  } else if (isImmediate(entry) || !addressCouldBeObj(bits(entry))) {
    print("???");
  } else {
    printStringOf(followMaybeForwarded(entry));
  }
}

void dumpPrimTraceLog() {
  const std::uint32_t next = primTraceLogIndex;
  if (primTraceLog[(next + primTraceLogSize - 1) % primTraceLogSize] == Oop{0}) return;
  printRingOldestFirst(next, primTraceLogSize, primTraceLog[next] != Oop{0}, [](std::uint32_t i) {
    printPrimLogEntryAt(i);
    printChar('\n');
  });
}

}  // namespace jexlet
