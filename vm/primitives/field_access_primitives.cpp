// Named fields of any object, and the searches of the sender chain that the exception system uses.
// A context's fields go through the interpreter, since a married context's live in its frame.

#include <algorithm>
#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/returns.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t unwindMarker = 198, handlerMarker = 199;

std::uint32_t namedFieldCountOf(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format <= ObjectFormat::Fixed) return numSlotsOf(object);
  if (format == ObjectFormat::Array || format >= ObjectFormat::DoubleLongs) return 0;
  return std::min(instanceSizeOf(fetchClassOf(object)), numSlotsOf(object));
}

// The receiver and the 0-based field, or noObject after a failure.
Oop checkedField(Oop receiver, Oop index, std::uint32_t& field) {
  if (isImmediate(receiver)) return primitiveFailFor(BadReceiver), noObject;
  if (!isIntegerObject(index)) return primitiveFailFor(BadArgument), noObject;
  const std::int64_t i = integerValueOf(index);
  if (i < 1 || i > namedFieldCountOf(receiver)) return primitiveFailFor(BadIndex), noObject;
  field = static_cast<std::uint32_t>(i - 1);
  return receiver;
}

bool isContextOrNil(Oop oop) { return oop == nilObject() || isContext(oop); }

// The search answers noObject when it met its stop; the image sees nil.
Oop contextWithPrimitive(std::uint32_t primitive, Oop start, Oop stop) {
  if (start == nilObject() || !isContext(start)) return nilObject();
  const Oop found = findMethodWithPrimitiveFromContextUpToContext(primitive, start, stop);
  return found == noObject ? nilObject() : found;
}

}  // namespace

void primitiveInstVarAt() {
  std::uint32_t field = 0;
  const Oop receiver = checkedField(followMaybeForwarded(stackValue(1)), stackValue(0), field);
  if (receiver == noObject) return;
  methodReturnValue(isContext(receiver) ? externalInstVarofContext(field, receiver)
                                        : fetchPointerofObject(field, receiver));
}

void primitiveInstVarAtPut() {
  std::uint32_t field = 0;
  const Oop value = stackValue(0);
  const Oop receiver = checkedField(followMaybeForwarded(stackValue(2)), stackValue(1), field);
  if (receiver == noObject) return;
  if (isContext(receiver)) {
    if (!externalInstVarofContextput(field, receiver, value)) return primitiveFail();
  } else {
    storePointerofObjectwithValue(field, receiver, value);
  }
  methodReturnValue(value);
}

void primitiveFindNextUnwindContext() {
  const Oop receiver = stackValue(1), limit = stackValue(0);
  if (!isContext(receiver) || !isContextOrNil(limit)) return primitiveFail();
  const Oop sender = externalInstVarofContext(ContextSlot::sender, receiver);
  methodReturnValue(contextWithPrimitive(unwindMarker, sender, limit));
}

void primitiveFindHandlerContext() {
  const Oop receiver = stackTop();
  if (!isContext(receiver)) return primitiveFail();
  methodReturnValue(contextWithPrimitive(handlerMarker, receiver, nilObject()));
}

// Cuts the sender chain from the receiver to the target. The running frame returning straight into
// a frame below it on its own page slides down; every other case ends the activations in between
// through the interpreter, frames and pages included.
namespace {

// The frame on fp's page whose caller is callerFP, or 0.
Address frameAbove(Address callerFP, Address headFP) {
  for (Address frame = headFP; frame != 0; frame = frameCallerFP(frame)) {
    if (frameCallerFP(frame) == callerFP) return frame;
  }
  return 0;
}

// The running frame returns straight into the target's frame: it slides down over the frames in
// between and takes over the return address of the one that the target called.
void slideCurrentFrameOnto(Oop receiver, Address targetFP) {
  StackPage* const page = stackPage.load();
  const Address fp = framePointer;
  if (frameCallerFP(fp) != targetFP) {
    const Address above = frameAbove(targetFP, fp);
    if (above == 0) error("did not find theFP in stack page");
    Address returnAddress = wordAt(above + FrameOffset::callerSavedIP);
    // Machine code returns into an interpreted frame only through the trampoline, which takes the
    // bytecode position from that frame.
    if (isMachineCodeFrame(fp) && returnAddress >= heapBase) {
      wordAt(targetFP + FrameOffset::savedIP) = returnAddress;
      returnAddress = ceReturnToInterpreterTrampoline;
    }
    const Address oldTop = frameStackedReceiverAddress(fp);
    const Address newTop = frameCallerSP(above) - wordSize;
    const Address delta = newTop - oldTop;
    const Address bottom = addressOf(stackPointer);
    std::memmove(pointerAt<void>(bottom + delta), pointerAt<void>(bottom), oldTop + wordSize - bottom);
    framePointer = fp + delta;
    stackPointer = pointerAt<Oop>(bottom + delta);
    wordAt(framePointer + FrameOffset::callerFP) = targetFP;
    wordAt(framePointer + FrameOffset::callerSavedIP) = returnAddress;
    storePointerUncheckedofObjectwithValue(ContextSlot::sender, receiver, Oop{framePointer + 1});
    storePointerUncheckedofObjectwithValue(ContextSlot::pc, receiver, Oop{targetFP + 1});
    page->headFP = framePointer;
    page->headSP = addressOf(stackPointer);
  }
  pop(1);
}

bool isLiveOnCurrentPage(Oop context) {
  return isMarriedOrWidowedContext(context) && isStillMarriedContext(context) &&
         stackPageFor(frameOfMarriedContext(context)) == stackPage.load();
}

}  // namespace

void primitiveTerminateTo() {
  const Oop receiver = stackValue(1), target = stackValue(0);
  if (!isContext(receiver) || !isContextOrNil(target) || target == receiver) return primitiveFail();
  if (isLiveOnCurrentPage(receiver) && frameOfMarriedContext(receiver) == framePointer &&
      target != nilObject() && isLiveOnCurrentPage(target) && frameOfMarriedContext(target) > framePointer)
    return slideCurrentFrameOnto(receiver, frameOfMarriedContext(target));
  terminateContextTo(receiver, target);
  pop(1);
}

}  // namespace jexlet
