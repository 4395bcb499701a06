#include "vm/primitives/interpreter_proxy.h"

#include <type_traits>

#include "vm/host.h"
#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/memory/become.h"
#include "vm/memory/pinning.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/scavenger.h"
#include "vm/memory/spaces.h"
#include "vm/primitives/display.h"
#include "vm/primitives/external_semaphores.h"
#include "vm/primitives/foreign_data.h"
#include "vm/primitives/indexed_access.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/object_creation.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/system_services.h"

namespace jexlet {
namespace {

// Each slot is a function of the C header's type that converts its words into the VM function's
// own types and back: Oops from words, predicates to exactly 0 or 1, results of void functions
// dropped. A slot whose types do not fit its VM function does not compile.
template <class To, class From>
To fromWord(From value) {
  if constexpr (std::is_same_v<To, Oop>)
    return Oop{static_cast<std::uint32_t>(value)};
  else if constexpr (std::is_same_v<To, bool>)
    return value != 0;
  else if constexpr (std::is_pointer_v<To> && std::is_pointer_v<From>)
    return reinterpret_cast<To>(value);
  else
    return static_cast<To>(value);
}

template <class To, class From>
To toWord(From value) {
  if constexpr (std::is_same_v<From, Oop>)
    return static_cast<To>(bits(value));
  else if constexpr (std::is_same_v<From, bool>)
    return value ? 1 : 0;
  else if constexpr (std::is_pointer_v<To> && std::is_pointer_v<From>)
    return reinterpret_cast<To>(value);
  else
    return static_cast<To>(value);
}

template <auto function, class Signature = decltype(function)>
struct Slot;

template <auto function, class FunctionResult, class... FunctionParameters>
struct Slot<function, FunctionResult (*)(FunctionParameters...)> {
  template <class Result, class... Parameters>
  static Result call(Parameters... arguments) {
    if constexpr (std::is_void_v<FunctionResult>) {
      function(fromWord<FunctionParameters>(arguments)...);
      if constexpr (!std::is_void_v<Result>) return Result{};
    } else {
      return toWord<Result>(function(fromWord<FunctionParameters>(arguments)...));
    }
  }
};

template <auto function, class Result, class... Parameters>
void fill(Result (*&slot)(Parameters...)) {
  slot = &Slot<function>::template call<Result, Parameters...>;
}

// For the slots that only stop the VM.
template <const char* message, class Result, class... Parameters>
Result fatalSlot(Parameters...) {
  error(message);
}
template <const char* message, class Result, class... Parameters>
void fillFatal(Result (*&slot)(Parameters...)) {
  slot = &fatalSlot<message, Result, Parameters...>;
}

// Neither a table of Characters nor an incremental collection exists here.
constexpr char shouldNotImplement[] = "shouldNotImplement";
constexpr char tickerUnsupported[] = "ticker unsupported in this VM";

std::int32_t minorVersion() { return JEXLET_PROXY_MINOR_VERSION; }
std::int32_t majorVersion() { return JEXLET_PROXY_MAJOR_VERSION; }

Oop primitiveMethod() { return newMethod; }
// -1 when newMethod is not a method (primitive 118 puts an index there).
std::int32_t methodPrimitiveIndex() {
  return isOopCompiledMethod(newMethod) ? static_cast<std::int32_t>(primitiveIndexOf(newMethod)) : -1;
}
std::int32_t getInterruptPending() { return interruptPending.load() ? 1 : 0; }
void signalWithoutResuming(Oop semaphore) { signalNoResume(semaphore); }

// A Character's slot 0 is its code.
std::int32_t interceptFetchIntegerofObject(std::int32_t index, Oop oop) {
  if (index == 0 && isCharacterObject(oop)) return characterValueOf(oop);
  return fetchIntegerofObject(index, oop);
}

void* proxyFirstFixedField(Oop oop) { return firstFixedField<void>(oop); }
void pushBoolWord(std::int32_t flag) { pushBool(flag != 0); }
void successWord(std::int32_t flag) { success(flag != 0); }
std::int32_t failedCode() { return static_cast<std::int32_t>(primFailCode); }
std::int32_t failForCode(std::int32_t code) {
  primitiveFailFor(PrimitiveFailureCode{code});
  return code;
}
std::int32_t failureCode() { return static_cast<std::int32_t>(primitiveFailureCode()); }
Oop instantiate(Oop aClass, std::int32_t size) {
  return size < 0 ? noObject : instantiateClassindexableSize(aClass, static_cast<std::uint32_t>(size));
}

void pushRemappable(Oop oop) { pushRemappableOop(oop); }
// A young object is pinned as an old copy; the at-cache may still name the original.
Oop pinObjectForModule(Oop oop) {
  if (isImmediate(oop)) return noObject;
  const Oop pinned = pinObject(oop);
  if (pinned != oop) flushAtCache();
  return pinned;
}
bool isPinnedOop(Oop oop) { return isNonImmediate(oop) && isPinned(oop); }

bool sendInvokeCallbackWords(void* thunk, void* stack, void* registers, void* jumpBuffer) {
  return sendInvokeCallbackStackRegistersJmpbuf(addressOf(thunk), addressOf(stack), addressOf(registers),
                                                addressOf(jumpBuffer));
}

std::int32_t disownVM(std::int32_t) { return 1; }
std::int32_t ownVM(std::int32_t) { return amInVMThread() ? 0 : -1; }

JexletInterpreterProxy makeProxy() {
  JexletInterpreterProxy proxy{};
  auto& p = proxy;
  fill<minorVersion>(p.minorVersion);
  fill<majorVersion>(p.majorVersion);
  fill<pop>(p.pop);
  fill<popthenPush>(p.popthenPush);
  fill<push>(p.push);
  fill<pushBoolWord>(p.pushBool);
  fill<pushFloat>(p.pushFloat);
  fill<pushInteger>(p.pushInteger);
  fill<stackFloatValue>(p.stackFloatValue);
  fill<stackIntegerValue>(p.stackIntegerValue);
  fill<stackObjectValue>(p.stackObjectValue);
  fill<stackValue>(p.stackValue);
  fill<argumentCountOf>(p.argumentCountOf);
  fill<arrayValueOf>(p.arrayValueOf);
  fill<byteSizeOf>(p.byteSizeOf);
  fill<fetchArrayofObject>(p.fetchArrayofObject);
  fill<fetchClassOf>(p.fetchClassOf);
  fill<fetchFloatofObject>(p.fetchFloatofObject);
  fill<interceptFetchIntegerofObject>(p.fetchIntegerofObject);
  fill<fetchPointerofObject>(p.fetchPointerofObject);
  fill<obsoleteDontUseThisFetchWordofObject>(p.obsoleteDontUseThisFetchWordofObject);
  fill<proxyFirstFixedField>(p.firstFixedField);
  fill<firstIndexableField>(p.firstIndexableField);
  fill<literalofMethod>(p.literalofMethod);
  fill<literalCountOf>(p.literalCountOf);
  fill<methodArgumentCount>(p.methodArgumentCount);
  fill<methodPrimitiveIndex>(p.methodPrimitiveIndex);
  fill<primitiveIndexOf>(p.primitiveIndexOf);
  fill<sizeOfSTArrayFromCPrimitive>(p.sizeOfSTArrayFromCPrimitive);
  fill<slotSizeOf>(p.slotSizeOf);
  fill<stObjectat>(p.stObjectat);
  fill<stObjectatput>(p.stObjectatput);
  fill<stSizeOf>(p.stSizeOf);
  fill<storeIntegerofObjectwithValue>(p.storeIntegerofObjectwithValue);
  fill<storePointerofObjectwithValue>(p.storePointerofObjectwithValue);
  fill<static_cast<bool (*)(Oop, const char*)>(isKindOf)>(p.isKindOf);
  fill<isMemberOf>(p.isMemberOf);
  fill<static_cast<bool (*)(Oop)>(isBytes)>(p.isBytes);
  fill<isFloatObject>(p.isFloatObject);
  fill<isIndexable>(p.isIndexable);
  fill<isIntegerObject>(p.isIntegerObject);
  fill<isIntegerValue>(p.isIntegerValue);
  fill<isPointers>(p.isPointers);
  fill<isWeak>(p.isWeak);
  fill<static_cast<bool (*)(Oop)>(isWords)>(p.isWords);
  fill<isWordsOrBytes>(p.isWordsOrBytes);
  fill<booleanValueOf>(p.booleanValueOf);
  fill<checkedIntegerValueOf>(p.checkedIntegerValueOf);
  fill<floatObjectOf>(p.floatObjectOf);
  fill<floatValueOf>(p.floatValueOf);
  fill<integerObjectOf>(p.integerObjectOf);
  fill<integerValueOf>(p.integerValueOf);
  fill<positive32BitIntegerFor>(p.positive32BitIntegerFor);
  fill<positive32BitValueOf>(p.positive32BitValueOf);
  fillFatal<shouldNotImplement>(p.characterTable);
  fill<displayObject>(p.displayObject);
  fill<falseObject>(p.falseObject);
  fill<nilObject>(p.nilObject);
  fill<trueObject>(p.trueObject);
  fill<classArray>(p.classArray);
  fill<classBitmap>(p.classBitmap);
  fill<classByteArray>(p.classByteArray);
  fill<classCharacter>(p.classCharacter);
  fill<classFloat>(p.classFloat);
  fill<classLargePositiveInteger>(p.classLargePositiveInteger);
  fill<classPoint>(p.classPoint);
  fill<classSemaphore>(p.classSemaphore);
  fill<classSmallInteger>(p.classSmallInteger);
  fill<classString>(p.classString);
  fill<clone>(p.clone);
  fill<instantiate>(p.instantiateClassindexableSize);
  fill<makePointwithxValueyValue>(p.makePointwithxValueyValue);
  fill<popRemappableOop>(p.popRemappableOop);
  fill<pushRemappable>(p.pushRemappableOop);
  fill<becomewith>(p.becomewith);
  fill<byteSwapped>(p.byteSwapped);
  fill<failedCode>(p.failed);
  fill<fullDisplayUpdate>(p.fullDisplayUpdate);
  fill<fullGC>(p.fullGC);
  fillFatal<shouldNotImplement>(p.incrementalGC);
  fill<static_cast<void (*)()>(primitiveFail)>(p.primitiveFail);
  fill<showDisplayBitsLeftTopRightBottom>(p.showDisplayBitsLeftTopRightBottom);
  fill<signalSemaphoreWithIndex>(p.signalSemaphoreWithIndex);
  fill<successWord>(p.success);
  fill<superclassOf>(p.superclassOf);
  fill<loadBitBltFrom>(p.loadBitBltFrom);
  fill<copyBits>(p.copyBits);
  fill<copyBitsFromtoat>(p.copyBitsFromtoat);
  fill<classLargeNegativeInteger>(p.classLargeNegativeInteger);
  fill<signed32BitIntegerFor>(p.signed32BitIntegerFor);
  fill<signed32BitValueOf>(p.signed32BitValueOf);
  fill<includesBehaviorThatOf>(p.includesBehaviorThatOf);
  fill<primitiveMethod>(p.primitiveMethod);
  fill<classExternalAddress>(p.classExternalAddress);
  fill<classExternalData>(p.classExternalData);
  fill<classExternalFunction>(p.classExternalFunction);
  fill<classExternalLibrary>(p.classExternalLibrary);
  fill<classExternalStructure>(p.classExternalStructure);
  fill<ioLoadModuleOfLength>(p.ioLoadModuleOfLength);
  fill<ioLoadSymbolOfLengthFromModule>(p.ioLoadSymbolOfLengthFromModule);
  fill<isInMemory>(p.isInMemory);
  fill<static_cast<void* (*)(const char*, const char*)>(ioLoadFunctionFrom)>(p.ioLoadFunctionFrom);
  fill<ioMicroMSecs>(p.ioMicroMSecs);
  fill<positive64BitIntegerFor>(p.positive64BitIntegerFor);
  fill<positive64BitValueOf>(p.positive64BitValueOf);
  fill<signed64BitIntegerFor>(p.signed64BitIntegerFor);
  fill<signed64BitValueOf>(p.signed64BitValueOf);
  fill<static_cast<bool (*)(Oop)>(isArray)>(p.isArray);
  fill<forceInterruptCheck>(p.forceInterruptCheck);
  fill<fetchLong32ofObject>(p.fetchLong32ofObject);
  fill<getThisSessionID>(p.getThisSessionID);
  fill<ioFilenamefromStringofLengthresolveAliases>(p.ioFilenamefromStringofLengthresolveAliases);
  fill<vmEndianness>(p.vmEndianness);
  fill<callbackEnter>(p.callbackEnter);
  fill<callbackLeave>(p.callbackLeave);
  fill<addGCRoot>(p.addGCRoot);
  fill<removeGCRoot>(p.removeGCRoot);
  fill<failForCode>(p.primitiveFailFor);
  fill<setInterruptCheckChain>(p.setInterruptCheckChain);
  fill<classUlvex>(p.classUlvex);
  fill<classUnsafeUlvex>(p.classUnsafeUlvex);
  fill<sendInvokeCallbackWords>(p.sendInvokeCallbackStackRegistersJmpbuf);
  fill<reestablishContextPriorToCallback>(p.reestablishContextPriorToCallback);
  fill<getStackPointer>(p.getStackPointer);
  fill<isOopImmutable>(p.isOopImmutable);
  fill<isOopMutable>(p.isOopMutable);
  fill<methodArg>(p.methodArg);
  fill<objectArg>(p.objectArg);
  fill<integerArg>(p.integerArg);
  fill<floatArg>(p.floatArg);
  fill<methodReturnValue>(p.methodReturnValue);
  fill<topRemappableOop>(p.topRemappableOop);
  fill<disownVM>(p.disownVM);
  fill<ownVM>(p.ownVM);
  fillFatal<tickerUnsupported>(p.addHighPriorityTickee);
  fillFatal<tickerUnsupported>(p.addSynchronousTickee);
  fill<ioUTCMicroseconds>(p.ioUTCMicroseconds);
  fill<tenuringIncrementalGC>(p.tenuringIncrementalGC);
  fill<static_cast<bool (*)(Oop)>(isYoung)>(p.isYoung);
  fill<isKindOfClass>(p.isKindOfClass);
  fill<primitiveErrorTable>(p.primitiveErrorTable);
  fill<failureCode>(p.primitiveFailureCode);
  fill<instanceSizeOf>(p.instanceSizeOf);
  fill<sendInvokeCallbackContext>(p.sendInvokeCallbackContext);
  fill<returnAsThroughCallbackContext>(p.returnAsThroughCallbackContext);
  fill<signedMachineIntegerValueOf>(p.signedMachineIntegerValueOf);
  fill<stackSignedMachineIntegerValue>(p.stackSignedMachineIntegerValue);
  fill<positiveMachineIntegerValueOf>(p.positiveMachineIntegerValueOf);
  fill<stackPositiveMachineIntegerValue>(p.stackPositiveMachineIntegerValue);
  fill<getInterruptPending>(p.getInterruptPending);
  fill<cStringOrNullFor>(p.cStringOrNullFor);
  fill<startOfUlvexData>(p.startOfUlvexData);
  fill<sizeOfUlvexData>(p.sizeOfUlvexData);
  fill<signalWithoutResuming>(p.signalNoResume);
  fill<isImmediate>(p.isImmediate);
  fill<characterObjectOf>(p.characterObjectOf);
  fill<characterValueOf>(p.characterValueOf);
  fill<isCharacterObject>(p.isCharacterObject);
  fill<isCharacterValue>(p.isCharacterValue);
  fill<isPinnedOop>(p.isPinned);
  fill<pinObjectForModule>(p.pinObject);
  return proxy;
}

}  // namespace

JexletInterpreterProxy* jxGetInterpreterProxy() {
  static JexletInterpreterProxy proxy = makeProxy();
  return &proxy;
}

}  // namespace jexlet
