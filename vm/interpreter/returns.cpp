#include "vm/interpreter/returns.h"

#include "vm/host.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/jit_cooperation.h"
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

// Where a frame that cannot return resumes: at ceCannotResumeTrampoline in its method's machine code
// (pc -1). Only an interpreted frame whose method cannot be compiled runs its return bytecode again.
Oop cannotResumePCFor(Address fp) {
  if (isMachineCodeFrame(fp) || machineCodeIfCompilable(frameMethodObject(fp)) != nullptr)
    return integerObjectOf(-1);
  return contextInstructionPointerframe(instructionPointer - 1, fp);
}

// The frame fp, whose stack ends at sp, cannot return: its context is given up by the frame and
// built again as a frame of its own that cannot resume, with the send of cannotReturn: to the
// context prepared on it. So resuming the context after the send reports the cannot-return again,
// with the value it was resumed with, in every mode.
void prepareCannotReturn(Address fp, Address sp, Oop result) {
  const Oop pc = cannotResumePCFor(fp);
  const Oop context = ensureFrameIsMarriedSP(fp, sp);
  StackPage* page = stackPage.load();
  if (frameCallerFP(fp) == 0) {
    updateStateOfSpouseContextForFrameWithSP(fp, sp);
    storePointerofObjectwithValue(ContextSlot::sender, context, oopAt(page->baseAddress));
    freeStackPage(page);
  } else {
    externalDivorceFrameandContext(fp, context);
  }
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, pc);
  stackPage = nullptr;
  instructionPointer = 0;
  marryContextInNewStackPageAndInitializeInterpreterRegisters(context);
  *--stackPointer = context;
  *--stackPointer = result;
  prepareSend(splObj(SpecialObject::SelectorCannotReturn), 1);
}

}  // namespace

ReturnOutcome baseFrameReturn(Address fp, Address sp, Oop result) {
  StackPage* page = stackPage.load();
  const Oop sender = oopAt(page->baseAddress);
  if (isContext(sender) && isMarriedOrWidowedContext(sender) && !isWidowedContext(sender)) {
    freeStackPage(page);
    resumeHeadOf(bringFrameToHead(frameOfMarriedContext(sender)), result);
    return ReturnOutcome::Resumed;
  }
  if (isResumableContext(sender)) {
    freeStackPage(page);
    resumeHeadOf(makeBaseFrameFor(sender), result);
    return ReturnOutcome::Resumed;
  }
  prepareCannotReturn(fp, sp, result);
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
    // A context's slots are the image's to write: one whose method is no method marks nothing.
    const Oop aMethod = followMaybeForwarded(fetchPointerofObject(ContextSlot::method, context));
    if (fetchPointerofObject(ContextSlot::closure, context) == nilObject() && isOopCompiledMethod(aMethod) &&
        primitiveIndexOf(aMethod) == primitive) {
      return context;
    }
    context = fetchPointerofObject(ContextSlot::sender, context);
  }
  return nilObject();
}

namespace {

// The method context that a block's closures lead out to; nil for a method's own frame.
Oop homeContextOf(Oop closure) {
  if (closure == nilObject()) return nilObject();
  Oop home = fetchPointerofObject(ClosureSlot::outerContext, closure);
  while (isContext(home) && fetchPointerofObject(ContextSlot::closure, home) != nilObject())
    home = fetchPointerofObject(ClosureSlot::outerContext, fetchPointerofObject(ContextSlot::closure, home));
  return home;
}

// The unwind-protect activation that a return from fp to home's sender passes, home included: noObject
// when there is none, nil when there is no home to return from.
Oop unwindContextBetween(Address fp, Oop home) {
  if (!isContext(home)) return nilObject();
  const Oop unwind = findMethodWithPrimitiveFromFPUpToContext(unwindProtectPrimitive, fp, home);
  if (unwind == noObject &&
      primitiveIndexOf(fetchPointerofObject(ContextSlot::method, home)) == unwindProtectPrimitive) {
    return home;
  }
  return unwind;
}

// The frame of home's sender, built when the sender is a single context; 0 when it cannot be resumed.
Address frameToReturnTo(Oop home) {
  Oop sender;
  if (isMarriedOrWidowedContext(home)) {
    const Address homeFP = frameOfMarriedContext(home);
    if (frameCallerFP(homeFP) != 0) return frameCallerFP(homeFP);
    sender = oopAt(stackPageFor(homeFP)->baseAddress);
  } else {
    sender = fetchPointerofObject(ContextSlot::sender, home);
  }
  if (isContext(sender) && isMarriedOrWidowedContext(sender) && !isWidowedContext(sender))
    return frameOfMarriedContext(sender);
  return establishFrameForContextToReturnTo(sender);
}

// Frees the pages that the return passes, from the running one down to the target's. Frames above a
// passed frame move to a page of their own, taken from neither the target's page nor the one being
// worked on; single contexts on the way are ended.
void freePagesAbove(StackPage* running, StackPage* targetPage) {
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
}

// Resumes target with the result, discarding the frames from head down to the one it called.
void resumeFrameBelow(Address head, Address target, Oop result) {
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
}

ReturnOutcome cannotReturn(Oop result) {
  prepareCannotReturn(framePointer, addressOf(stackPointer), result);
  return ReturnOutcome::SendPrepared;
}

}  // namespace

ReturnOutcome nonLocalReturn(Oop result) {
  const Address fp = framePointer;
  StackPage* const running = stackPage.load();
  running->headFP = fp;
  running->headSP = addressOf(stackPointer);
  const Oop home = homeContextOf(oopAt(frameStackedReceiverAddress(fp)));
  const Oop unwind = unwindContextBetween(fp, home);
  if (unwind == nilObject()) return cannotReturn(result);
  if (unwind != noObject) {
    const Oop context = ensureFrameIsMarriedSP(fp, addressOf(stackPointer));
    *--stackPointer = context;
    *--stackPointer = result;
    *--stackPointer = unwind;
    prepareSend(splObj(SpecialObject::SelectorAboutToReturn), 2);
    return ReturnOutcome::UnwindSendPrepared;
  }
  const Address target = frameToReturnTo(home);
  if (target == 0) return cannotReturn(result);
  StackPage* const targetPage = stackPageFor(target);
  if (targetPage != running) {
    freePagesAbove(running, targetPage);
    setStackPageAndLimit(targetPage);
    if (target == targetPage->headFP) {
      resumeHeadOf(targetPage, result);
      return ReturnOutcome::Resumed;
    }
  } else if (target == fp) {
    error("did not find theFP in stack page");
  }
  resumeFrameBelow(targetPage == running ? fp : targetPage->headFP, target, result);
  return ReturnOutcome::Resumed;
}

}  // namespace jexlet
