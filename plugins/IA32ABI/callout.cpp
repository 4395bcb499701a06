#include "plugins/IA32ABI/callout.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "plugins/support/vm_services.h"

namespace jexlet::ffi {
namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t headerBytes = 8;
// Arguments beyond this would not fit beside the frames that the native stack must still hold.
constexpr std::uint64_t maxArgumentBytes = 64 * 1024;

constexpr std::uint64_t roundUp(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

bool isUlvexWithWords(Oop oop) { return isUlvex(oop) && numBytesOf(oop) >= headerBytes; }
bool isUnsafeUlvex(Oop oop) {
  const Oop unsafe = classUnsafeUlvex();
  return isNonImmediate(oop) && isNonImmediate(unsafe) && unsafe != nilObject() && isKindOfClass(oop, unsafe);
}

std::int32_t sizeWord(Oop ulvex) { return firstFixedField<std::int32_t>(ulvex)[0]; }
std::uint32_t& addressWord(Oop ulvex) { return firstFixedField<std::uint32_t>(ulvex)[1]; }

// Where the data of a Ulvex lies and how much of it there is, for passing or filling it. Inline
// data must lie inside the object; pointer-form data must have an address.
struct Data {
  std::uint8_t* start;
  std::uint32_t bytes;
};
std::optional<Data> dataOf(Oop ulvex) {
  const std::int32_t size = sizeWord(ulvex);
  if (size > 0) {
    if (static_cast<std::uint64_t>(size) > numBytesOf(ulvex) - wordSize) return {};
    return Data{reinterpret_cast<std::uint8_t*>(&addressWord(ulvex)), static_cast<std::uint32_t>(size)};
  }
  if (addressWord(ulvex) == 0) return {};
  return Data{pointerAt<std::uint8_t>(addressWord(ulvex)),
              static_cast<std::uint32_t>(-static_cast<std::int64_t>(size))};
}

// How an argument is passed: bytes copied from somewhere, or one word.
struct Marshalled {
  const void* source;
  std::uint32_t bytes;  // the copied bytes; the area advances by them rounded up to 4
  std::uint32_t word;
};

std::optional<Marshalled> marshal(Oop argument) {
  if (isIntegerObject(argument))
    return Marshalled{nullptr, 4, static_cast<std::uint32_t>(integerValueOf(argument))};
  if (isUlvex(argument)) {
    if (!isUlvexWithWords(argument)) return {};
    if (sizeWord(argument) == 0) return Marshalled{nullptr, 4, addressWord(argument)};
    const auto data = dataOf(argument);
    if (!data) return {};
    return Marshalled{data->start, data->bytes, 0};
  }
  if (isUnsafeUlvex(argument)) {
    if (numSlotsOf(argument) < 1) return {};
    const Oop target = followMaybeForwarded(fetchPointerofObject(0, argument));
    if (isImmediate(target)) return {};
    return Marshalled{nullptr, 4, addressOf(firstFixedField<void>(target))};
  }
  if (isFloatObject(argument)) return Marshalled{firstFixedField<void>(argument), 8, 0};
  const PrimitiveFailureCode before = primFailCode;
  primFailCode = None;
  std::uint32_t word = static_cast<std::uint32_t>(signed32BitValueOf(argument));
  if (failed()) {
    primFailCode = None;
    word = positive32BitValueOf(argument);
  }
  const bool refused = failed();
  primFailCode = before;
  if (refused) return {};
  return Marshalled{nullptr, 4, word};
}

// The address of the function a Ulvex holds: its first four data bytes, or, for size 0, its
// address word itself.
std::uint32_t functionAddressOf(Oop function) {
  if (!isUlvexWithWords(function)) return 0;
  if (sizeWord(function) == 0) return addressWord(function);
  const auto data = dataOf(function);
  if (!data || data->bytes < 4) return 0;
  std::uint32_t address;
  std::memcpy(&address, data->start, 4);
  return address;
}

// A result object that is a Ulvex must be able to take the result; anything else receives nothing.
bool canReceiveResult(Oop result) {
  if (!isUlvex(result)) return true;
  return isUlvexWithWords(result) && (sizeWord(result) == 0 || dataOf(result).has_value());
}

void storeResult(Oop result, ResultKind kind, const NativeResult& registers) {
  if (!isUlvex(result)) return;
  std::uint8_t bytes[8];
  std::uint32_t count = 8;
  if (kind == ResultKind::Integral) {
    std::memcpy(bytes, &registers.eax, 4);
    std::memcpy(bytes + 4, &registers.edx, 4);
  } else if (kind == ResultKind::Float) {
    const float value = static_cast<float>(registers.st0);
    std::memcpy(bytes, &value, 4);
    count = 4;
  } else {
    std::memcpy(bytes, &registers.st0, 8);
  }
  if (sizeWord(result) == 0) {
    std::memcpy(&addressWord(result), bytes, 4);
    return;
  }
  const Data data = *dataOf(result);
  std::memcpy(data.start, bytes, std::min(data.bytes, count));
}

Oop argumentAt(const Oop* argVector, std::int32_t numArgs, std::int32_t i) {
  return followMaybeForwarded(numArgs >= 0 ? argVector[i] : argVector[-i]);
}

// A callback may run the image, which overwrites these; the call-out goes on with its own.
struct SendState {
  std::int32_t argumentCount;
  Oop newMethod;
  PrimitiveFunction primitiveFunctionPointer;
  PrimitiveFailureCode primFailCode;
};
SendState saveSendState() { return {argumentCount, newMethod, primitiveFunctionPointer, primFailCode}; }
void restoreSendState(const SendState& state) {
  argumentCount = state.argumentCount;
  newMethod = state.newMethod;
  primitiveFunctionPointer = state.primitiveFunctionPointer;
  primFailCode = state.primFailCode;
}

CallbackContext* mostRecentCallbackContext;

bool takes(std::int32_t count) {
  if (argumentCount == count) return true;
  primitiveFailFor(BadArgumentCount);
  return false;
}

}  // namespace

PrimitiveFailureCode callIA32(ResultKind kind, const Oop* argVector, std::int32_t numArgs,
                              std::int32_t functionIndex, std::int32_t resultIndex) {
  const std::int32_t count = numArgs >= 0 ? numArgs : -numArgs;
  Oop& functionSlot = stackPointer[functionIndex];
  Oop& resultSlot = stackPointer[resultIndex];
  functionSlot = followMaybeForwarded(functionSlot);
  resultSlot = followMaybeForwarded(resultSlot);
  const std::uint32_t function = functionAddressOf(functionSlot);
  if (function == 0 || !canReceiveResult(resultSlot)) return BadArgument;

  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto passed = marshal(argumentAt(argVector, numArgs, i));
    if (!passed) return BadArgument;
    total += roundUp(passed->bytes, 4);
  }
  total = roundUp(total, 16);
  if (total > maxArgumentBytes) return BadArgument;

  auto* area = static_cast<std::uint8_t*>(__builtin_alloca(total + 16));
  std::uint8_t* next = area;
  for (std::int32_t i = 0; i < count; ++i) {
    const Marshalled passed = *marshal(argumentAt(argVector, numArgs, i));
    if (passed.source != nullptr)
      std::memcpy(next, passed.source, passed.bytes);
    else
      std::memcpy(next, &passed.word, 4);
    next += roundUp(passed.bytes, 4);
  }

  const SendState state = saveSendState();
  const std::int32_t resultDepth = resultIndex;
  NativeResult registers{};
  jxCallNative(function, area, static_cast<std::uint32_t>(total), &registers, kind != ResultKind::Integral);
  restoreSendState(state);
  // A callback may have moved the frame; the result object is where the stack now says.
  storeResult(stackPointer[resultDepth], kind, registers);
  return None;
}

template <ResultKind kind>
void primCallOut() {
  const std::int32_t n = argumentCount;
  if (n < 1) return primitiveFailFor(BadArgumentCount);
  const PrimitiveFailureCode code = callIA32(kind, stackPointer + (n - 2), 1 - n, n, n - 1);
  if (code != None) return primitiveFailFor(code);
  const Oop result = stackValue(n - 1);
  pop(n + 1);
  push(result);
}

template <ResultKind kind>
void primVarArgsCallOut() {
  if (!takes(2)) return;
  const Oop arguments = followMaybeForwarded(stackValue(0));
  if (!isArray(arguments)) return primitiveFailFor(BadArgument);
  stackPointer[0] = arguments;
  const PrimitiveFailureCode code =
      callIA32(kind, firstFixedField<Oop>(arguments), static_cast<std::int32_t>(numSlotsOf(arguments)), 2, 1);
  if (code != None) return primitiveFailFor(code);
  const Oop result = stackValue(1);
  pop(3);
  push(result);
}

template void primCallOut<ResultKind::Integral>();
template void primCallOut<ResultKind::Float>();
template void primCallOut<ResultKind::Double>();
template void primVarArgsCallOut<ResultKind::Integral>();
template void primVarArgsCallOut<ResultKind::Float>();
template void primVarArgsCallOut<ResultKind::Double>();

CallbackContext* getMostRecentCallbackContext() { return mostRecentCallbackContext; }

extern "C" std::int32_t jxEnterCallback(std::uint32_t thunkAddress, std::uint32_t thunkStackPointer,
                                        CallbackContext* record) {
  if (!amInVMThread()) {
    std::fputs("Warning; callback failed to own the VM\n", stderr);
    record->returnValue[0] = record->returnValue[1] = 0xFFFFFFFF;
    return callback_return::word;
  }
  // Read again after the jump lands, which keeps no register.
  CallbackContext* volatile previous = mostRecentCallbackContext;
  const std::int32_t kind = jxSetJump(&record->returnJump);
  if (kind == 0) {
    mostRecentCallbackContext = record;
    record->thunkAddress = thunkAddress;
    record->stackArguments = thunkStackPointer + 8;
    record->integerRegisterArguments = 0;
    record->floatRegisterArguments = 0;
    sendInvokeCallbackContext(record);
    std::fputs("Warning; callback failed to invoke\n", stderr);
    mostRecentCallbackContext = previous;
    record->returnValue[0] = record->returnValue[1] = 0xFFFFFFFF;
    return callback_return::word;
  }
  mostRecentCallbackContext = previous;
  switch (kind) {
    case callback_return::word:
    case callback_return::longLong:
    case callback_return::floatingPoint: return kind;
    case callback_return::structure: {
      // The caller's buffer is the callback's hidden first argument.
      const std::uint32_t buffer = *pointerAt<std::uint32_t>(thunkStackPointer + 8);
      std::memcpy(pointerAt<void>(buffer), pointerAt<void>(record->returnValue[0]), record->returnValue[1]);
      record->returnValue[0] = buffer;
      return callback_return::word;
    }
    default:
      std::fputs("Warning; invalid callback return type\n", stderr);
      record->returnValue[0] = record->returnValue[1] = 0;
      return callback_return::word;
  }
}

namespace {

// The record named by an unsigned integer, when it is the innermost active one.
CallbackContext* innermostRecordAt(Oop address) {
  const PrimitiveFailureCode before = primFailCode;
  const std::uint32_t word = positive32BitValueOf(address);
  const bool refused = failed();
  primFailCode = before;
  if (refused || word == 0) return nullptr;
  return pointerAt<CallbackContext>(word);
}

bool isSemaphore(Oop oop) {
  return isNonImmediate(oop) && isNonImmediate(classSemaphore()) && fetchClassOf(oop) == classSemaphore();
}

void signalAllWaiters(Oop semaphore) {
  while (!signalNoResume(semaphore)) {
  }
}

}  // namespace

void primReturnFromContextThrough() {
  const std::int32_t n = argumentCount;
  if (n != 2 && n != 3) return primitiveFailFor(BadArgumentCount);
  const Oop receiver = followMaybeForwarded(stackValue(n));
  const Oop context = followMaybeForwarded(stackValue(1));
  CallbackContext* record = innermostRecordAt(stackValue(0));
  if (record == nullptr || !isUlvexWithWords(receiver)) return primitiveFailFor(BadArgument);
  const auto data = dataOf(receiver);
  const std::int32_t size = sizeWord(receiver);
  if (!data || (size != 0 && data->bytes < 16)) return primitiveFailFor(BadArgument);
  std::int32_t kind;
  std::memcpy(&kind, data->start, 4);
  if (kind < 0 || kind > 3) return primitiveFailFor(BadArgument);
  if (n == 3) {
    if (record != mostRecentCallbackContext) return methodReturnValue(trueObject());
    const Oop semaphore = followMaybeForwarded(stackValue(2));
    if (!isSemaphore(semaphore)) return primitiveFailFor(BadArgument);
    signalAllWaiters(semaphore);
  } else if (record != mostRecentCallbackContext) {
    return primitiveFailFor(BadArgument);
  }
  std::memcpy(record->returnValue, data->start + 8, 8);
  returnAsThroughCallbackContext(integerObjectOf(kind + 1), record, context);
  primitiveFailFor(BadArgument);
}

void primReturnAsFromContextThrough() {
  const std::int32_t n = argumentCount;
  if (n != 2 && n != 3) return primitiveFailFor(BadArgumentCount);
  const Oop receiver = followMaybeForwarded(stackValue(n));
  const Oop code = stackValue(1);
  const Oop context = followMaybeForwarded(stackValue(0));
  if (!isUlvexWithWords(receiver)) return primitiveFailFor(BadArgument);
  const auto data = dataOf(receiver);
  if (!data) return primitiveFailFor(BadArgument);
  auto* record = reinterpret_cast<CallbackContext*>(data->start);
  if (n == 3) {
    if (record != mostRecentCallbackContext) return methodReturnValue(falseObject());
    const Oop semaphore = followMaybeForwarded(stackValue(2));
    if (!isSemaphore(semaphore)) return primitiveFailFor(BadArgument);
    signalAllWaiters(semaphore);
  } else if (record != mostRecentCallbackContext) {
    return primitiveFailFor(BadArgument);
  }
  returnAsThroughCallbackContext(code, record, context);
  primitiveFailFor(BadArgument);
}

void primThunkEntryAddress() {
  if (!takes(0)) return;
  methodReturnValue(positive32BitIntegerFor(addressOf(reinterpret_cast<void*>(&thunkEntry))));
}

void primAllocateExecutablePage() {
  if (!takes(0)) return;
  std::uint32_t size = 0;
  void* page = allocateExecutablePage(&size);
  if (page == nullptr) return primitiveFailFor(NoNativeMemory);
  const Oop ulvex = instantiateClassindexableSize(classUlvex(), headerBytes);
  if (ulvex == noObject || !isUlvexWithWords(ulvex)) {
    releaseExecutablePage(page, size);
    return primitiveFailFor(NoObjectMemory);
  }
  firstFixedField<std::int32_t>(ulvex)[0] = -static_cast<std::int32_t>(size);
  addressWord(ulvex) = addressOf(page);
  methodReturnValue(ulvex);
}

void primInIOProcessEventsFlagAddress() {
  if (!takes(0)) return;
  void* flag = ioLoadFunctionFrom("inIOProcessEvents", "");
  if (flag == nullptr) return primitiveFailFor(NotFound);
  methodReturnValue(positive32BitIntegerFor(addressOf(flag)));
}

}  // namespace jexlet::ffi
