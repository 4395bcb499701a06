#include "vm/interpreter/returns.h"

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

// Makes page the running one with its head frame's resume address replaced by the result.
void resumeHeadOf(StackPage* page, Oop result) {
  setStackPageAndLimit(page);
  framePointer = page->headFP;
  Address ip = wordAt(page->headSP);
  if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(framePointer + FrameOffset::savedIP);
  instructionPointer = ip;
  stackPointer = pointerAt<Oop>(page->headSP);
  *stackPointer = result;
  method = frameMethodObject(framePointer);
}

// Resumes the frame fp of a suspended page: the frames above it move to a page of their own.
StackPage* bringFrameToHead(Address fp) {
  StackPage* page = stackPageFor(fp);
  if (fp != page->headFP) {
    const Address above = checkedFindFrameAboveinPage(fp, page);
    markStackPageNextMostRecentlyUsed(page);
    StackPage* newPage = newStackPage();
    moveFramesInthroughtoPage(page, above, newPage);
    markStackPageMostRecentlyUsed(newPage);
  }
  return page;
}

void prepareSend(Oop selector, std::int32_t numArgs) {
  messageSelector = selector;
  argumentCount = numArgs;
}

// The running frame becomes a frame that, resumed, runs its return bytecode again; the loop then
// sends cannotReturn: to its context.
void prepareCannotReturn(Oop result) {
  const Address fp = framePointer;
  const Oop context = ensureFrameIsMarriedSP(fp, addressOf(stackPointer));
  StackPage* page = stackPage.load();
  if (frameCallerFP(fp) == 0) {
    updateStateOfSpouseContextForFrameWithSP(fp, addressOf(stackPointer));
    storePointerofObjectwithValue(ContextSlot::sender, context, oopAt(page->baseAddress));
    freeStackPage(page);
  } else {
    externalDivorceFrameandContext(fp, context);
  }
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context,
                                         contextInstructionPointerframe(instructionPointer - 1, fp));
  stackPage = nullptr;
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
  *--stackPointer = context;
  *--stackPointer = result;
  prepareSend(splObj(SpecialObject::SelectorCannotReturn), 1);
}

}  // namespace

ReturnOutcome baseFrameReturn(Oop result) {
  StackPage* page = stackPage.load();
  const Oop sender = oopAt(page->baseAddress);
  if (isContext(sender) && isMarriedOrWidowedContext(sender) && !isWidowedContext(sender)) {
    freeStackPage(page);
    resumeHeadOf(bringFrameToHead(frameOfMarriedContext(sender)), result);
    return ReturnOutcome::Resumed;
  }
  if (isContext(sender) && isIntegerObject(fetchPointerofObject(ContextSlot::pc, sender))) {
    freeStackPage(page);
    resumeHeadOf(makeBaseFrameFor(sender), result);
    return ReturnOutcome::Resumed;
  }
  prepareCannotReturn(result);
  return ReturnOutcome::SendPrepared;
}

Oop findMethodWithPrimitiveFromFPUpToContext(std::uint32_t primitive, Address fp, Oop stop) {
  StackPage* page = stackPageFor(fp);
  Address sp = addressOf(stackPointer);
  if (page != stackPage.load()) sp = findSPOfon(fp, page);
  for (;;) {
    if (frameHasContext(fp) && frameContext(fp) == stop) return noObject;
    if (!frameIsBlockActivation(fp) && primitiveIndexOf(frameMethod(fp)) == primitive) {
      return ensureFrameIsMarriedSP(fp, sp);
    }
    const Address caller = frameCallerFP(fp);
    if (caller == 0) break;
    sp = frameCallerSP(fp);
    fp = caller;
  }
  const Oop callerContext = oopAt(page->baseAddress);
  return isContext(callerContext)
             ? findMethodWithPrimitiveFromContextUpToContext(primitive, callerContext, stop)
             : nilObject();
}

Oop findMethodWithPrimitiveFromContextUpToContext(std::uint32_t primitive, Oop context, Oop stop) {
  while (context != nilObject() && isContext(context)) {
    if (isMarriedOrWidowedContext(context)) {
      if (isWidowedContext(context)) return nilObject();
      return findMethodWithPrimitiveFromFPUpToContext(primitive, frameOfMarriedContext(context), stop);
    }
    if (context == stop) return noObject;
    if (fetchPointerofObject(ContextSlot::closure, context) == nilObject() &&
        primitiveIndexOf(fetchPointerofObject(ContextSlot::method, context)) == primitive) {
      return context;
    }
    context = fetchPointerofObject(ContextSlot::sender, context);
  }
  return nilObject();
}

ReturnOutcome nonLocalReturn(Oop result) {
  const Address fp = framePointer;
  StackPage* const running = stackPage.load();
  running->headFP = fp;
  running->headSP = addressOf(stackPointer);
  const Oop closure = oopAt(frameStackedReceiverAddress(fp));
  Oop home = nilObject();
  if (closure != nilObject()) {
    home = fetchPointerofObject(ClosureSlot::outerContext, closure);
    while (isContext(home) && fetchPointerofObject(ContextSlot::closure, home) != nilObject()) {
      home =
          fetchPointerofObject(ClosureSlot::outerContext, fetchPointerofObject(ContextSlot::closure, home));
    }
  }
  Oop unwind = nilObject();
  if (isContext(home)) {
    unwind = findMethodWithPrimitiveFromFPUpToContext(unwindProtectPrimitive, fp, home);
    if (unwind == noObject &&
        primitiveIndexOf(fetchPointerofObject(ContextSlot::method, home)) == unwindProtectPrimitive) {
      unwind = home;
    }
  }
  if (unwind == nilObject()) {
    prepareCannotReturn(result);
    return ReturnOutcome::SendPrepared;
  }
  if (unwind != noObject) {
    const Oop context = ensureFrameIsMarriedSP(fp, addressOf(stackPointer));
    *--stackPointer = context;
    *--stackPointer = result;
    *--stackPointer = unwind;
    prepareSend(splObj(SpecialObject::SelectorAboutToReturn), 2);
    return ReturnOutcome::SendPrepared;
  }
  // The frame to return to: the caller of home.
  Address target = 0;
  Oop targetContext = nilObject();
  if (isMarriedOrWidowedContext(home)) {
    const Address homeFP = frameOfMarriedContext(home);
    if (frameCallerFP(homeFP) != 0) {
      target = frameCallerFP(homeFP);
    } else {
      targetContext = oopAt(stackPageFor(homeFP)->baseAddress);
    }
  } else {
    targetContext = fetchPointerofObject(ContextSlot::sender, home);
  }
  if (target == 0) {
    if (isContext(targetContext) && isMarriedOrWidowedContext(targetContext) &&
        !isWidowedContext(targetContext)) {
      target = frameOfMarriedContext(targetContext);
    } else {
      target = establishFrameForContextToReturnTo(targetContext);
    }
  }
  if (target == 0) {
    prepareCannotReturn(result);
    return ReturnOutcome::SendPrepared;
  }
  StackPage* targetPage = stackPageFor(target);
  if (targetPage != running) {
    // A fresh page for frames moved below is taken from neither the target's page nor the one
    // being worked on.
    markStackPageMostRecentlyUsed(targetPage);
    Oop context = oopAt(running->baseAddress);
    freeStackPage(running);
    while (isContext(context)) {
      if (isMarriedOrWidowedContext(context) && !isWidowedContext(context)) {
        const Address frame = frameOfMarriedContext(context);
        StackPage* page = stackPageFor(frame);
        if (page == targetPage) break;
        if (frame != page->headFP) {
          const Address above = checkedFindFrameAboveinPage(frame, page);
          markStackPageNextMostRecentlyUsed(page);
          StackPage* newPage = newStackPage();
          moveFramesInthroughtoPage(page, above, newPage);
        }
        context = oopAt(page->baseAddress);
        freeStackPage(page);
      } else {
        const Oop sender = fetchPointerofObject(ContextSlot::sender, context);
        storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, nilObject());
        storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, nilObject());
        context = sender;
      }
    }
    setStackPageAndLimit(targetPage);
    if (target == targetPage->headFP) {
      resumeHeadOf(targetPage, result);
      return ReturnOutcome::Resumed;
    }
  } else if (target == fp) {
    error("did not find theFP in stack page");
  }
  // Discard the frames above the target on its page.
  const Address head = targetPage == running ? fp : targetPage->headFP;
  Address above = head;
  while (frameCallerFP(above) != target) {
    above = frameCallerFP(above);
    if (above == 0) error("did not find theFP in stack page");
  }
  Address ip = frameCallerSavedIP(above);
  framePointer = target;
  if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(target + FrameOffset::savedIP);
  instructionPointer = ip;
  stackPointer = pointerAt<Oop>(frameStackedReceiverAddress(above));
  *stackPointer = result;
  method = frameMethodObject(target);
  return ReturnOutcome::Resumed;
}

}  // namespace jexlet
