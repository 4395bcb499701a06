#include "vm/interpreter/context_access.h"

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/method.h"
#include "vm/memory/allocation.h"
#include "vm/memory/remembered_set.h"

namespace jexlet {

namespace {

void writeBackRunningPage() {
  StackPage* page = stackPage.load();
  if (page != nullptr) {
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  }
}

}  // namespace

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

Oop fetchPointerofMarriedContext(std::uint32_t index, Oop context) {
  const Address fp = frameOfMarriedContext(context);
  switch (index) {
    case ContextSlot::sender: {
      const Address caller = frameCallerFP(fp);
      if (caller == 0) return frameCallerContext(fp);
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
  return temporary < depth ? noInlineTemporaryin(temporary, fp) : nilObject();
}

Oop externalInstVarofContext(std::uint32_t index, Oop context) {
  if (isReadMediatedContextInstVarIndex(index) && isMarriedOrWidowedContext(context)) {
    writeBackRunningPage();
    if (isWidowedContext(context)) return fetchPointerofObject(index, context);
    return fetchPointerofMarriedContext(index, context);
  }
  return fetchPointerofObject(index, context);
}

bool externalInstVarofContextput(std::uint32_t index, Oop context, Oop value) {
  writeBackRunningPage();
  if (!isMarriedOrWidowedContext(context) || isWidowedContext(context)) {
    storePointerofObjectwithValue(index, context, value);
    return true;
  }
  const Address fp = frameOfMarriedContext(context);
  const bool wasRunning = stackPageFor(fp) == stackPage.load();
  if (index == ContextSlot::sender) {
    storeSenderOfFramewithValue(fp, value);
  } else {
    // The running frame keeps its state in the registers; it cannot be divorced from here.
    if (fp == framePointer) return false;
    externalDivorceFrameandContext(fp, context);
    storePointerofObjectwithValue(index, context, value);
  }
  if (wasRunning) {
    StackPage* page = stackPage.load();
    framePointer = page->headFP;
    stackPointer = pointerAt<Oop>(page->headSP);
  } else {
    markStackPageMostRecentlyUsed(stackPage.load());
  }
  return true;
}

Oop cloneContext(Oop context) {
  const std::uint32_t numSlots = numSlotsOf(context);
  const Oop copy = allocateSmallNewSpaceSlotsformatclassIndex(numSlots, ObjectFormat::FixedAndIndexable,
                                                              ClassIndex::MethodContext);
  for (std::uint32_t i = 0; i < numSlots; ++i) storePointerUncheckedofObjectwithValue(i, copy, nilObject());
  for (std::uint32_t i = 0; i <= ContextSlot::stackPointer; ++i) {
    storePointerUncheckedofObjectwithValue(i, copy, externalInstVarofContext(i, context));
  }
  for (std::uint32_t i = ContextSlot::method; i <= ContextSlot::receiver; ++i) {
    storePointerUncheckedofObjectwithValue(i, copy, fetchPointerofObject(i, context));
  }
  const Oop stackp = fetchPointerofObject(ContextSlot::stackPointer, copy);
  const std::uint32_t depth =
      isIntegerObject(stackp) ? static_cast<std::uint32_t>(integerValueOf(stackp)) : 0;
  const bool married = isMarriedOrWidowedContext(context) && !isWidowedContext(context);
  for (std::uint32_t i = 0; i < depth && ContextSlot::firstTemporary + i < numSlots; ++i) {
    const Oop value = married ? fetchPointerofMarriedContext(ContextSlot::firstTemporary + i, context)
                              : fetchPointerofObject(ContextSlot::firstTemporary + i, context);
    storePointerUncheckedofObjectwithValue(ContextSlot::firstTemporary + i, copy, value);
  }
  return copy;
}

Oop findHomeForContext(Oop context) {
  while (isContext(context)) {
    const Oop closure = fetchPointerofObject(ContextSlot::closure, context);
    if (closure == nilObject()) return context;
    if (!hasClassIndex(closure, ClassIndex::BlockClosure)) return noObject;
    context = fetchPointerofObject(ClosureSlot::outerContext, closure);
  }
  return noObject;
}

}  // namespace jexlet
