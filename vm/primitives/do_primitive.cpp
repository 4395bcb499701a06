// Primitive 118 runs a numbered primitive on a receiver and an Array of arguments, as if they had
// been sent. What it must keep while the other primitive runs stays on the Smalltalk stack, below
// that primitive's operands, where collections find it and a primitive that never returns leaves
// nothing behind.

#include <algorithm>

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/memory/forwarding.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::int32_t maxArguments = 56;
constexpr std::uint32_t firstQuick = 256, firstInstVarQuick = 264, endQuick = 520;

// Primitives that switch frames or processes, or that need a method in newMethod, cannot run here.
bool runsOnlyFromAMethod(std::uint32_t index) {
  constexpr std::uint32_t refused[] = {83,  84,  85,  86,  87,  88,  97,  100, 118, 167, 185, 186, 187,
                                       188, 189, 201, 202, 203, 204, 205, 206, 218, 221, 222, 247};
  return std::ranges::find(refused, index) != std::end(refused);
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

}  // namespace

void primitiveDoPrimitiveWithArgs() {
  if (argumentCount != 2) return primitiveFail();
  const Oop receiver = stackValue(2), index = stackValue(1), array = stackValue(0);
  if (!isArray(array) || numSlotsOf(array) > maxArguments || !isIntegerObject(index) ||
      integerValueOf(index) < 0 || integerValueOf(index) > static_cast<std::int32_t>(lastTablePrimitiveIndex))
    return primitiveFail();
  const std::uint32_t i = integerValueOf(index);
  const PrimitiveFunction function = primitiveTableEntry(i);
  const std::uint32_t count = numSlotsOf(array);
  if (!function || runsOnlyFromAMethod(i)) return primitiveFail();
  if (i >= firstQuick && i < endQuick) return answerQuick(i, receiver, count);

  const Oop selector = messageSelector;
  Oop* const entrySP = stackPointer;
  push(newMethod);
  push(receiver);
  for (std::uint32_t k = 0; k < count; ++k) push(fetchPointerofObject(k, array));
  Oop* const receiverSlot = stackPointer + count;
  argumentCount = count;
  newMethod = index;
  primitiveFunctionPointer = function;
  primFailCode = None;
  function();
  if (failed() && checkForAndFollowForwardedPrimitiveState(accessorDepthForPrimitiveIndex(i))) {
    primFailCode = None;
    function();
  }
  if (!failed() && stackPointer != receiverSlot) primitiveFailFor(BadArgumentCount);
  // The saved method was a root all along, so it is read back from the stack.
  newMethod = receiverSlot[1];
  messageSelector = selector;
  argumentCount = 2;
  if (failed()) {
    stackPointer = entrySP;
    primitiveFunctionPointer = primitiveDoPrimitiveWithArgs;
    return;
  }
  const Oop result = *receiverSlot;
  stackPointer = entrySP;
  popthenPush(3, result);
}

}  // namespace jexlet
