// Creating objects, identity, classes, pinning and become. Operands may be forwarders left by a
// become or a pin; they are followed before anything reads them.

#include <algorithm>

#include "vm/interpreter/contexts.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method_cache.h"
#include "vm/memory/become.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/pinning.h"
#include "vm/memory/pointer_slots.h"
#include "vm/memory/remembered_set.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

Oop followed(Oop oop) { return followMaybeForwarded(oop); }

// The object that the primitive works on: the top of the stack.
Oop topOperand() { return followed(stackTop()); }

bool instantiatesWithoutSize(ObjectFormat format) {
  return format == ObjectFormat::Empty || format == ObjectFormat::Fixed || format == ObjectFormat::Ephemeron;
}

bool isUsableClass(Oop aClass) {
  return isPointers(aClass) && numSlotsOf(aClass) > ClassSlot::format &&
         isIntegerObject(fetchPointerofObject(ClassSlot::format, aClass));
}

void become(bool twoWay, bool copyHash, std::int32_t popped) {
  const PrimitiveFailureCode code = becomewithtwoWaycopyHash(
      followed(stackValue(popped)), followed(stackValue(popped - 1)), twoWay, copyHash);
  if (code != None) return primitiveFailFor(code);
  pop(popped);
}

}  // namespace

void primitiveMakePoint() {
  const Oop x = stackValue(1), y = stackValue(0);
  if (!isIntegerObject(x) && !isFloatObject(x)) return primitiveFail();
  const Oop point = instantiateClassindexableSize(classPoint(), 0);
  if (point == noObject) return primitiveFailFor(NoObjectMemory);
  storePointerUncheckedofObjectwithValue(PointSlot::x, point, x);
  storePointerofObjectwithValue(PointSlot::y, point, y);
  popthenPush(2, point);
}

void primitiveNew() {
  const Oop aClass = topOperand();
  if (!isUsableClass(aClass) || !instantiatesWithoutSize(instanceFormatOf(aClass)))
    return primitiveFailFor(BadReceiver);
  if (rawHashBitsOf(aClass) == 0) {
    if (const PrimitiveFailureCode code = enterIntoClassTable(aClass); code != None)
      return primitiveFailFor(code);
  }
  const Oop instance = instantiateClassindexableSize(aClass, 0);
  if (instance == noObject) return primitiveFailFor(NoObjectMemory);
  popthenPush(argumentCount + 1, instance);
}

void primitiveNewWithArg() {
  const Oop aClass = followed(stackValue(1));
  const Oop size = stackValue(0);
  const std::uint32_t count = positive32BitValueOf(size);
  if (failed()) return primitiveFailFor(BadArgument);
  if (!isUsableClass(aClass)) return primitiveFailFor(BadReceiver);
  const Oop instance = instantiateClassindexableSize(aClass, count);
  if (instance == noObject)
    return primitiveFailFor(instanceFormatOf(aClass) < ObjectFormat::CompiledMethod ? NoObjectMemory
                                                                                    : BadReceiver);
  popthenPush(2, instance);
}

void primitiveIdentical() {
  popthenPush(argumentCount + 1, booleanObjectOf(followed(stackValue(1)) == followed(stackValue(0))));
}
void primitiveNotIdentical() {
  popthenPush(argumentCount + 1, booleanObjectOf(followed(stackValue(1)) != followed(stackValue(0))));
}

void primitiveClass() {
  const Oop aClass = fetchClassOf(topOperand());
  if (aClass == noObject || aClass == nilObject()) return primitiveFail();
  popthenPush(argumentCount + 1, aClass);
}

void primitiveIdentityHash() {
  const Oop object = topOperand();
  if (isImmediate(object)) return primitiveFail();
  popthenPush(argumentCount + 1, integerObjectOf(identityHashOf(object)));
}

void primitiveSetIdentityHash() {
  if (argumentCount != 1) return failUnbalancedPrimitive();
  const Oop object = followed(stackValue(1));
  const Oop hash = stackValue(0);
  if (isImmediate(object) || !isIntegerObject(hash)) return primitiveFail();
  const std::uint32_t previous = identityHashOf(object);
  setHashBitsOfto(object, static_cast<std::uint32_t>(integerValueOf(hash)));
  popthenPush(2, integerObjectOf(previous));
}

void primitiveBehaviorHash() {
  const Oop aClass = topOperand();
  if (!isUsableClass(aClass)) return primitiveFailFor(BadReceiver);
  if (rawHashBitsOf(aClass) == 0) {
    if (const PrimitiveFailureCode code = enterIntoClassTable(aClass); code != None)
      return primitiveFailFor(code);
  }
  popthenPush(argumentCount + 1, integerObjectOf(rawHashBitsOf(aClass)));
}

void primitiveAsCharacter() {
  const Oop code = stackTop();
  if (!isIntegerObject(code) || integerValueOf(code) < 0)
    return primitiveFailFor(argumentCount == 0 ? BadReceiver : BadArgument);
  popthenPush(argumentCount + 1, characterObjectOf(integerValueOf(code)));
}

void primitiveCharacterValue() {
  const Oop character = stackTop();
  if (!isCharacterObject(character)) return primitiveFail();
  popthenPush(argumentCount + 1, integerObjectOf(characterValueOf(character)));
}

void primitiveClone() {
  const Oop object = topOperand();
  if (isImmediate(object)) return popthenPush(argumentCount + 1, object);
  const Oop copy = isContext(object) ? cloneContext(object) : clone(object);
  if (copy == noObject) return primitiveFailFor(NoObjectMemory);
  popthenPush(argumentCount + 1, copy);
}

void primitiveChangeClass() {
  const Oop receiver = followed(stackValue(1)), argument = followed(stackValue(0));
  if (isImmediate(receiver) || isImmediate(argument)) return primitiveFail();
  if (const PrimitiveFailureCode code = changeClassOfto(receiver, fetchClassOf(argument)); code != None)
    return primitiveFailFor(code);
  flushAtCache();
  pop(1);
}

void primitiveAdoptInstance() {
  const Oop aClass = followed(stackValue(1)), object = followed(stackValue(0));
  if (isImmediate(aClass) || isImmediate(object)) return primitiveFail();
  if (const PrimitiveFailureCode code = changeClassOfto(object, aClass); code != None)
    return primitiveFailFor(code);
  flushAtCache();
  pop(1);
}

void primitiveIsPinned() {
  const Oop object = topOperand();
  if (isImmediate(object) || classIndexOf(object) == ClassIndex::FreeChunk)
    return primitiveFailFor(BadReceiver);
  popthenPush(argumentCount + 1, booleanObjectOf(isPinned(object)));
}

void primitivePin() {
  const Oop object = followed(stackValue(1));
  const Oop flag = stackValue(0);
  if (isImmediate(object) || classIndexOf(object) == ClassIndex::FreeChunk ||
      (isContext(object) && isIntegerObject(fetchPointerofObject(ContextSlot::sender, object))))
    return primitiveFailFor(BadReceiver);
  if (flag != trueObject() && flag != falseObject()) return primitiveFailFor(BadArgument);
  const bool wasPinned = isPinned(object);
  if (wasPinned && flag == falseObject()) unpinObject(object);
  if (!wasPinned && flag == trueObject()) {
    const Oop pinned = pinObject(object);
    if (pinned == noObject) return primitiveFailFor(NoObjectMemory);
    if (pinned != object) flushAtCache();
  }
  popthenPush(2, booleanObjectOf(wasPinned));
}

void primitiveSizeInBytes() {
  const Oop object = topOperand();
  popthenPush(argumentCount + 1, positive64BitIntegerFor(isImmediate(object) ? 0 : bytesInObject(object)));
}

void primitiveArrayBecome() { become(true, false, 1); }
void primitiveArrayBecomeOneWay() { become(false, true, 1); }
void primitiveArrayBecomeOneWayCopyHash() {
  const Oop flag = stackTop();
  if (flag != trueObject() && flag != falseObject()) return primitiveFail();
  const PrimitiveFailureCode code =
      becomewithtwoWaycopyHash(followed(stackValue(2)), followed(stackValue(1)), false, flag == trueObject());
  if (code != None) return primitiveFailFor(code);
  pop(2);
}

namespace {

constexpr std::uint32_t compiledMethodFormat = bits(ObjectFormat::CompiledMethod);

}  // namespace

void primitiveNewMethod() {
  const Oop aClass = followed(stackValue(2)), byteCount = stackValue(1), header = stackValue(0);
  if (!isIntegerObject(header) || !isIntegerObject(byteCount) || integerValueOf(byteCount) < 0)
    return primitiveFailFor(BadArgument);
  if (!isUsableClass(aClass) || instanceFormatOf(aClass) < ObjectFormat::CompiledMethod)
    return primitiveFailFor(BadReceiver);
  if (bits(instanceFormatOf(aClass)) > compiledMethodFormat) return primitiveFailFor(NoObjectMemory);
  const std::uint32_t literals = static_cast<std::uint32_t>(integerValueOf(header) & 0xFFFF);
  const std::uint64_t bytes = 4 + 4 * std::uint64_t{literals} + integerValueOf(byteCount);
  if (bytes > maxSmallInteger) return primitiveFailFor(NoObjectMemory);
  const Oop aMethod = instantiateMethodClassbytes(aClass, static_cast<std::uint32_t>(bytes));
  if (aMethod == noObject) return primitiveFailFor(NoObjectMemory);
  storePointerUncheckedofObjectwithValue(0, aMethod, header);
  for (std::uint32_t i = 1; i <= literals; ++i)
    storePointerUncheckedofObjectwithValue(i, aMethod, nilObject());
  popthenPush(3, aMethod);
}

void primitiveSizeInBytesOfInstance() {
  if (argumentCount > 1) return primitiveFailFor(BadArgumentCount);
  const Oop aClass = followed(stackValue(argumentCount));
  if (!isUsableClass(aClass)) return primitiveFailFor(BadReceiver);
  const ObjectFormat format = instanceFormatOf(aClass);
  const std::uint32_t fixed = instanceSizeOf(aClass);
  std::int64_t slots = fixed;
  if (argumentCount == 0) {
    if (!instantiatesWithoutSize(format)) return primitiveFailFor(BadReceiver);
  } else {
    if (!isIntegerObject(stackTop())) return primitiveFailFor(BadArgument);
    const std::int64_t n = integerValueOf(stackTop());
    if (n < 0) return primitiveFailFor(LimitExceeded);
    switch (bits(format)) {
      case 2:
      case 10: slots = n; break;
      case 3:
      case 4: slots = n + fixed; break;
      case 9: slots = 2 * n; break;
      case 12: slots = (n + 1) / 2; break;
      case 16:
      case 24: slots = (n + 3) / 4; break;
      default: return primitiveFailFor(BadReceiver);
    }
  }
  if (slots > maxSmallInteger) return primitiveFailFor(LimitExceeded);
  popthenPush(argumentCount + 1, positive64BitIntegerFor(bytesForSlots(slots)));
}

void primitiveCopyObject() {
  if (argumentCount != 1) return primitiveFail();
  const Oop receiver = followed(stackValue(1)), argument = followed(stackValue(0));
  if (isImmediate(receiver) || isImmediate(argument) || !isPointers(receiver) || isContext(receiver) ||
      isContext(argument) || fetchClassOf(receiver) != fetchClassOf(argument) ||
      numSlotsOf(receiver) != lengthOf(argument))
    return primitiveFail();
  for (std::uint32_t i = 0; i < numSlotsOf(argument); ++i)
    storePointerofObjectwithValue(i, receiver, fetchPointerofObject(i, argument));
  pop(1);
}

namespace {

// What a context married to a live frame would hold once divorced, read from the frame. Its sender
// is the caller frame's context, or a base frame's caller context; a caller frame that has no
// context yet holds nothing the image could name, so none is made for it here.
bool liveContextRefersTo(Oop context, std::uint32_t liveSlots, Oop target) {
  const Address fp = frameOfMarriedContext(context);
  const Address caller = frameCallerFP(fp);
  const Oop sender = caller == 0               ? frameCallerContext(fp)
                     : frameHasContext(caller) ? frameContext(caller)
                                               : noObject;
  if (sender != noObject && followed(sender) == target) return true;
  for (std::uint32_t i = ContextSlot::pc; i < liveSlots; ++i)
    if (followed(liveFrameSlotOfContext(context, i)) == target) return true;
  return false;
}

// A method's header word lives in its machine code while it has some.
bool refersTo(Oop object, Oop target) {
  if (isImmediate(object)) return false;
  if (const std::uint32_t live = liveFrameSlotCountOfContext(object); live != 0)
    return liveContextRefersTo(object, live, target);
  if (isCompiledMethod(object) && headerWordOfMethod(object) == target) return true;
  for (std::uint32_t i = firstTracedSlotOf(object), n = numPointerSlotsOf(object); i < n; ++i)
    if (followed(fetchPointerofObject(i, object)) == target) return true;
  return false;
}

}  // namespace

// Whether the receiver refers to the argument; a class is not a reference, nor are the bytes of a
// non-pointer object, nor the slots of a context above its stack pointer.
void primitiveObjectPointsTo() {
  if (argumentCount != 1) return failUnbalancedPrimitive();
  popthenPush(2, booleanObjectOf(refersTo(followed(stackValue(1)), followed(stackValue(0)))));
}

}  // namespace jexlet
