/*
 * Reads, writes, copies and cuts chains of activation contexts whose state may sit in a stack
 * frame rather than in the object. Reads first find out whether the context still has a live
 * frame, then take the moving parts from that frame, or from the object's own slots if it has
 * none. The running frame's state is held in global registers, so the running page's head is
 * refreshed from them before stack depths are computed. Writes and chain cuts can move frames to
 * other pages, after which the registers are reloaded from the running page's head.
 */
#include "vm/interpreter/context_access.h"

#include "vm/host.h"

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/memory/allocation.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

// The head fields go stale while the registers move on. Depth lookups through the page, and the
// register reloads after a frame move, depend on them. With no running page, as after
// divorceAllFrames, nothing is written.
void writeBackRunningPage() {
  StackPage* page = stackPage.load();
  if (page != nullptr) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  }
}

}  // namespace

// A frame's resume address lies outside the frame: the current frame's is passed in, the head
// frame of another page has it on top of its stack, and an inner frame's is the return address
// saved by the frame it called.
Oop instructionPointerForFramecurrentFPcurrentIP(Address fp, Address currentFP, Address currentIP) {
  Address ip;
  if (fp == currentFP) {
    ip = currentIP;
  } else {
    const StackPage* page = stackPageFor(fp);
    ip =
        fp == page->headFP ? wordAt(page->headSP) : frameCallerSavedIP(checkedFindFrameAboveinPage(fp, page));
  }
  return contextInstructionPointerframe(ip, fp);
}

// The context must be married to a live frame, since its sender slot is decoded as a frame address
// without a check.
Oop fetchPointerofMarriedContext(std::uint32_t index, Oop context) {
  const Address fp = frameOfMarriedContext(context);
  switch (index) {
    case ContextSlot::sender: {
      const Address caller = frameCallerFP(fp);
      // A caller frame pointer of 0 marks a page's base frame; its sender is then the context kept
      // in the page's base word.
      if (caller == 0) return frameCallerContext(fp);
      // Reading the sender can allocate: a caller frame without a context is given one here.
      return ensureFrameIsMarriedSP(caller, frameCallerSP(fp));
    }
    case ContextSlot::pc:
      return instructionPointerForFramecurrentFPcurrentIP(fp, framePointer, instructionPointer);
    case ContextSlot::stackPointer: {
      const StackPage* page = stackPageFor(fp);
      const Address sp = findSPOfon(fp, page);
      return integerObjectOf(static_cast<std::int32_t>(stackPointerIndexForFrameSP(fp, sp)));
    }
    default: break;
  }
  if (index < ContextSlot::firstTemporary) return fetchPointerofObject(index, context);
  const std::uint32_t temporary = index - ContextSlot::firstTemporary;
  const StackPage* page = stackPageFor(fp);
  const std::uint32_t depth = stackPointerIndexForFrameSP(fp, findSPOfon(fp, page));
  // Slots past the frame's current depth hold no live value, so they read as nil. At depth 3,
  // temporaries 0 to 2 come from the frame and 3 gives nil.
  return temporary < depth ? noInlineTemporaryin(temporary, fp) : nilObject();
}

ContextStack stackOfContext(Oop context) {
  writeBackRunningPage();
  // isWidowedContext sets a widow's sender and pc to nil as it answers, so a widow goes on below
  // as a context with its own stack.
  if (isMarriedOrWidowedContext(context) && !isWidowedContext(context)) {
    const Address fp = frameOfMarriedContext(context);
    return {fp, stackPointerIndexForFrameSP(fp, findSPOfon(fp, stackPageFor(fp)))};
  }
  const std::uint32_t slots = contextStackPointerSlots(context);
  return {0, slots > ContextSlot::firstTemporary ? slots - ContextSlot::firstTemporary : 0};
}

namespace {
// The image sees bytecode pcs only: a machine-code pc is mapped back.
Oop bytecodePCOf(Oop pc, Oop context) {
  // The sign tells the two kinds of pc apart: a negative integer is a machine-code pc, while zero,
  // positive values and nil pass through unchanged.
  if (!isIntegerObject(pc) || integerValueOf(pc) >= 0) return pc;
  return mustMapMachineCodePCcontext(integerValueOf(pc), context);
}
}  // namespace

Oop externalInstVarofContext(std::uint32_t index, Oop context) {
  if (isReadMediatedContextInstVarIndex(index) && isMarriedOrWidowedContext(context)) {
    writeBackRunningPage();
    // The widow test has just cleared sender and pc in the object, so a plain read gives nil for
    // those two.
    if (isWidowedContext(context)) return fetchPointerofObject(index, context);
    const Oop value = fetchPointerofMarriedContext(index, context);
    return index == ContextSlot::pc ? bytecodePCOf(value, context) : value;
  }
  // For a single context this read can write: a machine-code pc is replaced in the object by the
  // bytecode pc that is answered.
  if (index == ContextSlot::pc) return ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
  return fetchPointerofObject(index, context);
}

// A single context's machine-code pc becomes its bytecode pc for good, so that the context can
// resume once its machine code is gone.
Oop ensureContextIsExecutionSafeAfterAssignToStackPointer(Oop context) {
  const Oop pc = fetchPointerofObject(ContextSlot::pc, context);
  if (!isIntegerObject(pc) || integerValueOf(pc) >= 0) return pc;
  const Oop mapped = bytecodePCOf(pc, context);
  storePointerofObjectwithValue(ContextSlot::pc, context, mapped);
  return mapped;
}

bool externalInstVarofContextput(std::uint32_t index, Oop context, Oop value) {
  writeBackRunningPage();
  if (!isMarriedOrWidowedContext(context) || isWidowedContext(context)) {
    storePointerofObjectwithValue(index, context, value);
    // A new stack pointer no longer has to match what the machine code expects at its pc, so the
    // pc is turned into a bytecode pc at once.
    if (index == ContextSlot::stackPointer) ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
    return true;
  }
  const Address fp = frameOfMarriedContext(context);
  // Taken before the write, because splitting a running page makes stackPage point at the new
  // page.
  const bool wasRunning = stackPageFor(fp) == stackPage.load();
  if (index == ContextSlot::sender) {
    storeSenderOfFramewithValue(fp, value);
  } else {
    // The running frame keeps its state in the registers; it cannot be divorced from here.
    if (fp == framePointer) return false;
    // The divorce copies the frame's state into the object first; stored earlier, the new value
    // could be overwritten by that copy.
    externalDivorceFrameandContext(fp, context);
    storePointerofObjectwithValue(index, context, value);
  }
  // The running frames may now lie on another page, so the registers are taken from its head. When
  // only a base word was written, the head is still right because of the write-back on entry.
  if (wasRunning) {
    StackPage* page = stackPage.load();
    framePointer = page->headFP;
    stackPointer = pointerAt<Oop>(page->headSP);
  } else {
    // The callee marked the page of the moved frames as most recently used; the running page gets
    // that place back.
    markStackPageMostRecentlyUsed(stackPage.load());
  }
  if (index == ContextSlot::stackPointer) ensureContextIsExecutionSafeAfterAssignToStackPointer(context);
  return true;
}

Oop cloneContext(Oop context) {
  const std::uint32_t numSlots = numSlotsOf(context);
  const Oop copy = allocateSmallNewSpaceSlotsformatclassIndex(numSlots, ObjectFormat::FixedAndIndexable,
                                                              ClassIndex::MethodContext);
  // Slots beyond the copied depth keep this nil, so the copy never exposes leftover memory.
  for (std::uint32_t i = 0; i < numSlots; ++i) storePointerUncheckedofObjectwithValue(i, copy, nilObject());
  for (std::uint32_t i = 0; i <= ContextSlot::stackPointer; ++i) {
    // Going through the mediated read gives the copy a real sender and a bytecode pc instead of
    // encoded frame addresses, so it is a single context even when the source is married.
    storePointerUncheckedofObjectwithValue(i, copy, externalInstVarofContext(i, context));
  }
  for (std::uint32_t i = ContextSlot::method; i <= ContextSlot::receiver; ++i) {
    storePointerUncheckedofObjectwithValue(i, copy, fetchPointerofObject(i, context));
  }
  const Oop stackp = fetchPointerofObject(ContextSlot::stackPointer, copy);
  const std::uint32_t depth =
      isIntegerObject(stackp) ? static_cast<std::uint32_t>(integerValueOf(stackp)) : 0;
  const bool married = isMarriedOrWidowedContext(context) && !isWidowedContext(context);
  // The depth comes from the copied stack pointer and is cut off at the object's size: with a
  // depth of 4, temporaries 0 to 3 are copied.
  for (std::uint32_t i = 0; i < depth && ContextSlot::firstTemporary + i < numSlots; ++i) {
    const Oop value = married ? fetchPointerofMarriedContext(ContextSlot::firstTemporary + i, context)
                              : fetchPointerofObject(ContextSlot::firstTemporary + i, context);
    storePointerUncheckedofObjectwithValue(ContextSlot::firstTemporary + i, copy, value);
  }
  return copy;
}

namespace {

bool isLiveMarried(Oop context) { return isMarriedOrWidowedContext(context) && !isWidowedContext(context); }

// Whether target lies on the chain of senders from context, through frames where married.
bool isOnSenderChain(Oop context, Oop target) {
  // The step limit of 16,777,216 ends the walk if the chain loops back on itself.
  for (std::uint32_t steps = 0; isContext(context) && steps < (1u << 24); ++steps) {
    if (context == target) return true;
    if (!isLiveMarried(context)) {
      context = fetchPointerofObject(ContextSlot::sender, context);
      continue;
    }
    Address fp = frameOfMarriedContext(context);
    for (; frameCallerFP(fp) != 0; fp = frameCallerFP(fp)) {
      const Address caller = frameCallerFP(fp);
      // A caller frame without a context cannot be the target, so it is passed over without
      // creating one.
      if (frameHasContext(caller) && frameContext(caller) == target) return true;
    }
    context = frameCallerContext(fp);
  }
  return false;
}

}  // namespace

void terminateContextTo(Oop context, Oop target) {
  writeBackRunningPage();
  Oop first;
  Address contextFP = 0;
  if (isLiveMarried(context)) {
    // Making this a base frame puts its callers on another page, so they can be ended without
    // touching the context's own frame.
    contextFP = externalEnsureIsBaseFrame(frameOfMarriedContext(context));
    first = frameCallerContext(contextFP);
  } else {
    first = fetchPointerofObject(ContextSlot::sender, context);
  }
  if (target != nilObject() && isOnSenderChain(first, target)) {
    Oop each = first;
    for (std::uint32_t steps = 0; each != target && isContext(each) && steps < (1u << 24); ++steps) {
      if (!isLiveMarried(each)) {
        // The sender is read before it is cleared, or the walk would lose the rest of the chain.
        // The nil pc leaves the context not resumable.
        const Oop sender = fetchPointerofObject(ContextSlot::sender, each);
        storePointerUncheckedofObjectwithValue(ContextSlot::sender, each, nilObject());
        storePointerUncheckedofObjectwithValue(ContextSlot::pc, each, nilObject());
        each = sender;
        continue;
      }
      const Address fp = frameOfMarriedContext(each);
      StackPage* page = stackPageFor(fp);
      const bool targetHere = isLiveMarried(target) && stackPageFor(frameOfMarriedContext(target)) == page;
      if (targetHere) {
        // The target's frame becomes the page's head; what lay above it has ended.
        const Address targetFP = frameOfMarriedContext(target);
        const Address above = checkedFindFrameAboveinPage(targetFP, page);
        // The ended frame's stacked receiver slot is reused for the target's resume address,
        // giving the page the form of a parked one: headSP points at the address to resume at.
        const Address resume = frameStackedReceiverAddress(above);
        wordAt(resume) = frameCallerSavedIP(above);
        page->headFP = targetFP;
        page->headSP = resume;
        break;
      }
      Address base = fp;
      while (frameCallerFP(base) != 0) base = frameCallerFP(base);
      // Read before the page is freed, since the link to the rest of the chain is in the page's
      // base word.
      const Oop below = frameCallerContext(base);
      if (page == stackPage.load()) error("did not find theFP in stack page");
      freeStackPage(page);
      each = below;
    }
  }
  if (contextFP != 0) {
    // The frame is already a base frame, so this only replaces the page's base word and moves
    // nothing.
    storeSenderOfFramewithValue(contextFP, target);
  } else {
    storePointerofObjectwithValue(ContextSlot::sender, context, target);
  }
  // Making a frame a base frame may have moved the running one.
  if (StackPage* running = stackPage.load()) {
    framePointer = running->headFP;
    stackPointer = pointerAt<Oop>(running->headSP);
  }
}

// Follows closures outwards until a context without a closure is reached. Answers noObject if a
// closure slot holds something else or an outer context is missing.
Oop findHomeForContext(Oop context) {
  while (isContext(context)) {
    const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
    if (closure == nilObject()) return context;
    if (!hasClassIndex(closure, ClassIndex::BlockClosure)) return noObject;
    context = fetchPointerofObject(ClosureSlot::outerContext, closure);
  }
  return noObject;
}

// Answers 0 unless the literal has a closure's shape, its outer context runs this very method and
// its start pc is a positive integer. Immediates are ruled out first because they have no slots to
// read.
std::uint32_t startPCOrNilOfLiteralin(Oop literal, Oop method) {
  if (isImmediate(literal) || formatOf(literal) != ObjectFormat::FixedAndIndexable ||
      numSlotsOf(literal) < ClosureSlot::firstCopiedValue)
    return 0;
  const Oop outer = fetchPointerofObject(ClosureSlot::outerContext, literal);
  if (!isNonImmediate(outer) || !hasClassIndex(outer, ClassIndex::MethodContext) ||
      fetchPointerofObject(ContextSlot::method, outer) != method)
    return 0;
  const Oop startpc = fetchPointerofObject(ClosureSlot::startPC, literal);
  return isIntegerObject(startpc) && integerValueOf(startpc) > 0
             ? static_cast<std::uint32_t>(integerValueOf(startpc))
             : 0;
}

}  // namespace jexlet
