/*
 * Converts activations between two forms, frames on stack pages and context objects in the heap,
 * and keeps the links between them valid. A married context stores its frame's address in the
 * sender slot and the caller frame's address in the pc slot, both encoded as integers; divorcing
 * replaces them with a real sender and pc. A parked page records its head frame and keeps the
 * resume address on top of its stack, while the running page's state is in the registers.
 * Splitting a page copies its younger frames to a new page, so callers must then shift the
 * registers and use the returned frame address.
 */
#include "vm/interpreter/contexts.h"

#include "vm/host.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/trace_log.h"
#include "vm/memory/allocation.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

// Adding 1 sets the low tag bit of a word-aligned address, so the slot reads as an integer object
// and not as a pointer: 0x1000 becomes 0x1001. frameOfMarriedContext subtracts the 1 again.
Oop encodedFramePointer(Address fp) { return Oop{fp + 1}; }

// A machine-code frame keeps the flag in its method word, an interpreter frame in a flags word of
// its own.
void setHasContext(Address fp) {
  if (isMachineCodeFrame(fp)) {
    wordAt(fp + FrameOffset::method) |= mframe_flags::hasContext;
  } else {
    iframeFlags(fp) |= frame_flags::hasContext;
  }
}

Oop newContext(bool large) {
  const std::uint32_t numSlots = large ? ContextSlot::largeCount : ContextSlot::smallCount;
  const Oop context = allocateSmallNewSpaceSlotsformatclassIndex(numSlots, ObjectFormat::FixedAndIndexable,
                                                                 ClassIndex::MethodContext);
  for (std::uint32_t i = 0; i < numSlots; ++i)
    storePointerUncheckedofObjectwithValue(i, context, nilObject());
  return context;
}

// The page that is not running keeps its resume address on top of its stack.
Address headIPOf(const StackPage* page) { return wordAt(page->headSP); }

}  // namespace

// Meaningful for a base frame only: the page has one such word, at its highest address.
Oop frameCallerContext(Address fp) { return oopAt(stackPageFor(fp)->baseAddress); }
void frameCallerContextput(Address fp, Oop context) { oopAt(frameCallerSP(fp) + 4) = context; }

// Creates the context for a frame that has none; a second call would replace the first context, so
// callers go through ensureFrameIsMarriedSP unless they know. Only the arguments are copied. The
// other temporaries stay nil in the object until updateStateOfSpouseContextForFrameWithSP fills
// them in.
Oop marryFrameSP(Address fp, Address sp) {
  setHasContext(fp);
  const std::uint32_t n = frameNumArgs(fp);
  const Oop aMethod = frameMethod(fp);
  // In a block activation the stacked receiver slot holds the closure.
  const Oop closure = frameIsBlockActivation(fp) ? oopAt(frameStackedReceiverAddress(fp)) : nilObject();
  // The stack grows down and sp addresses its last pushed word. With 2 arguments, the receiver at
  // 0x1000 and sp at 0x0FF4, 12 bytes give 3 words and a depth of 5.
  const std::uint32_t depth = n + (frameReceiverOffset(fp) - sp) / 4;
  const Oop context = newContext(methodNeedsLargeContext(aMethod));
  oopAt(fp + FrameOffset::context) = context;
  storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, encodedFramePointer(fp));
  // The caller's address serves as a second check on the marriage:
  // checkIsStillMarriedContextcurrentFP compares it with the frame to detect an address taken over
  // by another activation.
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, encodedFramePointer(frameCallerFP(fp)));
  storePointerUncheckedofObjectwithValue(ContextSlot::stackPointer, context,
                                         integerObjectOf(static_cast<std::int32_t>(depth)));
  storePointerUncheckedofObjectwithValue(ContextSlot::method, context, aMethod);
  storePointerUncheckedofObjectwithValue(ContextSlot::closure, context, closure);
  storePointerUncheckedofObjectwithValue(ContextSlot::receiver, context, frameReceiver(fp));
  for (std::uint32_t i = 0; i < n; ++i) {
    storePointerUncheckedofObjectwithValue(ContextSlot::firstTemporary + i, context,
                                           noInlineTemporaryin(i, fp));
  }
  return context;
}

// sp matters only when a context has to be made; an existing one is answered without updating its
// stack pointer.
Oop ensureFrameIsMarriedSP(Address fp, Address sp) {
  return frameHasContext(fp) ? frameContext(fp) : marryFrameSP(fp, sp);
}

// Copies arguments, then the words from the first temporary down to sp, stopping at the object's
// last slot. With 1 argument, the first temporary at 0x1000 and sp at 0x0FF8, 3 words follow and
// the stored stack pointer is 4. Sender and pc are left alone, so the context stays married.
void updateStateOfSpouseContextForFrameWithSP(Address fp, Address sp) {
  const Oop context = frameContext(fp);
  const std::uint32_t n = frameNumArgs(fp);
  std::uint32_t slot = ContextSlot::firstTemporary;
  for (std::uint32_t i = 0; i < n; ++i)
    storePointerofObjectwithValue(slot++, context, noInlineTemporaryin(i, fp));
  const std::uint32_t limit = numSlotsOf(context);
  for (Address word = frameFirstTemporaryAddress(fp); word >= sp && slot < limit; word -= 4) {
    storePointerofObjectwithValue(slot++, context, oopAt(word));
  }
  storePointerUncheckedofObjectwithValue(
      ContextSlot::stackPointer, context,
      integerObjectOf(static_cast<std::int32_t>(slot - ContextSlot::firstTemporary)));
}

// Walks from the head to the base, turning each frame into a single context. The page's head
// fields must be current and the resume address must lie on top of the stack, for the running page
// too.
void divorceFramesIn(StackPage* page) {
  ++statStackPageDivorce;
  Address fp = page->headFP;
  Address ip = headIPOf(page);
  // Skips the resume address, which is not part of the head frame's stack.
  Address sp = page->headSP + 4;
  Oop younger = noObject;
  for (;;) {
    const Oop context = ensureFrameIsMarriedSP(fp, sp);
    updateStateOfSpouseContextForFrameWithSP(fp, sp);
    storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, contextInstructionPointerframe(ip, fp));
    // A context's sender can be set only once its caller's context exists, one step later in the
    // walk.
    if (younger != noObject) storePointerofObjectwithValue(ContextSlot::sender, younger, context);
    younger = context;
    const Address callerFP = frameCallerFP(fp);
    if (callerFP == 0) break;
    // These describe the caller but are stored relative to the called frame, so they are read
    // before fp moves on.
    ip = frameCallerSavedIP(fp);
    sp = frameCallerSP(fp);
    fp = callerFP;
  }
  // The oldest frame has no caller frame; its sender comes from the page's base word, which must
  // be read before the page is freed.
  storePointerofObjectwithValue(ContextSlot::sender, younger, oopAt(page->baseAddress));
  freeStackPage(page);
}

// The running frame's resume address must already be pushed, since divorceFramesIn takes the word
// at headSP for it. No page is running afterwards.
void divorceAllFrames() {
  StackPage* const running = stackPage.load();
  if (running != nullptr) {
    running->headFP = framePointer;
    running->headSP = addressOf(stackPointer);
  }
  for (std::uint32_t i = 0; i < numStackPages; ++i) {
    if (!isFree(&pages[i])) divorceFramesIn(&pages[i]);
  }
  stackPage = nullptr;
}

// A single context has a context or nil as its sender, so an integer there means an encoded frame
// address, whether or not the frame still exists.
bool isMarriedOrWidowedContext(Oop context) {
  return isIntegerObject(fetchPointerofObject(ContextSlot::sender, context));
}

Address frameOfMarriedContext(Oop context) {
  return bits(fetchPointerofObject(ContextSlot::sender, context)) - 1;
}

// A sender slot that is no aligned address inside the zone, whose page is free, or whose frame lies
// above the page's head, or is another's, names no frame of this context.
namespace {

// The frame that the context's sender slot names, when it lies between its page's head and base;
// 0 otherwise. currentFP stands for the running page's head when not 0.
Address liveFrameNamedBy(Oop context, Address currentFP) {
  const Address fp = frameOfMarriedContext(context);
  // The slot may hold a stale address, so the zone is tested before any page is looked up.
  if (!isStackAddress(fp)) return 0;
  const StackPage* page = stackPageFor(fp);
  if (isFree(page)) return 0;
  const Address head = page == stackPage.load() && currentFP != 0 ? currentFP : page->headFP;
  // Frames below the head have returned. With the head at 0x1200, a frame at 0x1180 is gone and
  // one at 0x1240 is still on the page.
  return fp >= head ? fp : 0;
}

// A frame's context word that is a forwarder to context. The word is tested before it is read
// through, since a frame that has gone holds anything.
bool frameHoldsForwarderTo(Address fp, Oop context) {
  const Oop word = frameContext(fp);
  if (isImmediate(word) || (bits(word) & 7) != 0 || bits(word) < heapBase || bits(word) >= endOfMemory)
    return false;
  return isOopForwarded(word) && followForwarded(word) == context;
}

}  // namespace

bool checkIsStillMarriedContextcurrentFP(Oop context, Address currentFP) {
  if (!isContext(context) || !isMarriedOrWidowedContext(context)) return false;
  const Address fp = liveFrameNamedBy(context, currentFP);
  if (fp == 0 || !frameHasContext(fp)) return false;
  if (frameContext(fp) != context && !frameHoldsForwarderTo(fp, context)) return false;
  // A new activation can occupy the same address, so the caller saved at marriage must match too:
  // a saved 0x1301 fits a frame called from 0x1300 and no other.
  const Oop savedCaller = fetchPointerofObject(ContextSlot::pc, context);
  return isIntegerObject(savedCaller) && bits(savedCaller) - 1 == frameCallerFP(fp);
}

bool isStillMarriedContext(Oop context) { return checkIsStillMarriedContextcurrentFP(context, framePointer); }

// This test changes what it tests. A widow is answered as true once and is then cleared into a
// single context, so a second call gives false; callers must therefore pair it with
// isMarriedOrWidowedContext.
bool isWidowedContext(Oop context) {
  if (!isMarriedOrWidowedContext(context)) return false;
  // A context that became another keeps its frame; the frame learns its new context here.
  if (const Address fp = liveFrameNamedBy(context, framePointer);
      fp != 0 && frameHasContext(fp) && frameHoldsForwarderTo(fp, context)) {
    oopAt(fp + FrameOffset::context) = context;
  }
  if (isStillMarriedContext(context)) return false;
  // With no encoded address left, a later frame at the same place cannot be mistaken for this
  // context's own, and the nil pc keeps it from being resumed.
  storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, nilObject());
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, nilObject());
  return true;
}

bool isResumableContext(Oop context) {
  if (!isContext(context) || !isIntegerObject(fetchPointerofObject(ContextSlot::pc, context))) return false;
  const Oop aMethod = followMaybeForwarded(fetchPointerofObject(ContextSlot::method, context));
  if (!isOopCompiledMethod(aMethod)) return false;
  const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
  // makeBaseFrameFor reads the closure's argument count directly, so the slot must exist and hold
  // an integer.
  return closure == nilObject() ||
         (isNonImmediate(closure) && !isOopForwarded(closure) && numSlotsOf(closure) > ClosureSlot::numArgs &&
          isIntegerObject(fetchPointerofObject(ClosureSlot::numArgs, closure)));
}

bool isLiveContext(Oop context) {
  if (!isContext(context)) return false;
  if (isMarriedOrWidowedContext(context)) return !isWidowedContext(context);
  return isIntegerObject(fetchPointerofObject(ContextSlot::pc, context));
}

namespace {

// Ends a base frame whose receiver lies at `receiver`: the context's temporaries past its arguments
// and its stack up to its stack pointer, then the address to resume at on top. The context is
// married to the frame.
StackPage* finishBaseFrame(Oop context, StackPage* page, Address fp, Address receiver, std::uint32_t numArgs,
                           Address resume) {
  Address sp = receiver;
  const Oop stackpOop = fetchPointerofObject(ContextSlot::stackPointer, context);
  const std::int32_t stackp = isIntegerObject(stackpOop) ? integerValueOf(stackpOop) : 0;
  // A stack pointer that is no integer counts as 0, and one beyond the object is cut to its slots.
  const std::int32_t limit =
      std::min<std::int32_t>(stackp, numSlotsOf(context) - ContextSlot::firstTemporary);
  // The arguments already lie above the frame, so copying starts after them. With 1 argument, a
  // stack pointer of 3 and the receiver at 0x1000, words go to 0x0FFC and 0x0FF8, and the resume
  // address to 0x0FF4.
  for (std::int32_t i = static_cast<std::int32_t>(numArgs); i < limit; ++i) {
    sp -= 4;
    oopAt(sp) = fetchPointerofObject(ContextSlot::firstTemporary + i, context);
  }
  sp -= 4;
  wordAt(sp) = resume;
  page->headSP = sp;
  page->headFP = page->baseFP = fp;
  // From here on the object no longer holds its sender and pc, so both must have been read
  // earlier. The encoded 0 matches a base frame's caller frame pointer.
  storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, encodedFramePointer(fp));
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, encodedFramePointer(0));
  return page;
}

// The frame of a context suspended in machine code: the method word, the context, the receiver,
// then temporaries and stack.
StackPage* makeMachineCodeBaseFrame(Oop context, Oop aMethod, StackPage* page, Address fp, std::int32_t pc) {
  const MachineCodeResumption resumption =
      machineCodeResumptionFor(context, ensureMethodHasMachineCode(aMethod), pc);
  wordAt(fp + FrameOffset::method) =
      resumption.methodOrBlock + mframe_flags::hasContext + (resumption.isBlock ? mframe_flags::isBlock : 0);
  oopAt(fp + FrameOffset::context) = context;
  oopAt(fp + FrameOffset::machineCodeReceiver) = fetchPointerofObject(ContextSlot::receiver, context);
  // frameNumArgs works from the frame itself, so the method word must be written before this call.
  return finishBaseFrame(context, page, fp, fp + FrameOffset::machineCodeReceiver, frameNumArgs(fp),
                         resumption.resume);
}

}  // namespace

StackPage* makeBaseFrameFor(Oop context) {
  const Oop pcOop = fetchPointerofObject(ContextSlot::pc, context);
  std::int32_t pc = isIntegerObject(pcOop) ? integerValueOf(pcOop) : -1;
  Oop aMethod = fetchPointerofObject(ContextSlot::method, context);
  if (isOopForwarded(aMethod)) {
    // The context is updated along with the local, so later reads of its method slot do not meet
    // the forwarder.
    aMethod = followForwarded(aMethod);
    storePointerofObjectwithValue(ContextSlot::method, context, aMethod);
  }
  const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
  const bool isBlock = closure != nilObject();
  const Oop header = methodHeaderOf(aMethod);
  const std::uint32_t n =
      isBlock ? static_cast<std::uint32_t>(quickFetchIntegerofObject(ClosureSlot::numArgs, closure))
              : argumentCountOfMethodHeader(header);
  StackPage* page = newStackPage();
  // With the base at 0x2000 and 2 arguments, the sender goes to 0x2000, the context to 0x1FFC, the
  // receiver or closure to 0x1FF8, the arguments to 0x1FF4 and 0x1FF0, the return trampoline to
  // 0x1FEC and the zero caller pointer to 0x1FE8, which becomes fp.
  Address sp = page->baseAddress;
  oopAt(sp) = fetchPointerofObject(ContextSlot::sender, context);
  sp -= 4;
  oopAt(sp) = context;
  sp -= 4;
  oopAt(sp) = isBlock ? closure : fetchPointerofObject(ContextSlot::receiver, context);
  for (std::uint32_t i = 0; i < n; ++i) {
    sp -= 4;
    oopAt(sp) = fetchPointerofObject(ContextSlot::firstTemporary + i, context);
  }
  sp -= 4;
  // A return from the base frame has no frame to go to, so it lands in this trampoline.
  wordAt(sp) = ceBaseFrameReturnTrampoline;
  sp -= 4;
  wordAt(sp) = 0;
  const Address fp = sp;
  if (pc < 0) return makeMachineCodeBaseFrame(context, aMethod, page, fp, pc);
  // A method with a primitive that is still at its first bytecode continues behind the bytecode
  // that calls the primitive.
  if (!isBlock && methodHeaderHasPrimitive(header) &&
      pc == static_cast<std::int32_t>(startPCOfMethodHeader(header)) + 1) {
    pc += sizeOfCallPrimitiveBytecode;
  }
  const Address ip = instructionPointerOfPC(aMethod, pc);
  wordAt(fp + FrameOffset::method) = bits(aMethod);
  oopAt(fp + FrameOffset::context) = context;
  wordAt(fp + FrameOffset::flags) = frame_flags::atActivation | n << frame_flags::argumentCountShift |
                                    frame_flags::hasContext | (isBlock ? frame_flags::isBlock : 0);
  wordAt(fp + FrameOffset::savedIP) = 0;
  oopAt(fp + FrameOffset::receiver) = fetchPointerofObject(ContextSlot::receiver, context);
  return finishBaseFrame(context, page, fp, fp + FrameOffset::receiver, n, ip);
}

// Overwrites the registers without saving them, so any page that was running must have been parked
// before.
void marryContextInNewStackPageAndInitializeInterpreterRegisters(Oop context) {
  StackPage* page = makeBaseFrameFor(context);
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  method = frameMethodObject(framePointer);
  instructionPointer = wordAt(page->headSP);
  // The resume address has gone into instructionPointer, so it is popped from the stack.
  stackPointer = pointerAt<Oop>(page->headSP + 4);
}

// Answers 0 when there is nothing to return to: no context, a widow or a context that cannot be
// resumed. A married context gives its existing frame, which need not be its page's head.
Address establishFrameForContextToReturnTo(Oop context) {
  if (!isContext(context)) return 0;
  if (isMarriedOrWidowedContext(context)) {
    return isWidowedContext(context) ? 0 : frameOfMarriedContext(context);
  }
  if (!isResumableContext(context)) return 0;
  return makeBaseFrameFor(context)->baseFP;
}

// Moves fp and the frames it led to onto newPage, where fp becomes the base. fp must have a
// caller, that caller must already be married, and the page's head fields must be current.
Address moveFramesInthroughtoPage(StackPage* page, Address fp, StackPage* newPage) {
  ensureFrameIsMarriedSP(fp, frameReceiverOffset(fp));
  const Address callerFP = frameCallerFP(fp);
  const Address stackedReceiver = frameStackedReceiverAddress(fp);
  oopAt(newPage->baseAddress) = frameContext(callerFP);
  oopAt(newPage->baseAddress - 4) = frameContext(fp);
  // Copy from the stacked receiver down to the head's stack pointer.
  const Address top = page->headSP;
  const Address newReceiver = newPage->baseAddress - 8;
  // With the stacked receiver at 0x1800 and the new base at 0x3000, the receiver lands at 0x2FF8
  // and delta is 0x17F8, so a head frame at 0x1700 moves to 0x2EF8.
  const std::int32_t delta = static_cast<std::int32_t>(newReceiver - stackedReceiver);
  for (Address word = stackedReceiver; word >= top; word -= 4) wordAt(word + delta) = wordAt(word);
  newPage->headSP = top + delta;
  newPage->headFP = page->headFP + delta;
  const Address newFP = fp + delta;
  newPage->baseFP = newFP;
  Address callerIP = frameCallerSavedIP(fp);
  wordAt(newFP + FrameOffset::callerSavedIP) = ceBaseFrameReturnTrampoline;
  wordAt(newFP) = 0;
  // An address in the heap is a bytecode address. It goes into the caller's saved instruction
  // pointer, and the trampoline takes its place as the address to resume at.
  if (callerIP >= heapBase) {
    wordAt(callerFP + FrameOffset::savedIP) = callerIP;
    callerIP = ceReturnToInterpreterTrampoline;
  }
  // The receiver has been copied already, so its old slot can hold the caller's resume address on
  // top of the shortened page.
  wordAt(stackedReceiver) = callerIP;
  page->headFP = callerFP;
  page->headSP = stackedReceiver;
  for (Address frame = newPage->headFP;; frame = frameCallerFP(frame)) {
    // Saved caller pointers still name the old page and are shifted before the loop follows them.
    // The new base keeps its 0.
    if (frame != newFP) wordAt(frame) += delta;
    if (frameHasContext(frame)) {
      const Oop context = frameContext(frame);
      // Contexts of moved frames must name the new addresses, or they would be taken for widows.
      storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, encodedFramePointer(frame));
      storePointerUncheckedofObjectwithValue(ContextSlot::pc, context,
                                             encodedFramePointer(frameCallerFP(frame)));
    }
    if (frame == newFP) break;
  }
  return newFP;
}

void handleStackOverflow() {
  StackPage* const page = stackPage.load();
  // The check can be reached with room left on the page; then nothing is moved.
  if (addressOf(stackPointer) >= page->realStackLimit) return;
  if (traceFlags & trace_flag::stackOverflows) {
    recordTraceEvent(
        trace_event::stackOverflow, integerObjectOf(0),
        isMachineCodeFrame(framePointer) ? trace_source::machineCode : trace_source::interpreter);
  }
  ++statStackOverflow;
  Address fp = framePointer;
  // Repeated overflows on one page move more frames each time: none extra at first, then up to 1,
  // then up to 2. The loop stops early near the page's base, so the old page keeps some frames.
  if (overflowedPage == addressOf(page)) {
    ++extraFramesToMoveOnOverflow;
    for (std::uint32_t i = 0; i < extraFramesToMoveOnOverflow; ++i) {
      const Address caller = frameCallerFP(fp);
      if (caller == page->baseFP || frameCallerFP(caller) == 0 || caller >= page->baseAddress - overflowLimit)
        break;
      fp = caller;
    }
  } else {
    overflowedPage = addressOf(page);
    extraFramesToMoveOnOverflow = 0;
  }
  const Address caller = frameCallerFP(fp);
  // The move stores the caller's context in the new page's base word, so that context must exist
  // first.
  ensureFrameIsMarriedSP(caller, frameCallerSP(fp));
  page->headFP = framePointer;
  page->headSP = addressOf(stackPointer);
  // The running page keeps no resume address; push the running frame's for the move to carry.
  StackPage* newPage = newStackPage();
  // Must be the same offset the move computes, since it carries the registers over to the copied
  // frames.
  const std::int32_t delta =
      static_cast<std::int32_t>(newPage->baseAddress - 8 - frameStackedReceiverAddress(fp));
  moveFramesInthroughtoPage(page, fp, newPage);
  setStackPageAndLimit(newPage);
  framePointer = framePointer + delta;
  stackPointer = pointerAt<Oop>(addressOf(stackPointer) + delta);
}

// A base frame needs only its page's base word replaced. Any other frame is first split off with
// those above it, so callers must go on with the answered address and not the one they passed.
Address storeSenderOfFramewithValue(Address fp, Oop context) {
  StackPage* page = stackPageFor(fp);
  if (frameCallerFP(fp) != 0) {
    const bool running = page == stackPage.load();
    if (running) {
      page->headFP = framePointer;
      page->headSP = addressOf(stackPointer);
    } else {
      markStackPageNextMostRecentlyUsed(page);
    }
    const Address caller = frameCallerFP(fp);
    ensureFrameIsMarriedSP(caller, frameCallerSP(fp));
    StackPage* newPage = newStackPage();
    const std::int32_t delta =
        static_cast<std::int32_t>(newPage->baseAddress - 8 - frameStackedReceiverAddress(fp));
    fp = moveFramesInthroughtoPage(page, fp, newPage);
    if (running) {
      stackPage = newPage;
      framePointer += delta;
      stackPointer = pointerAt<Oop>(addressOf(stackPointer) + delta);
    }
    markStackPageMostRecentlyUsed(newPage);
    page = newPage;
  }
  // Replaces the old caller's context, which the move put here.
  oopAt(page->baseAddress) = context;
  return fp;
}

Address externalEnsureIsBaseFrame(Address fp) {
  if (frameCallerFP(fp) == 0) return fp;
  const Address caller = frameCallerFP(fp);
  // Handing the frame its own caller's context as sender splits the page without changing the
  // chain.
  const Oop callerContext = ensureFrameIsMarriedSP(caller, frameCallerSP(fp));
  const bool running = stackPageFor(fp) == stackPage.load();
  fp = storeSenderOfFramewithValue(fp, callerContext);
  if (running) {
    setStackPageAndLimit(stackPage.load());
  } else {
    markStackPageMostRecentlyUsed(stackPage.load());
  }
  return fp;
}

void externalDivorceFrameandContext(Address fp, Oop context) {
  StackPage* page = stackPageFor(fp);
  const bool running = page == stackPage.load();
  if (running) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  } else {
    markStackPageNextMostRecentlyUsed(page);
  }
  // Done first, while the frame and those above it are still in place.
  updateStateOfSpouseContextForFrameWithSP(fp, findSPOfon(fp, page));
  const bool isBase = frameCallerFP(fp) == 0;
  const Oop sender =
      isBase ? oopAt(page->baseAddress) : ensureFrameIsMarriedSP(frameCallerFP(fp), frameCallerSP(fp));
  Address ip;
  if (fp == page->headFP) {
    ip = running ? instructionPointer : headIPOf(page);
  } else {
    const Address above = checkedFindFrameAboveinPage(fp, page);
    // The return address saved by the called frame is read before that frame is moved and its copy
    // gets the trampoline instead.
    ip = frameCallerSavedIP(above);
    StackPage* newPage = newStackPage();
    const std::int32_t delta =
        static_cast<std::int32_t>(newPage->baseAddress - 8 - frameStackedReceiverAddress(above));
    moveFramesInthroughtoPage(page, above, newPage);
    if (running) {
      stackPage = newPage;
      framePointer += delta;
      stackPointer = pointerAt<Oop>(addressOf(stackPointer) + delta);
    }
    markStackPageMostRecentlyUsed(newPage);
  }
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, contextInstructionPointerframe(ip, fp));
  storePointerofObjectwithValue(ContextSlot::sender, context, sender);
  if (isBase) {
    freeStackPage(page);
  } else {
    const Address caller = frameCallerFP(fp);
    // Dropping the frame makes its caller the head. The caller's resume address goes just below
    // its stack, which gives the page its parked form again.
    const Address callerSP = frameCallerSP(fp) - 4;
    wordAt(callerSP) = frameCallerSavedIP(fp);
    page->headFP = caller;
    page->headSP = callerSP;
  }
}

}  // namespace jexlet
