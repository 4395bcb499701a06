// Primitives that redirect control: perform a computed selector, evaluate a block in a new frame,
// run a given method on a given receiver. On success the target runs as if the sender had sent it;
// a failure puts back the stack and the send's registers exactly as they were.

#include <algorithm>

#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/frames.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

// Also sizes the local buffer in primitivePerform, so the count has to be tested before anything
// is copied there.
constexpr std::int32_t maxPerformArguments = 62;

// The registers of the current send, put back by a failure.
struct SendState {
  // The initializers read the globals when the object is made, so a SendState has to be declared
  // before the first of them changes.
  Oop selector = messageSelector;
  Oop method = newMethod;
  PrimitiveFunction function = primitiveFunctionPointer;
  std::int32_t arguments = argumentCount;

  // Puts back the registers only; whoever moved the stack pointer or overwrote stack words has to
  // undo that as well.
  void restore() const {
    messageSelector = selector;
    newMethod = method;
    primitiveFunctionPointer = function;
    argumentCount = arguments;
  }
};

bool runsWithArguments(Oop method, std::int32_t count) {
  return isOopCompiledMethod(method) && static_cast<std::int32_t>(argumentCountOf(method)) == count;
}

// The failure code is cleared after the target has run, so that a code it leaves behind is not
// taken for a failure of the primitive that started it.
void runNewMethod() {
  executeNewMethod();
  primFailCode = None;
}

// The elements of an Array that stand for arguments, or nullopt.
bool isArgumentArray(Oop array, std::uint32_t limit) { return isArray(array) && numSlotsOf(array) <= limit; }

// The first element goes deepest and the last ends on top, the order in which a send pushes its
// arguments.
void pushElementsOf(Oop array) {
  for (std::uint32_t i = 0; i < numSlotsOf(array); ++i) push(fetchPointerofObject(i, array));
}

// Builds the new send below the current one, looks it up, and only then slides it over the old
// words. Until that move the words from entrySP upward are untouched, so a failure needs just the
// old stack pointer and the saved registers.
void performWithArgumentsLookedUpIn(Oop receiver, Oop selector, Oop array, std::uint32_t classTag) {
  const SendState entry;
  Oop* const entrySP = stackPointer;
  push(newMethod);
  push(receiver);
  pushElementsOf(array);
  argumentCount = numSlotsOf(array);
  messageSelector = selector;
  findNewMethodInClassTag(classTag);
  // A not-understood selector now has one Message for its arguments.
  if (isOopCompiledMethod(newMethod) &&
      static_cast<std::int32_t>(argumentCountOf(newMethod)) != argumentCount) {
    stackPointer = entrySP;
    entry.restore();
    return primitiveFailFor(BadArgumentCount);
  }
  // The new receiver must land in the old receiver's slot. With 2 arguments at entry and an array
  // of 5, moved is 6 and target is entrySP - 3, so target[5] is entrySP[2], where the receiver
  // was. The target lies above the source and the two may overlap, so the copy starts at the
  // highest index. The count is read after the lookup, which may have changed it.
  const std::uint32_t moved = argumentCount + 1;
  Oop* const target = entrySP + entry.arguments + 1 - moved;
  for (std::int32_t i = moved - 1; i >= 0; --i) target[i] = stackPointer[i];
  stackPointer = target;
  runNewMethod();
}

// The block's frame: what an interpreted activation holds, then the copied values.
void activateClosure(Oop closure, Oop outerContext, bool mayContextSwitch) {
  // A block runs the bytecodes of the method in its outer context, so that method goes into the
  // frame. An interpreter frame is built below when there is no machine-code entry for the block.
  const Oop home = fetchPointerofObject(ContextSlot::method, outerContext);
  if (const Address entry = blockEntryForInterpretedEvaluation(home, mayContextSwitch))
    callKezBlockAtwithClosure(entry, closure);
  const Oop receiver = followMaybeForwarded(fetchPointerofObject(ContextSlot::receiver, outerContext));
  const std::uint32_t numArgs = argumentCount;
  // When the instruction pointer holds the return trampoline, the caller's real one is in the
  // saved slot of its frame. Without this step an interpreted caller could be mistaken for machine
  // code.
  Address callerIP = instructionPointer;
  if (callerIP == ceReturnToInterpreterTrampoline) callerIP = wordAt(framePointer + FrameOffset::savedIP);
  // Bytecodes lie in heap objects, so an address from heapBase up means an interpreted caller and
  // a lower one means machine code.
  const bool inInterpreter = callerIP >= heapBase;

  // Pushed through a local: through the global, every word would store and reload it.
  Oop* sp = stackPointer;
  *--sp = Oop{callerIP};
  *--sp = Oop{framePointer};
  // The frame pointer addresses the word that holds the caller's frame pointer; the caller's
  // instruction pointer is one word above it, the method one word below.
  framePointer = addressOf(sp);
  *--sp = home;
  *--sp = nilObject();
  *--sp = Oop{numArgs << frame_flags::argumentCountShift | frame_flags::isBlock | frame_flags::atActivation};
  *--sp = Oop{0};
  *--sp = receiver;
  // Slots before firstCopiedValue describe the closure itself; the rest become the block's first
  // temporaries, in slot order.
  const std::uint32_t numSlots = numSlotsOf(closure);
  for (std::uint32_t i = ClosureSlot::firstCopiedValue; i < numSlots; ++i)
    *--sp = fetchPointerofObject(i, closure);
  stackPointer = sp;
  instructionPointer =
      bits(home) +
      static_cast<std::uint32_t>(integerValueOf(fetchPointerofObject(ClosureSlot::startPC, closure))) + 6;
  method = home;

  // The stack grows down, so an address below the limit means overflow or a pending event. The
  // handler gets only a flag, so the new frame and the registers have to be complete before it is
  // called.
  if (addressOf(stackPointer) < stackLimit.load(std::memory_order_relaxed)) {
    const bool switched = handleStackOverflowOrEventAllowContextSwitch(mayContextSwitch);
    returnToExecutivepostContextSwitch(inInterpreter, switched);
  }
  // Called from machine code: the interpreted block runs now, and returns to that code.
  if (!inInterpreter) jumpToReenterInterpreter();
}

// The outer context when the closure can take `count` arguments, else noObject.
Oop outerContextFor(Oop closure, std::uint32_t count) {
  // The slot count is tested before the fixed slots are fetched, and the context is followed
  // before it is examined. The caller gets that same followed context to activate. A two-argument
  // block evaluated with one argument gives noObject here.
  if (!isPointers(closure) || numSlotsOf(closure) < ClosureSlot::firstCopiedValue) return noObject;
  const Oop numArgs = fetchPointerofObject(ClosureSlot::numArgs, closure);
  const Oop startPC = fetchPointerofObject(ClosureSlot::startPC, closure);
  const Oop outer = followMaybeForwarded(fetchPointerofObject(ClosureSlot::outerContext, closure));
  if (!isIntegerObject(numArgs) || integerValueOf(numArgs) != static_cast<std::int64_t>(count) ||
      !isIntegerObject(startPC) || !isContext(outer) || numSlotsOf(outer) <= ContextSlot::receiver ||
      !isOopCompiledMethod(fetchPointerofObject(ContextSlot::method, outer)))
    return noObject;
  return outer;
}

void closureValue(bool mayContextSwitch) {
  // The closure is the receiver, so it lies just beneath the arguments.
  const Oop closure = stackValue(argumentCount);
  const Oop outer = outerContextFor(closure, argumentCount);
  if (outer == noObject) return primitiveFail();
  activateClosure(closure, outer, mayContextSwitch);
}

PrimitiveFunction primitiveFunctionOf(Oop aMethod) {
  const std::uint32_t index = primitiveIndexOf(aMethod);
  // An index past the table yields no function instead of a read beyond its end.
  return index <= lastTablePrimitiveIndex ? primitiveTableEntry(index) : nullptr;
}

// There is no lookup to fill in the primitive function here, so it is set from the method itself.
void executeMethod(Oop aMethod) {
  newMethod = aMethod;
  primitiveFunctionPointer = primitiveFunctionOf(aMethod);
  runNewMethod();
}

}  // namespace

void primitivePerform() {
  const std::int32_t n = argumentCount;
  if (n < 1 || n > maxPerformArguments) return primitiveFail();
  const SendState entry;
  Oop* const entrySP = stackPointer;
  // The shift below overwrites the selector and the lookup may overwrite more, so the stack
  // pointer alone could not bring the old words back.
  Oop entryWords[maxPerformArguments];
  std::copy_n(entrySP, n, entryWords);
  const Oop selector = stackValue(n - 1);
  const Oop receiver = stackValue(n);
  messageSelector = selector;
  argumentCount = n - 1;
  // Closes the gap left by the selector. With n = 3 the stack from the top is b, a, selector,
  // receiver; the loop makes it b, b, a, receiver, and the pop leaves b, a, receiver.
  for (std::int32_t i = n - 1; i > 0; --i) stackPointer[i] = stackPointer[i - 1];
  pop(1);
  findNewMethodInClassTag(classTagOf(receiver));
  if (runsWithArguments(newMethod, argumentCount)) return runNewMethod();
  // The lookup may have replaced the arguments by a Message.
  stackPointer = entrySP;
  std::copy_n(entryWords, n, entrySP);
  entry.restore();
  primitiveFail();
}

void primitivePerformWithArgs() {
  const Oop receiver = stackValue(2), selector = stackValue(1), array = stackValue(0);
  if (!isArray(array)) return primitiveFailFor(BadArgument);
  if (numSlotsOf(array) > static_cast<std::uint32_t>(maxPerformArguments))
    return primitiveFailFor(BadArgumentCount);
  performWithArgumentsLookedUpIn(receiver, selector, array, classTagOf(receiver));
}

void primitivePerformInSuperclass() {
  if (argumentCount != 3) return failUnbalancedPrimitive();
  const Oop receiver = stackValue(3), selector = stackValue(2), array = stackValue(1);
  const Oop lookupClass = followMaybeForwarded(stackValue(0));
  // The walk starts at the receiver's own class, so that class is accepted as well as its
  // superclasses.
  Oop each = fetchClassOf(receiver);
  while (each != lookupClass && each != nilObject() && isPointers(each)) each = superclassOf(each);
  // nil ends every superclass chain but is no class to look a method up in.
  if (each != lookupClass || lookupClass == nilObject()) return primitiveFailFor(BadArgument);
  if (!isArray(array)) return primitiveFailFor(BadArgument);
  if (numSlotsOf(array) > static_cast<std::uint32_t>(maxPerformArguments))
    return primitiveFailFor(BadArgumentCount);
  const std::int32_t tag = classTagForClass(lookupClass);
  if (tag < 0) return primitiveFail();
  performWithArgumentsLookedUpIn(receiver, selector, array, tag);
}

void primitiveClosureCopyWithCopiedValues() { primitiveFail(); }

void primitiveClosureValue() { closureValue(true); }
void primitiveClosureValueNoContextSwitch() { closureValue(false); }

void primitiveClosureValueWithArgs() {
  const Oop closure = stackValue(1);
  const Oop array = stackValue(0);
  // Every check, including the one for stack room, precedes the pop, so a failure finds the
  // closure and the array still in place.
  if (!isArgumentArray(array, largeFrameSlots) || !roomToPushNArgs(numSlotsOf(array))) return primitiveFail();
  const Oop outer = outerContextFor(closure, numSlotsOf(array));
  if (outer == noObject) return primitiveFail();
  pop(1);
  pushElementsOf(array);
  argumentCount = numSlotsOf(array);
  activateClosure(closure, outer, true);
}

void primitiveExecuteMethod() {
  const Oop aMethod = stackTop();
  if (!isOopCompiledMethod(aMethod)) return primitiveFailFor(BadArgument);
  // The method is itself the last argument: one that takes 2 arguments needs a count of 3 here.
  // Popping it leaves an ordinary send.
  if (argumentCount != static_cast<std::int32_t>(argumentCountOf(aMethod)) + 1)
    return primitiveFailFor(BadArgumentCount);
  pop(1);
  --argumentCount;
  executeMethod(aMethod);
}

void primitiveExecuteMethodArgsArray() {
  if (argumentCount < 2) return primitiveFailFor(BadArgumentCount);
  if (argumentCount > 4) return primitiveFailFor(Unsupported);
  const Oop aMethod = stackValue(0), array = stackValue(1);
  if (!isOopCompiledMethod(aMethod) || !isArray(array)) return primitiveFailFor(BadArgument);
  if (numSlotsOf(array) != argumentCountOf(aMethod)) return primitiveFailFor(BadArgumentCount);
  // With 3 or 4 arguments the receiver to run on is the one under the array, and it replaces the
  // object the primitive was sent to. With 2 that object is itself the receiver. Either way it
  // sits in the deepest slot, which the pop below leaves on top, ready for the elements.
  if (argumentCount >= 3)
    stackPointer[argumentCount] = followMaybeForwarded(stackValue(2));
  else
    stackPointer[argumentCount] = followMaybeForwarded(stackValue(argumentCount));
  pop(argumentCount);
  pushElementsOf(array);
  argumentCount = numSlotsOf(array);
  executeMethod(aMethod);
}

}  // namespace jexlet
