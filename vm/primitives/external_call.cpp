#include "vm/primitives/external_call.h"

#include <array>

#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/jit/send_sites.h"
#include "vm/memory/forwarding.h"
#include "vm/memory/heap_walk.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

using enum PrimitiveFailureCode;

constexpr std::uint32_t doNamedPrimitiveIndex = 218;

std::array<PrimitiveFunction, externalPrimitiveTableSize> externalPrimitiveTable{};
std::uint32_t externalPrimitiveTableFirstFreeIndex = 0;

// Later calls of a name that was not found fail at once with NotFound.
void primitiveNotFound() { primitiveFailFor(NotFound); }

bool isName(Oop oop) { return isBytes(oop) && !isCompiledMethod(oop); }

// Machine code calls a bound function directly; with nothing bound it calls a function that fails.
void rewriteMachineCodeOf(Oop method, PrimitiveFunction function) {
  if (!methodHasKezCode(method)) return;
  rewritePrimInvocationInto(kezMethodOf(method),
                            static_cast<Address>(reinterpret_cast<std::uintptr_t>(function)));
}

void rewriteMethodCacheEntryForExternalPrimitiveToFunction(PrimitiveFunction function) {
  rewriteMachineCodeOf(newMethod, function);
  const std::uint32_t entry = lastMethodCacheProbeWrite;
  if (methodCache[entry + MethodCacheWord::method] == bits(newMethod))
    methodCache[entry + MethodCacheWord::primitive] = reinterpret_cast<std::uint32_t>(function);
}

// Stores the function in the first free entry and answers its 1-based index, or 0 when full.
std::uint32_t addToExternalPrimitiveTable(PrimitiveFunction function) {
  for (std::uint32_t i = externalPrimitiveTableFirstFreeIndex; i < externalPrimitiveTableSize; ++i) {
    if (externalPrimitiveTable[i]) continue;
    externalPrimitiveTable[i] = function;
    externalPrimitiveTableFirstFreeIndex = i + 1;
    return i + 1;
  }
  return 0;
}

void callBound(PrimitiveFunction function, std::int32_t depth) {
  rewriteMethodCacheEntryForExternalPrimitiveToFunction(function);
  primitiveFunctionPointer = function;
  function();
  if (failed() && checkForAndFollowForwardedPrimitiveState(depth)) {
    primFailCode = None;
    function();
  }
}

}  // namespace

Oop externalCallLiteralOf(Oop method) {
  if (!isOopCompiledMethod(method) || literalCountOf(method) < 1) return noObject;
  const Oop literal = literalofMethod(0, method);
  if (!isArray(literal) || numSlotsOf(literal) != ExternalCallSlot::count) return noObject;
  return literal;
}

std::int32_t accessorDepthForExternalPrimitiveMethod(Oop method) {
  const Oop literal = externalCallLiteralOf(method);
  if (literal == noObject) return noRetry;
  const Oop depth = fetchPointerofObject(ExternalCallSlot::accessorDepth, literal);
  return isIntegerObject(depth) ? integerValueOf(depth) : noRetry;
}

PrimitiveFunction bindExternalCallLiteral(Oop literal) {
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::accessorDepth, literal, integerObjectOf(0));
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::tableIndex, literal, integerObjectOf(0));
  const Oop moduleName = fetchPointerofObject(ExternalCallSlot::moduleName, literal);
  const Oop functionName = fetchPointerofObject(ExternalCallSlot::functionName, literal);
  if ((moduleName != nilObject() && !isName(moduleName)) || !isName(functionName)) {
    primitiveFailFor(BadMethod);
    return nullptr;
  }
  const bool vmModule = moduleName == nilObject();
  const FoundFunction found = ioLoadExternalFunctionOfLengthFromModuleOfLength(
      firstFixedField<char>(functionName), numBytesOf(functionName),
      vmModule ? "" : firstFixedField<char>(moduleName), vmModule ? 0 : numBytesOf(moduleName));
  if (!found.address) {
    storePointerUncheckedofObjectwithValue(ExternalCallSlot::tableIndex, literal, integerObjectOf(-1));
    primitiveFailFor(NotFound);
    return nullptr;
  }
  const auto function = reinterpret_cast<PrimitiveFunction>(found.address);
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::accessorDepth, literal,
                                         integerObjectOf(found.accessorDepth));
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::tableIndex, literal,
                                         integerObjectOf(addToExternalPrimitiveTable(function)));
  return function;
}

void primitiveExternalCall() {
  const Oop literal = externalCallLiteralOf(newMethod);
  if (literal == noObject || !isIntegerObject(fetchPointerofObject(ExternalCallSlot::tableIndex, literal)))
    return primitiveFailFor(BadMethod);
  const std::int32_t index = integerValueOf(fetchPointerofObject(ExternalCallSlot::tableIndex, literal));
  if (index < 0) {
    rewriteMethodCacheEntryForExternalPrimitiveToFunction(primitiveNotFound);
    return primitiveFailFor(NotFound);
  }
  if (index >= 1 && static_cast<std::uint32_t>(index) <= externalPrimitiveTableSize) {
    const PrimitiveFunction function = externalPrimitiveTable[index - 1];
    if (!function) return primitiveFailFor(EmptyTableEntry);
    return callBound(function, accessorDepthForExternalPrimitiveMethod(newMethod));
  }
  const PrimitiveFunction function = bindExternalCallLiteral(literal);
  if (!function) {
    if (primitiveFailureCode() == NotFound)
      rewriteMethodCacheEntryForExternalPrimitiveToFunction(primitiveNotFound);
    return;
  }
  callBound(function, accessorDepthForExternalPrimitiveMethod(newMethod));
}

void flushExternalPrimitiveOf(Oop method) {
  const Oop literal = externalCallLiteralOf(method);
  if (literal == noObject) return;
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::accessorDepth, literal, integerObjectOf(0));
  storePointerUncheckedofObjectwithValue(ExternalCallSlot::tableIndex, literal, integerObjectOf(0));
  rewriteMachineCodeOf(method, primitiveExternalCall);
}

std::int32_t accessorDepthForPrimitiveMethod(Oop method, PrimitiveFunction function) {
  const std::uint32_t index = primitiveIndexOf(method);
  const bool boundName = (index == externalCallPrimitiveIndex && function != primitiveExternalCall) ||
                         (index == doNamedPrimitiveIndex && function != primitiveDoNamedPrimitiveWithArgs);
  if (boundName && isOopCompiledMethod(method)) return accessorDepthForExternalPrimitiveMethod(method);
  return accessorDepthForPrimitiveIndex(index);
}

PrimitiveFunction functionPointerForCompiledMethodprimitiveIndex(Oop method, std::uint32_t index) {
  if (index > lastTablePrimitiveIndex) return nullptr;
  const PrimitiveFunction function = primitiveTableEntry(index);
  if (function != primitiveExternalCall) return function;
  setPostCompileHook(recordCallOffsetInof);
  const Oop literal = externalCallLiteralOf(method);
  if (literal == noObject) return function;
  const Oop tableIndex = fetchPointerofObject(ExternalCallSlot::tableIndex, literal);
  if (!isIntegerObject(tableIndex)) return function;
  const std::int32_t i = integerValueOf(tableIndex);
  if (i < 1 || static_cast<std::uint32_t>(i) > externalPrimitiveTableSize || !externalPrimitiveTable[i - 1])
    return function;
  return externalPrimitiveTable[i - 1];
}

void flushExternalPrimitives() {
  allObjectsDo([](Oop object) {
    if (isCompiledMethod(object) && primitiveIndexOf(object) == externalCallPrimitiveIndex)
      flushExternalPrimitiveOf(object);
  });
  flushMethodCache();
  lastMethodCacheProbeWrite = 0;
  flushAtCache();
  unlinkAllSends();
  flushAtCache();
  externalPrimitiveTable.fill(nullptr);
  externalPrimitiveTableFirstFreeIndex = 0;
}

void primitiveFlushExternalPrimitives() { flushExternalPrimitives(); }

void primitiveUnloadModule() {
  if (argumentCount != 1) return primitiveFail();
  const Oop name = stackTop();
  if (!isName(name)) return primitiveFail();
  if (!ioUnloadModuleOfLength(firstFixedField<char>(name), numBytesOf(name))) return primitiveFail();
  flushExternalPrimitives();
  forceInterruptCheck();
  pop(1);
}

}  // namespace jexlet
