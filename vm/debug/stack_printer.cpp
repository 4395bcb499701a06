// Stack pages, frames, contexts and processes printed for crash reports and debuggers. They only
// read: a married-looking context is tested without being killed, and every object is checked
// before it is followed, since they run on broken systems.
#include <cstdio>
#include <cwchar>

#include "vm/debug/debug_output.h"
#include "vm/debug/heap_checkers.h"
#include "vm/debug/object_printers.h"
#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/class_table.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/free_space.h"
#include "vm/memory/heap_walk.h"

namespace jexlet {

namespace {

constexpr std::int32_t classNameDepth = 5;
// Chains of senders and lists of processes are followed at most this far.
constexpr std::uint32_t walkLimit = 1u << 20;

bool isObject(Oop oop) { return isNonImmediate(oop) && addressCouldBeObj(bits(oop)); }
bool haveStackZone() { return stackLimit.load() != 0 && pages != nullptr; }
bool isFrameAddress(Address fp) { return haveStackZone() && isStackAddress(fp); }
std::uint32_t pageIndexOf(const StackPage* page) { return static_cast<std::uint32_t>(page - pages); }

Oop slotOrNil(std::uint32_t index, Oop object) {
  return isObject(object) && isPointers(object) && index < numSlotsOf(object)
             ? fetchPointerofObject(index, object)
             : nilObject();
}

// The printers serve crash reports and heaps without a scheduler too, so they find it step by step.
Oop activeProcessOrNil() {
  return slotOrNil(SchedulerSlot::activeProcess,
                   slotOrNil(AssociationSlot::value, maybeSplObj(SpecialObject::SchedulerAssociation)));
}

bool looksMarried(Oop context) {
  return isObject(context) && isContext(context) && isMarriedOrWidowedContext(context);
}
bool isLiveMarried(Oop context) {
  return looksMarried(context) && haveStackZone() &&
         checkIsStillMarriedContextcurrentFP(context, framePointer);
}

// The stack pointer of a frame: the registers for the running one, the page's head (above its
// pushed resume address), or above the frame it called; 0 when it cannot be found.
Address stackPointerOfFrame(Address fp) {
  if (fp == framePointer) return addressOf(stackPointer);
  const StackPage* page = stackPageFor(fp);
  if (isFree(page)) return 0;
  if (fp == page->headFP) return page->headSP + 4;
  for (Address frame = page->headFP; frame != 0 && isFrameAddress(frame); frame = frameCallerFP(frame)) {
    if (frameCallerFP(frame) == fp) return frameCallerSP(frame);
  }
  return 0;
}

// Where the instruction pointer a frame resumes at is kept: the page's pushed resume address, or the
// frame it called; 0 for the running frame, whose pointer is in the registers.
Address instructionPointerSlotOfFrame(Address fp) {
  if (fp == framePointer) return 0;
  const StackPage* page = stackPageFor(fp);
  if (fp == page->headFP) return page->headSP;
  for (Address frame = page->headFP; frame != 0 && isFrameAddress(frame); frame = frameCallerFP(frame)) {
    if (frameCallerFP(frame) == fp) return frame + FrameOffset::callerSavedIP;
  }
  return 0;
}

Address headFrameOf(const StackPage* page) { return page == stackPage.load() ? framePointer : page->headFP; }
Address headSPOf(const StackPage* page) {
  return page == stackPage.load() ? addressOf(stackPointer) : page->headSP + 4;
}

Address baseFrameOf(Address fp) {
  for (std::uint32_t steps = 0; frameCallerFP(fp) != 0 && steps < walkLimit; ++steps) fp = frameCallerFP(fp);
  return fp;
}

void printActivationNameOfFrame(Address fp) {
  const Oop aMethod = frameMethod(fp);
  const Oop firstTemporary = isObject(aMethod) && isOopCompiledMethod(aMethod) && tempCountOf(aMethod) > 0
                                 ? noInlineTemporaryin(0, fp)
                                 : nilObject();
  printActivationNameForreceiverisBlockfirstTemporary(frameMethod(fp), frameReceiver(fp),
                                                      frameIsBlockActivation(fp), firstTemporary);
}

void printActivationNameOfContext(Oop context) {
  printActivationNameForreceiverisBlockfirstTemporary(slotOrNil(ContextSlot::method, context),
                                                      slotOrNil(ContextSlot::receiver, context),
                                                      slotOrNil(ContextSlot::closure, context) != nilObject(),
                                                      slotOrNil(ContextSlot::firstTemporary, context));
}

// The pc an instruction pointer into the frame's method stands for, for the frame printers.
void printBytecodeOffset(Address ip, Address fp) {
  const Oop aMethod = frameMethod(fp);
  if (!isMachineCodeFrame(fp) && ip > bits(aMethod) && isObject(aMethod)) {
    jxPrintf(" (pc %u)", ip - bits(aMethod) - (baseHeaderSize - 2));
  }
}

void printPageLine(const char* label, const StackPage* page) {
  print(label);
  printHex(addressOf(page));
  print(" (");
  printNum(static_cast<std::int32_t>(pageIndexOf(page)));
  print(")");
}

template <class Visit>
void pagesInRingOrderDo(bool inUseOnly, Visit visit) {
  if (!haveStackZone()) return;
  StackPage* page = mostRecentlyUsedPage;
  for (std::uint32_t i = 0; i < numStackPages; ++i, page = page->prevPage) {
    if (!inUseOnly || !isFree(page)) visit(page);
  }
}

template <class Visit>
void pagesInIndexOrderDo(bool inUseOnly, Visit visit) {
  if (!haveStackZone()) return;
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    if (!inUseOnly || !isFree(&pages[i])) visit(&pages[i]);
  }
}

void printFrameLabel(const char* label, Address address) {
  printHex(address);
  jxPrintf(":%12s: ", label);
}

// The words a frame keeps for itself below the frame pointer, then its temporaries and stack.
void printFrameBody(Address fp, Address sp) {
  const bool machineCode = isMachineCodeFrame(fp);
  if (machineCode) {
    printFrameLabel("method", fp + FrameOffset::method);
    printHex(wordAt(fp + FrameOffset::method));
    if (frameIsBlockActivation(fp)) {
      print("  hm: ");
      printHex(bits(frameMethod(fp)));
    }
    printChar('\n');
  } else {
    printFrameOopat("method", fp + FrameOffset::method);
  }
  printFrameFlagsForFP(fp);
  printFrameOopat("context", fp + FrameOffset::context);
  if (!machineCode) {
    printFrameLabel("saved ip", fp + FrameOffset::savedIP);
    printHex(wordAt(fp + FrameOffset::savedIP));
    printBytecodeOffset(wordAt(fp + FrameOffset::savedIP), fp);
    printChar('\n');
  }
  printFrameOopat("receiver", frameReceiverOffset(fp));
  const std::uint32_t n = frameNumArgs(fp);
  const bool knowsTemporaries = !frameIsBlockActivation(fp) && isObject(frameMethod(fp));
  const std::uint32_t temporaries = knowsTemporaries ? tempCountOf(frameMethod(fp)) : 0;
  std::uint32_t index = n;
  for (Address word = frameFirstTemporaryAddress(fp); word >= sp && word > frameReceiverOffset(fp) - 4 * 300;
       word -= 4, ++index) {
    if (!knowsTemporaries) {
      printFrameOopat("temp/stck", word);
    } else if (index < temporaries) {
      printFrameOopindexat("temp", index, word);
    } else {
      printFrameOopat("stck", word);
    }
  }
}

void printFramesFromBase(Address fp, Address sp, bool brief) {
  // Callers first: collect the page's frames from fp down to its base.
  Address frames[1024];
  Address sps[1024];
  std::uint32_t count = 0;
  for (Address frame = fp, frameSP = sp; frame != 0 && isFrameAddress(frame) && count < 1024;
       frameSP = frameCallerSP(frame), frame = frameCallerFP(frame)) {
    frames[count] = frame;
    sps[count++] = frameSP;
  }
  while (count > 0) {
    --count;
    if (brief) {
      shortPrintFrame(frames[count]);
    } else {
      printFrameWithSP(frames[count], sps[count]);
      printChar('\n');
    }
  }
}

void printFramesOfPage(const StackPage* page, bool brief) {
  if (isFree(page)) return;
  printFramesFromBase(headFrameOf(page), headSPOf(page), brief);
}

void printFramesOnPagesInUse(bool brief) {
  pagesInRingOrderDo(true, [brief](StackPage* page) {
    print("page ");
    printHex(addressOf(page));
    printChar('\n');
    printFramesOfPage(page, brief);
  });
}

// The context chain of a single context, up to a married one; answers where it stopped.
Oop printSingleContexts(Oop context) {
  for (std::uint32_t steps = 0; steps < walkLimit && isObject(context) && isContext(context); ++steps) {
    if (looksMarried(context)) return context;
    shortPrintContext(context);
    context = slotOrNil(ContextSlot::sender, context);
  }
  return context;
}

// Frames and contexts alternately, from a frame or a context, until the chain ends or meets a widow.
void printChain(Address fp, Oop context, bool full) {
  for (std::uint32_t steps = 0; steps < walkLimit; ++steps) {
    if (fp != 0) {
      if (isFree(stackPageFor(fp))) {
        printHex(fp);
        print(" is on a free page?!\n");
        return;
      }
      for (; frameCallerFP(fp) != 0 && steps < walkLimit; fp = frameCallerFP(fp), ++steps) {
        if (full)
          printFrame(fp);
        else
          shortPrintFrame(fp);
      }
      if (full)
        printFrame(fp);
      else
        shortPrintFrame(fp);
      context = followMaybeForwarded(frameCallerContext(fp));
      fp = 0;
    }
    if (!isObject(context) || !isContext(context)) return;
    if (looksMarried(context)) {
      if (!isLiveMarried(context)) {
        print("widowed caller frame ");
        printHex(bits(fetchPointerofObject(ContextSlot::sender, context)) - 1);
        printChar('\n');
        shortPrintContext(context);
        return;
      }
      fp = frameOfMarriedContext(context);
      continue;
    }
    if (full)
      printContext(context);
    else
      shortPrintContext(context);
    context = slotOrNil(ContextSlot::sender, context);
  }
}

void printProcessHeading(Oop process) {
  printNameOfClasscount(isObject(process) ? fetchClassOf(process) : nilObject(), classNameDepth);
  printChar(' ');
  printHex(bits(process));
  print(" priority ");
  const Oop priority = slotOrNil(ProcessSlot::priority, process);
  printNum(isIntegerObject(priority) ? integerValueOf(priority) : -1);
  printChar('\n');
}

bool isInstanceOf(Oop object, Oop aClass) {
  return isObject(aClass) && aClass != nilObject() && fetchClassOfNonImm(object) == aClass;
}

}  // namespace

void printStackPage(StackPage* page) {
  printPageLine("page ", page);
  print("  (trace: ");
  printNum(page->trace);
  print(")");
  if (isFree(page)) print(" (free)");
  if (page == mostRecentlyUsedPage) print(" (MRU)");
  print("\n\tba: ");
  printHex(page->baseAddress);
  print(" - sl: ");
  printHex(page->realStackLimit);
  print(" - sl-so: ");
  printHex(page->realStackLimit - stackLimitOffset);
  print(" - la:");
  printHex(page->lastAddress);
  printChar('\n');
  if (!isFree(page)) {
    print("\tbaseFP ");
    printHex(page->baseFP);
    print("\theadFP ");
    printHex(page->headFP);
    print("\theadSP ");
    printHex(page->headSP);
    printChar('\n');
  }
  printPageLine("\tprev ", page->prevPage);
  printPageLine(" next ", page->nextPage);
  printChar('\n');
}

void printStackPages() {
  pagesInIndexOrderDo(false, [](StackPage* page) {
    printStackPage(page);
    printChar('\n');
  });
}
void printStackPagesInUse() {
  pagesInIndexOrderDo(true, [](StackPage* page) {
    printStackPage(page);
    printChar('\n');
  });
}
void printStackPageList() {
  pagesInRingOrderDo(false, [](StackPage* page) {
    printStackPage(page);
    printChar('\n');
  });
}
void printStackPageListInUse() {
  pagesInRingOrderDo(true, [](StackPage* page) {
    printStackPage(page);
    printChar('\n');
  });
}

void shortPrintFrame(Address fp) {
  if ((fp & 3) != 0 || !isFrameAddress(fp)) {
    print("invalid frame pointer\n");
    return;
  }
  printHex(fp);
  print(isMachineCodeFrame(fp) ? " M " : " I ");
  printActivationNameOfFrame(fp);
  printChar(' ');
  shortPrintOop(frameReceiver(fp));
}

void shortPrintFrameAndNCallers(Address fp, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && fp != 0 && isFrameAddress(fp); ++i, fp = frameCallerFP(fp)) {
    shortPrintFrame(fp);
  }
}
void shortPrintFrameAndCallers(Address fp) { shortPrintFrameAndNCallers(fp, walkLimit); }

Oop shortReversePrintFrameAndCallers(Address fp) {
  if (!isFrameAddress(fp)) {
    print("invalid frame pointer\n");
    return nilObject();
  }
  printFramesFromBase(fp, 0, true);
  return followMaybeForwarded(frameCallerContext(baseFrameOf(fp)));
}

void printFrameFlagsForFP(Address fp) {
  const bool machineCode = isMachineCodeFrame(fp);
  const Address address = fp + (machineCode ? FrameOffset::method : FrameOffset::flags);
  const std::uint32_t flags = machineCode ? wordAt(address) & mframe_flags::mask : wordAt(address);
  printHex(address);
  print(machineCode ? ": mcfrm flags: " : ":intfrm flags: ");
  printHex(flags);
  if (flags != 0) {
    printChar('=');
    printNum(static_cast<std::int32_t>(flags));
  }
  print("  numArgs: ");
  printNum(static_cast<std::int32_t>(frameNumArgs(fp)));
  print(frameHasContext(fp) ? " hasContext" : " noContext");
  print(frameIsBlockActivation(fp) ? " isBlock" : " notBlock");
  printChar('\n');
}

void printFrameOopat(const char* label, Address address) {
  printFrameLabel(label, address);
  const Oop value = oopAt(address);
  printHex(bits(value));
  print("\t=");
  printOopShort(value);
  printChar('\n');
}

void printFrameOopindexat(const char* label, std::uint32_t index, Address address) {
  char numbered[16];
  std::snprintf(numbered, sizeof numbered, "%s%u", label, index);
  printFrameOopat(numbered, address);
}

void printFrameThingatextra(const char* label, Address address, const char* extra) {
  printFrameLabel(label, address);
  printHex(wordAt(address));
  printChar(' ');
  printNum(static_cast<std::int32_t>(wordAt(address)));
  print(extra);
  printChar('\n');
}

void printFrameWithSP(Address fp, Address sp) {
  if (!isFrameAddress(fp)) {
    print("invalid frame pointer\n");
    return;
  }
  const std::uint32_t n = frameNumArgs(fp);
  const Address stackedReceiver = fp + frameStackedReceiverOffsetNumArgs(n);
  // A base frame's page ends in its caller context; above another frame lies the caller's stack.
  if (frameCallerFP(fp) == 0) {
    printFrameOopat("(caller ctxt", stackedReceiver + 8);
  } else {
    printFrameOopat("(saved ctxt", stackedReceiver + 4);
  }
  printFrameOopat("rcvr/clsr", stackedReceiver);
  for (std::uint32_t i = 0; i < n; ++i) printFrameOopindexat("arg", i, fp + 4 * (n - i + 1));
  const Address callerIP = frameCallerSavedIP(fp);
  if (callerIP == ceReturnToInterpreterTrampoline) {
    printFrameThingatextra("caller ip", fp + FrameOffset::callerSavedIP, " ceReturnToInterpreter");
  } else {
    printFrameLabel("caller ip", fp + FrameOffset::callerSavedIP);
    printHex(callerIP);
    if (Oop{callerIP} == nilObject())
      print("=nil");
    else
      jxPrintf("=%ld", static_cast<long>(callerIP));
    printChar('\n');
  }
  printFrameLabel("saved fp", fp);
  printHex(frameCallerFP(fp));
  printChar('\n');
  printFrameBody(fp, sp);
  const Address slot = instructionPointerSlotOfFrame(fp);
  const Address ip = slot == 0 ? instructionPointer : wordAt(slot);
  printFrameLabel("frame ip", slot == 0 ? sp : slot);
  printHex(ip);
  printBytecodeOffset(ip, fp);
  printChar('\n');
}

void printFrame(Address fp) {
  if (!isFrameAddress(fp)) {
    print("invalid frame pointer\n");
    return;
  }
  if (isFree(stackPageFor(fp))) {
    printHex(fp);
    print(" is on a free page?!\n");
    return;
  }
  Address sp = stackPointerOfFrame(fp);
  if (sp == 0) {
    print("could not find sp; using bogus value\n");
    sp = frameReceiverOffset(fp);
  }
  printFrameWithSP(fp, sp);
}

void printFrameAndCallersSPshort(Address fp, Address sp, bool brief) { printFramesFromBase(fp, sp, brief); }
void printFramesInPage(StackPage* page) { printFramesOfPage(page, false); }
void shortPrintFramesInPage(StackPage* page) { printFramesOfPage(page, true); }
void printFramesOnStackPageListInUse() { printFramesOnPagesInUse(false); }
void shortPrintFramesOnStackPageListInUse() { printFramesOnPagesInUse(true); }
void printExternalHeadFrame() {
  if (stackPage.load() != nullptr) printFrameWithSP(framePointer, addressOf(stackPointer));
}

void shortPrintContext(Oop context) {
  printHex(bits(context));
  if (!isObject(context) || !isContext(context)) {
    print(" is not a context\n");
    return;
  }
  if (!looksMarried(context)) {
    print(" s ");
  } else if (isLiveMarried(context)) {
    const Address fp = frameOfMarriedContext(context);
    print(isMachineCodeFrame(fp) ? " M (" : " I (");
    printHex(fp);
    print(") ");
  } else {
    print(" w ");
  }
  if (findHomeForContext(context) == noObject) {
    print(" BOGUS CONTEXT (can't determine home)");
  } else {
    printActivationNameOfContext(context);
  }
  printChar('\n');
}

void printContext(Oop context) {
  shortPrintContext(context);
  if (!isObject(context) || !isContext(context)) return;
  if (looksMarried(context)) {
    print(isLiveMarried(context) ? "married (assuming framePointer valid)\n"
                                 : "widowed (assuming framePointer valid)\n");
  }
  static constexpr const char* labels[] = {"sender   ", "ip       ", "sp       ",
                                           "method   ", "closure  ", "receiver "};
  for (std::uint32_t i = 0; i < ContextSlot::firstTemporary; ++i) {
    print(labels[i]);
    const Oop value = fetchPointerofObject(i, context);
    printHex(bits(value));
    print("\t=");
    printOopShort(value);
    printChar('\n');
  }
  const Oop stackp = fetchPointerofObject(ContextSlot::stackPointer, context);
  const std::uint32_t depth =
      isIntegerObject(stackp) && integerValueOf(stackp) > 0 ? integerValueOf(stackp) : 0;
  for (std::uint32_t i = 0; i < depth && ContextSlot::firstTemporary + i < numSlotsOf(context); ++i) {
    jxPrintf("       %2u ", i + 1);
    const Oop value = fetchPointerofObject(ContextSlot::firstTemporary + i, context);
    printHex(bits(value));
    print("\t=");
    printOopShort(value);
    printChar('\n');
  }
}

Oop printContextCallStackOf(Oop context) { return printSingleContexts(context); }

void printCallStackFP(Address fp) {
  if (isFrameAddress(fp)) printChain(fp, nilObject(), false);
}

void printStackCallStackOf(Address fp) {
  if (isFrameAddress(fp)) printChain(fp, nilObject(), true);
}

void printCallStackOf(Oop contextOrProcess) {
  if (isFrameAddress(bits(contextOrProcess))) {
    printChain(bits(contextOrProcess), nilObject(), false);
    return;
  }
  Oop context = contextOrProcess;
  if (isObject(context) && !isContext(context)) context = slotOrNil(ProcessSlot::suspendedContext, context);
  printChain(0, context, false);
}

void printCallStack() {
  if (stackPage.load() != nullptr && isFrameAddress(framePointer)) {
    printChain(framePointer, nilObject(), false);
  } else {
    printChain(0, slotOrNil(ProcessSlot::suspendedContext, activeProcessOrNil()), false);
  }
}

void printProcessStack(Oop process) {
  printChar('\n');
  printProcessHeading(process);
  printChain(0, slotOrNil(ProcessSlot::suspendedContext, process), false);
}

void printProcsOnList(Oop list) {
  const Oop first = slotOrNil(LinkedListSlot::firstLink, list);
  Oop process = first;
  for (std::uint32_t steps = 0; process != nilObject() && isObject(process) && steps < walkLimit; ++steps) {
    printProcessStack(process);
    process = slotOrNil(ProcessSlot::nextLink, process);
    if (process == first) {
      warning("circular process list!!");
      return;
    }
  }
}

void printAllStacks() {
  const Oop active = activeProcess();
  printProcessHeading(active);
  printCallStack();
  const Oop lists = slotOrNil(SchedulerSlot::processLists, schedulerPointer());
  if (isObject(lists) && isPointers(lists)) {
    const std::uint32_t queues = numSlotsOf(lists);
    std::uint32_t priority = highestRunnableProcessPriority == 0 || highestRunnableProcessPriority > queues
                                 ? queues
                                 : highestRunnableProcessPriority;
    for (; priority > 0; --priority) {
      const Oop list = fetchPointerofObject(priority - 1, lists);
      if (slotOrNil(LinkedListSlot::firstLink, list) == nilObject()) continue;
      print("\nprocesses at priority ");
      printNum(static_cast<std::int32_t>(priority));
      printProcsOnList(list);
    }
  }
  print("\nsuspended processes");
  const Oop semaphoreClass = maybeSplObj(SpecialObject::ClassSemaphore);
  const Oop mutexClass = maybeSplObj(SpecialObject::ClassMutex);
  allObjectsDo([&](Oop object) {
    if (isInstanceOf(object, semaphoreClass) || isInstanceOf(object, mutexClass)) printProcsOnList(object);
  });
}

void shortPrintOop(Oop oop) {
  jxPrintf("0x%x", bits(oop));
  if (isCharacterObject(oop)) {
    jxPrintf("=$%ld ($%lc)\n", static_cast<long>(characterValueOf(oop)),
             static_cast<wint_t>(characterValueOf(oop)));
    return;
  }
  if (isIntegerObject(oop)) {
    jxPrintf("=%ld\n", static_cast<long>(integerValueOf(oop)));
    return;
  }
  if ((bits(oop) & 7) != 0) {
    print(" is misaligned\n");
    return;
  }
  if (!isObject(oop)) {
    jxPrintf(" %s\n", whereIs(bits(oop)));
    return;
  }
  if (isFreeObject(oop) || isOopForwarded(oop)) {
    printChar('\n');
    printOop(bits(oop));
    return;
  }
  print(": a(n) ");
  printNameOfClasscount(fetchClassOfNonImm(oop), classNameDepth);
  printChar('\n');
}

}  // namespace jexlet
