// The interpreter's side of the collectors: its variables and the one frame walker that every walk
// of the stack pages uses.
#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

namespace {

// Visits a method word and moves the bytecode pointers that lie inside that method.
void visitMethodAndItsPointers(RootVisitor& visitor, Oop& methodWord, Address* derived[],
                               std::uint32_t count) {
  const Oop before = methodWord;
  visitor.visitRoot(methodWord);
  const std::int32_t delta = static_cast<std::int32_t>(bits(methodWord) - bits(before));
  if (delta == 0) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (*derived[i] >= heapBase) *derived[i] += delta;
  }
}

void visitWords(RootVisitor& visitor, Address from, Address to) {
  for (Address word = from; word <= to; word += 4) {
    if (wordAt(word) != 0) visitor.visitRoot(oopAt(word));
  }
}

void visitPage(RootVisitor& visitor, StackPage* page, bool running) {
  Address fp = page->headFP;
  Address sp = running ? page->headSP : page->headSP + 4;
  // The pointer into the head frame's method: the resume address of a suspended page; the running
  // page's lives in instructionPointer, moved with method.
  Address noPointer = 0;
  Address* pointerIntoMethod = running ? &noPointer : pointerAt<Address>(page->headSP);
  for (;;) {
    const std::uint32_t n = frameNumArgs(fp);
    if (isMachineCodeFrame(fp)) {
      visitWords(visitor, sp, fp + FrameOffset::machineCodeReceiver);
      if (frameHasContext(fp)) visitor.visitRoot(oopAt(fp + FrameOffset::context));
      visitor.visitRoot(mframeKezMethod(fp)->methodObject);
    } else {
      visitWords(visitor, sp, fp + FrameOffset::receiver);
      if (wordAt(fp + FrameOffset::context) != 0) visitor.visitRoot(oopAt(fp + FrameOffset::context));
      Address* derived[] = {pointerIntoMethod, pointerAt<Address>(fp + FrameOffset::savedIP)};
      visitMethodAndItsPointers(visitor, oopAt(fp + FrameOffset::method), derived, 2);
    }
    const Address caller = frameCallerFP(fp);
    if (caller == 0) {
      visitWords(visitor, fp + FrameOffset::firstArgument, page->baseAddress);
      return;
    }
    visitWords(visitor, fp + FrameOffset::firstArgument, fp + frameStackedReceiverOffsetNumArgs(n));
    pointerIntoMethod = pointerAt<Address>(fp + FrameOffset::callerSavedIP);
    sp = frameCallerSP(fp);
    fp = caller;
  }
}

}  // namespace

void writeBackActiveStackPage() {
  StackPage* page = stackPage.load();
  if (page == nullptr) return;
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
}

void visitInterpreterVariables(RootVisitor& visitor) {
  if (method != Oop{0}) {
    Address* derived[] = {&instructionPointer};
    visitMethodAndItsPointers(visitor, method, derived, 1);
  }
  if (newMethod != Oop{0}) visitor.visitRoot(newMethod);
  for (TraceLogEntry& entry : traceLog) {
    if (isNonImmediate(entry.first) && entry.first != Oop{0}) visitor.visitRoot(entry.first);
    if (isNonImmediate(entry.second) && entry.second != Oop{0}) visitor.visitRoot(entry.second);
  }
  for (Oop& selector : primTraceLog) {
    if (isNonImmediate(selector) && selector != Oop{0}) visitor.visitRoot(selector);
  }
}

void visitStackPages(RootVisitor& visitor) {
  if (stackLimit.load() == 0) return;
  StackPage* const running = stackPage.load();
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    if (!isFree(&pages[i])) visitPage(visitor, &pages[i], &pages[i] == running);
  }
}

// Every page in use is traced with the roots, so none is ever found unreachable; contexts whose
// frames are gone are still told apart lazily, by the widow test.
void markAndTraceActiveStackPages(RootVisitor& marker) {
  for (std::uint32_t i = 0; i < numStackPages; ++i) pages[i].trace = 0;
  visitStackPages(marker);
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    if (!isFree(&pages[i])) pages[i].trace = 2;
  }
}
void setTraceFlagOnContextsFramesPageIfNeeded(Oop) {}
bool markAndTraceUntracedReachableStackPages(RootVisitor&) { return false; }
void freeUntracedStackPages() {}

void flushMethodCacheEntriesInNewSpace() {
  for (std::uint32_t e = 0; e < methodCacheEntries * 4; e += 4) {
    if (methodCache[e + MethodCacheWord::selector] == 0) continue;
    const std::uint32_t selector = methodCache[e + MethodCacheWord::selector];
    const std::uint32_t found = methodCache[e + MethodCacheWord::method];
    if ((selector >= heapBase && selector < newSpaceLimit) || (found >= heapBase && found < newSpaceLimit)) {
      methodCache[e + MethodCacheWord::selector] = 0;
    }
  }
  flushAtCache();
}

void traceCollectionStart(GCMode mode) {
  if (traceFlags & 0x40) recordTraceLogEntry(integerObjectOf(static_cast<std::int32_t>(mode)), Oop{1}, 10);
}
void interpreterPostGCAction(GCMode) {}

std::uint32_t numStackPagesForReserve() { return numStackPages == 0 ? defaultNumStackPages : numStackPages; }

}  // namespace jexlet
