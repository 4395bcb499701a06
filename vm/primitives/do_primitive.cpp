// Primitives 118 and 218 run another primitive, numbered or named, on a receiver and an Array of
// arguments, as if they had been sent. What they must keep while the other primitive runs stays on
// the Smalltalk stack, below that primitive's operands, where collections find it, a nested run
// keeps its own, and a primitive that never returns leaves nothing behind. A primitive that may
// leave its frame runs instead on the stack its own send would have left, so that what it starts
// answers the sender of 118.

#include <algorithm>

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/memory/forwarding.h"
#include "vm/primitives/external_call.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::int32_t maxArguments = 56;
constexpr std::uint32_t firstQuick = 256, firstInstVarQuick = 264, endQuick = 520;
// A method that names a primitive has its call literal first and its selector and class last.
constexpr std::uint32_t minimumNamedPrimitiveLiterals = 3;

// 218's own codes, which tell its sender's fallback code what went wrong before or in the call.
constexpr auto namedFunctionNotFound = PrimitiveFailureCode{-1};
constexpr auto argumentsDoNotFitMethod = PrimitiveFailureCode{-2};
constexpr auto methodNamesNoPrimitive = PrimitiveFailureCode{-3};

// The snapshots and the named-primitive call need a method of their own, in newMethod.
bool runsOnlyFromAMethod(std::uint32_t index) {
  constexpr std::uint32_t refused[] = {97, 117, 247};
  return std::ranges::find(refused, index) != std::end(refused);
}

// Primitives that may leave the frame they are called from: they activate a method, switch the
// process, or divorce and rebuild the frames.
bool mayLeaveItsFrame(std::uint32_t index) {
  constexpr std::uint32_t leaving[] = {83,  84,  85,  86,  87,  88,  100, 167, 185, 186, 187, 188,
                                       189, 196, 201, 202, 203, 204, 205, 206, 214, 215, 221, 222};
  return std::ranges::find(leaving, index) != std::end(leaving);
}

void answerQuick(std::uint32_t index, Oop receiver, std::uint32_t count) {
  if (count != 0) return primitiveFailFor(BadArgumentCount);
  if (index >= firstInstVarQuick &&
      (!isPointers(receiver) || numSlotsOf(receiver) <= index - firstInstVarQuick))
    return primitiveFailFor(BadReceiver);
  push(receiver);
  externalQuickPrimitiveResponse(index);
  popthenPush(4, stackTop());
}

bool isName(Oop oop) { return isBytes(oop) && !isCompiledMethod(oop); }

// Calls function on the operands pushed for it, and once more after following forwarders, as a send
// would.
void callWithOperands(PrimitiveFunction function, std::uint32_t count, std::int32_t accessorDepth) {
  argumentCount = static_cast<std::int32_t>(count);
  primitiveFunctionPointer = function;
  primFailCode = None;
  function();
  if (failed() && checkForAndFollowForwardedPrimitiveState(accessorDepth)) {
    primFailCode = None;
    function();
  }
}

// Runs function with receiver and the array's elements as its operands, newMethod standing for the
// method it belongs to, and retries it once after following forwarders as a send would. On success
// the result replaces the caller's receiver and arguments; on failure the stack, newMethod,
// messageSelector and argumentCount are as they were, and the function's code stands.
void runOnArguments(PrimitiveFunction function, Oop receiver, Oop array, Oop methodForCall,
                    std::int32_t accessorDepth) {
  const std::uint32_t count = numSlotsOf(array);
  const std::int32_t entryArgumentCount = argumentCount;
  const Oop selector = messageSelector;
  Oop* const entrySP = stackPointer;
  push(newMethod);
  push(receiver);
  for (std::uint32_t k = 0; k < count; ++k) push(fetchPointerofObject(k, array));
  Oop* const receiverSlot = stackPointer + count;
  newMethod = methodForCall;
  callWithOperands(function, count, accessorDepth);
  if (!failed() && stackPointer != receiverSlot) primitiveFailFor(BadArgumentCount);
  // The saved method was a root all along, so it is read back from the stack.
  newMethod = receiverSlot[1];
  messageSelector = selector;
  argumentCount = entryArgumentCount;
  const Oop result = *receiverSlot;
  stackPointer = entrySP;
  if (!failed()) popthenPush(entryArgumentCount + 1, result);
}

// Runs a primitive that may leave its frame on the stack that its own send would have left: the
// receiver and the array's elements in place of the receiver, index and array, so that whatever it
// activates answers into the sender of 118, and whatever it suspends resumes there. Such primitives
// allocate nothing that could collect before they fail, so what a failure restores is kept here.
void runInPlaceOfItsSend(PrimitiveFunction function, Oop array, std::int32_t accessorDepth) {
  Oop* const entrySP = stackPointer;
  const Oop index = stackValue(1);
  const Oop entryMethod = newMethod;
  const std::int32_t entryArgumentCount = argumentCount;
  pop(2);
  for (std::uint32_t k = 0; k < numSlotsOf(array); ++k) push(fetchPointerofObject(k, array));
  callWithOperands(function, numSlotsOf(array), accessorDepth);
  argumentCount = entryArgumentCount;
  if (!failed()) return;
  stackPointer = entrySP;
  stackPointer[1] = index;
  stackPointer[0] = array;
  newMethod = entryMethod;
}

}  // namespace

void primitiveDoPrimitiveWithArgs() {
  if (argumentCount != 2) return primitiveFail();
  const Oop receiver = stackValue(2), index = stackValue(1), array = stackValue(0);
  if (!isArray(array) || numSlotsOf(array) > maxArguments || !isIntegerObject(index) ||
      integerValueOf(index) < 0 || integerValueOf(index) > static_cast<std::int32_t>(lastTablePrimitiveIndex))
    return primitiveFail();
  const std::uint32_t i = integerValueOf(index);
  const PrimitiveFunction function = primitiveTableEntry(i);
  if (!function || runsOnlyFromAMethod(i)) return primitiveFail();
  if (i >= firstQuick && i < endQuick) return answerQuick(i, receiver, numSlotsOf(array));
  if (mayLeaveItsFrame(i)) {
    runInPlaceOfItsSend(function, array, accessorDepthForPrimitiveIndex(i));
  } else {
    runOnArguments(function, receiver, array, index, accessorDepthForPrimitiveIndex(i));
  }
  if (failed()) primitiveFunctionPointer = primitiveDoPrimitiveWithArgs;
}

void primitiveDoNamedPrimitiveWithArgs() {
  if (argumentCount != 3) return primitiveFailFor(argumentsDoNotFitMethod);
  const Oop aMethod = stackValue(2), callReceiver = stackValue(1), array = stackValue(0);
  if (!isArray(array) || numSlotsOf(array) > maxArguments || !isOopCompiledMethod(aMethod))
    return primitiveFailFor(argumentsDoNotFitMethod);
  const Oop literal = externalCallLiteralOf(aMethod);
  if (literalCountOf(aMethod) < minimumNamedPrimitiveLiterals ||
      primitiveIndexOf(aMethod) != externalCallPrimitiveIndex || literal == noObject)
    return primitiveFailFor(methodNamesNoPrimitive);
  if (numSlotsOf(array) != argumentCountOf(aMethod)) return primitiveFailFor(argumentsDoNotFitMethod);
  const Oop moduleName = fetchPointerofObject(ExternalCallSlot::moduleName, literal);
  const Oop functionName = fetchPointerofObject(ExternalCallSlot::functionName, literal);
  if ((moduleName != nilObject() && !isName(moduleName)) || !isName(functionName)) return primitiveFail();
  const bool vmModule = moduleName == nilObject();
  const FoundFunction found = ioLoadExternalFunctionOfLengthFromModuleOfLength(
      firstFixedField<char>(functionName), numBytesOf(functionName),
      vmModule ? "" : firstFixedField<char>(moduleName), vmModule ? 0 : numBytesOf(moduleName));
  if (!found.address) return primitiveFailFor(namedFunctionNotFound);
  runOnArguments(reinterpret_cast<PrimitiveFunction>(found.address), callReceiver, array, aMethod,
                 found.accessorDepth);
  if (!failed()) return;
  primitiveFunctionPointer = primitiveDoNamedPrimitiveWithArgs;
  if (primFailCode == Generic) primitiveFailFor(namedFunctionNotFound);
}

}  // namespace jexlet
