#include "vm/interpreter/stack_pages.h"

#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

std::uint32_t highBit(std::uint32_t n) {
  std::uint32_t position = 0;
  for (std::uint32_t step = 16; step > 0; step /= 2) {
    if (n >> step) {
      n >>= step;
      position += step;
    }
  }
  return n == 0 ? position : position + 1;
}

// A power of two, so that finding a frame's page is a shift, and large enough that the limit always
// lies frameRoomAboveLimit bytes below the base with a largest frame and the headroom under it.
std::uint32_t stackPageByteSize() {
  if (stackPageHeadroom == 0) stackPageHeadroom = osKezStackPageHeadroom();
  const std::uint32_t needed = stackPageHeadroom + frameRoomAboveLimit + stackLimitOffset;
  const std::uint32_t size = 1u << (highBit(needed - 1));
  return size;
}

std::uint32_t stackZoneBytes() { return (stackPageByteSize() + sizeof(StackPage)) * numStackPages + 4 + 16; }

void initializeStackPagesAt(Address zone) {
  zone = (zone + 15) & ~15u;
  bytesPerPage = stackPageByteSize();
  pageShift = highBit(bytesPerPage) - 1;
  pages = pointerAt<StackPage>(zone + bytesPerPage * numStackPages + 4);
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    StackPage& page = pages[i];
    page.lastAddress = zone + i * bytesPerPage;
    page.baseAddress = page.lastAddress + bytesPerPage;
    page.realStackLimit = page.baseAddress - frameRoomAboveLimit;
    page.stackLimit = page.realStackLimit;
    page.baseFP = 0;
    page.headFP = page.headSP = 0;
    page.trace = -1;
    page.nextPage = &pages[(i + 1) % numStackPages];
    page.prevPage = &pages[(i + numStackPages - 1) % numStackPages];
  }
  stackBasePlus1 = zone + 1;
  overflowLimit = (pages[0].baseAddress - pages[0].realStackLimit) * 3 / 5;
  mostRecentlyUsedPage = &pages[0];
  stackPage = nullptr;
}

bool isStackAddress(Address pointer) {
  return (pointer & 3) == 0 && pointer > pages[0].lastAddress &&
         pointer <= pages[numStackPages - 1].baseAddress;
}

static void unlink(StackPage* page) {
  page->prevPage->nextPage = page->nextPage;
  page->nextPage->prevPage = page->prevPage;
}
static void insertAfter(StackPage* page, StackPage* before) {
  page->prevPage = before;
  page->nextPage = before->nextPage;
  before->nextPage->prevPage = page;
  before->nextPage = page;
}

void markStackPageMostRecentlyUsed(StackPage* page) {
  if (page == mostRecentlyUsedPage) return;
  if (page != mostRecentlyUsedPage->nextPage) {
    unlink(page);
    insertAfter(page, mostRecentlyUsedPage);
  }
  mostRecentlyUsedPage = page;
}

void markStackPageNextMostRecentlyUsed(StackPage* page) {
  if (page->nextPage == mostRecentlyUsedPage) return;
  unlink(page);
  insertAfter(page, mostRecentlyUsedPage->prevPage);
}

void freeStackPage(StackPage* page) {
  page->baseFP = 0;
  if (page == mostRecentlyUsedPage) {
    mostRecentlyUsedPage = page->prevPage;
    return;
  }
  if (isFree(page->prevPage)) return;
  unlink(page);
  insertAfter(page, mostRecentlyUsedPage);
}

StackPage* newStackPage() {
  StackPage* page = mostRecentlyUsedPage->nextPage;
  if (!isFree(page)) divorceFramesIn(page);
  return page;
}

void setStackPageAndLimit(StackPage* page) {
  stackPage = page;
  Address expected = stackLimit.load();
  while (expected != forcedStackLimit &&
         !stackLimit.compare_exchange_weak(expected, page->stackLimit.load())) {
  }
  markStackPageMostRecentlyUsed(page);
}

std::uint32_t minimumUnusedHeadroom() {
  std::uint32_t least = pages[0].baseAddress - pages[0].lastAddress;
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    Address address = pages[i].lastAddress;
    while (address + 4 <= pages[i].baseAddress && wordAt(address + 4) == 0) address += 4;
    least = std::min(least, address - pages[i].lastAddress);
  }
  return least;
}

void reportMinimumUnusedHeadroom() {
  const std::uint32_t usable = bytesPerPage - frameRoomAboveLimit - stackLimitOffset;
  jxPrintf("stack page bytes %ld available headroom %ld minimum unused headroom %ld\n",
           static_cast<long>(bytesPerPage), static_cast<long>(usable), static_cast<long>(minimumUnusedHeadroom()));
}

bool isFrameonPage(Address fp, const StackPage* page) {
  for (Address frame = page->headFP; frame != 0; frame = frameCallerFP(frame)) {
    if (frame == fp) return true;
  }
  return false;
}

Address findFrameAboveinPage(Address fp, const StackPage* page) {
  Address above = 0;
  for (Address frame = page->headFP; frame != 0; frame = frameCallerFP(frame)) {
    if (frame == fp) return above;
    above = frame;
  }
  return 0;
}

Address checkedFindFrameAboveinPage(Address fp, const StackPage* page) {
  if (!isFrameonPage(fp, page)) error("did not find theFP in stack page");
  return findFrameAboveinPage(fp, page);
}

Address findSPOfon(Address fp, const StackPage* page) {
  if (fp == page->headFP) {
    const Address sp = page == stackPage.load() ? page->headSP : page->headSP + 4;
    return page->headSP < page->headFP ? sp : frameReceiverOffset(fp);
  }
  return frameCallerSP(checkedFindFrameAboveinPage(fp, page));
}

// The collectors' view of the interpreter: its variables and the one frame walker that every
// walk of the stack pages uses. These live beside the pages so that every program that has pages
// has them.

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

std::uint32_t numStackPagesForReserve() { return numStackPages == 0 ? defaultNumStackPages : numStackPages; }

}  // namespace jexlet
