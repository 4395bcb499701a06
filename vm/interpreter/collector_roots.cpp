// The collectors' view of the interpreter: its variables and the one frame walker that every walk
// of the stack pages uses, the marking of pages reached from live activations, and what the
// interpreter forgets or tells the image around a collection.
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/stack_pages.h"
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
      visitor.visitRoot(mframeHomeMethod(fp)->methodObject);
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
  visitProfilingRoots(visitor);
  for (TraceLogEntry& entry : traceLog) {
    if (isNonImmediate(entry.what) && entry.what != Oop{0}) visitor.visitRoot(entry.what);
    if (isNonImmediate(entry.oop) && entry.oop != Oop{0}) visitor.visitRoot(entry.oop);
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

// Marking reaches a page from the active page, through the caller context of each base frame, and
// through every married context it marks. A page that none of these reaches belongs to no live
// activation and is freed after marking; its contexts then read as widows.
namespace {

void tracePage(RootVisitor& marker, StackPage* page) {
  page->trace = 2;
  visitPage(marker, page, page == stackPage.load());
}

StackPage* pageOfLiveSpouse(Oop context) {
  if (!isContext(context) || !isIntegerObject(fetchPointerofObject(ContextSlot::sender, context)))
    return nullptr;
  if (isWidowedContext(context)) return nullptr;
  return stackPageFor(frameOfMarriedContext(context));
}

}  // namespace

void markAndTraceActiveStackPages(RootVisitor& marker) {
  if (stackLimit.load() == 0) return;
  for (std::uint32_t i = 0; i < numStackPages; ++i) pages[i].trace = 0;
  for (StackPage* page = stackPage.load(); page != nullptr && !isFree(page) && page->trace < 2;
       page = pageOfLiveSpouse(oopAt(page->baseAddress)))
    tracePage(marker, page);
}

void setTraceFlagOnContextsFramesPageIfNeeded(Oop context) {
  if (stackLimit.load() == 0) return;
  if (StackPage* page = pageOfLiveSpouse(context); page != nullptr && page->trace == 0) page->trace = 1;
}

bool markAndTraceUntracedReachableStackPages(RootVisitor& marker) {
  if (stackLimit.load() == 0) return false;
  bool traced = false;
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    if (isFree(&pages[i]) || pages[i].trace != 1) continue;
    tracePage(marker, &pages[i]);
    traced = true;
  }
  return traced;
}

void freeUntracedStackPages() {
  if (stackLimit.load() == 0) return;
  for (std::uint32_t i = 0; i < numStackPages; ++i)
    if (!isFree(&pages[i]) && pages[i].trace == 0) freeStackPage(&pages[i]);
}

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
  const Oop code = integerObjectOf(mode == GCMode::Full ? trace_event::fullGC : trace_event::incrementalGC);
  if (traceFlags & trace_flag::collections) recordTraceLogEntry(code, code, 0);
  if (traceFlags & trace_flag::primitives) recordPrimTrace(code);
}
void interpreterPostGCAction(GCMode mode) {
  if (mode != GCMode::Become) signalGCSemaphore();
}

}  // namespace jexlet
