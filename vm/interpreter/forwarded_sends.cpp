/*
 * Replaces references to forwarders in the places a failed send will read again: the operand, the
 * frame's arguments and stack, the receiver's fields and the method's literals. Each fault handler
 * repairs its own choice of these and answers the value with which to retry. Handlers that know
 * their operand is a forwarder follow it directly; the others use the call that also accepts an
 * ordinary oop.
 */
#include "vm/interpreter/forwarded_sends.h"

#include "vm/interpreter/frames.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

// Rewrites the slot in place. Immediates and zero words are passed over first, as they have no
// object header to test.
void followWord(Address address) {
  Oop& word = oopAt(address);
  if (isNonImmediate(word) && bits(word) != 0 && isOopForwarded(word)) word = followForwarded(word);
}

void followFieldsOfFrameReceiver(Address fp) {
  const Oop receiver = frameReceiver(fp);
  if (isNonImmediate(receiver) && isPointers(receiver)) followForwardedObjectFieldstoDepth(receiver, 0);
}

}  // namespace

void followForwardedFrameContentsstackPointer(Address fp, Address sp) {
  const Address stackedReceiver = frameStackedReceiverAddress(fp);
  // Two ranges are walked. With two arguments the first covers fp + 8 to fp + 16. The words
  // between the ranges are left alone, because saved pointers and flags among them are not
  // references.
  for (Address p = fp + FrameOffset::firstArgument; p <= stackedReceiver; p += wordSize) followWord(p);
  for (Address p = sp; p <= frameReceiverOffset(fp); p += wordSize) followWord(p);
}

void followForwardedFieldsInCurrentMethod() {
  if (framePointer == 0) return;
  if (isMachineCodeFrame(framePointer)) {
    KezMethod* kezMethod = mframeKezMethod(framePointer);
    // The code-zone entry keeps its own reference to the method, so it is updated before the
    // literals are followed through it.
    if (isOopForwarded(kezMethod->methodObject))
      kezMethod->methodObject = followForwarded(kezMethod->methodObject);
    followForwardedObjectFieldstoDepth(kezMethod->methodObject, 0);
    return;
  }
  // Become has already put the end of the chain into the frame; only the literals are left.
  followForwardedObjectFieldstoDepth(followMaybeForwarded(method), 0);
}

std::uint32_t handleForwardedSendFaultForTag() {
  // The stack grows down, so with two arguments the receiver is stackPointer[2]. The reference
  // writes the new receiver back for the retried send.
  Oop& receiver = stackPointer[argumentCount];
  receiver = followForwarded(receiver);
  followForwardedFrameContentsstackPointer(framePointer, addressOf(stackPointer));
  followFieldsOfFrameReceiver(framePointer);
  return classTagOf(receiver);
}

Oop handleForwardedSendFaultForReceiverstackDelta(Oop forwardedReceiver, std::int32_t stackDelta) {
  const Oop receiver = followForwarded(forwardedReceiver);
  // stackDelta skips words lying on top of the arguments: with a delta of 1 and two arguments the
  // receiver is in slot 3.
  stackPointer[stackDelta + argumentCount] = receiver;
  followForwardedFrameContentsstackPointer(framePointer, addressOf(stackPointer));
  followFieldsOfFrameReceiver(framePointer);
  followForwardedFieldsInCurrentMethod();
  return receiver;
}

Oop handleForwardedSelectorFaultFor(Oop forwardedSelector) {
  followForwardedFieldsInCurrentMethod();
  const Oop specialSelectors = splObj(SpecialObject::SpecialSelectors);
  // Special selectors are sent from this shared array and not from the method's literals, so both
  // are followed.
  if (isNonImmediate(specialSelectors) && isPointers(specialSelectors))
    followForwardedObjectFieldstoDepth(specialSelectors, 0);
  return followForwarded(forwardedSelector);
}

// Works on the frame it is given, not on the interpreter's registers.
Oop handleSpecialSelectorSendFaultForfpsp(Oop oop, Address fp, Address sp) {
  followForwardedFrameContentsstackPointer(fp, sp);
  followFieldsOfFrameReceiver(fp);
  return followMaybeForwarded(oop);
}

void withoutForwardingOnandsendToKezit(Oop a, Oop b, void (*function)(Oop, Oop)) {
  function(followMaybeForwarded(a), followMaybeForwarded(b));
}

void withoutForwardingOnandwithsendToKezit(Oop a, Oop b, std::uint32_t value,
                                           void (*function)(Oop, Oop, std::uint32_t)) {
  function(followMaybeForwarded(a), followMaybeForwarded(b), value);
}

}  // namespace jexlet
