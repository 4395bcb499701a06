/* What a module DLL sees of the VM: one table of functions, handed to its "setInterpreter". The
 * order of the table is the interface, so a slot never moves; new functions are added at the end
 * and raise the minor version. Plain C, for any compiler that makes 32-bit Windows code.
 *
 * Every function is cdecl. Objects and integers are 32-bit words, Floats are doubles and 64-bit
 * integers are passed whole. A predicate answers exactly 0 or 1. A failing call sets the failure
 * code (the first one set stays) and answers 0, 0.0 or NULL, so a primitive may make several calls
 * and test failed() once.
 *
 * A module exports, by these names:
 *   const char* getModuleName(void);        must begin with the name it is loaded under
 *   jxInt setInterpreter(struct JexletInterpreterProxy* proxy);   non-zero to accept the proxy
 *   jxInt initialiseModule(void);           optional; non-zero on success
 *   jxInt shutdownModule(void);             optional; 0 refuses an unload
 *   void moduleUnloaded(const char* name);  optional; another module went away
 *   void primitiveSomething(void);          its primitives
 *   signed char primitiveSomethingAccessorDepth;  optional, see below
 *
 * A primitive finds its receiver and arguments on the stack (stackValue(0) is the last argument,
 * stackValue(methodArgumentCount()) the receiver). It answers by popthenPush(count + 1, result),
 * or fails by primitiveFailFor(code) and leaves the stack as it found it. When it fails and one of
 * its operands was an object that had moved, the VM finds the new object and calls it once more;
 * the accessor depth says how far from the operands to look (0: the operands and their slots; -1:
 * never call again).
 */
#ifndef JEXLET_INTERPRETER_PROXY_H
#define JEXLET_INTERPRETER_PROXY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(JX_CDECL)
#define JX_CDECL __cdecl
#elif !defined(JX_CDECL)
#define JX_CDECL
#endif

#define JEXLET_PROXY_MAJOR_VERSION 1
#define JEXLET_PROXY_MINOR_VERSION 13

typedef int32_t jxInt;
typedef uint32_t jxOop;

enum JexletFailureCode {
  jxFailNone = 0,
  jxFailGeneric = 1,
  jxFailBadReceiver = 2,
  jxFailBadArgument = 3,
  jxFailBadIndex = 4,
  jxFailBadArgumentCount = 5,
  jxFailUnsuitableObject = 6,
  jxFailUnsupported = 7,
  jxFailNoObjectMemory = 9,
  jxFailNoNativeMemory = 10,
  jxFailNotFound = 11,
  jxFailBadMethod = 12,
  jxFailEmptyTableEntry = 13,
  jxFailLimitExceeded = 15,
  jxFailObjectPinned = 16,
  jxFailWroteBeyondObject = 17
};

typedef void(JX_CDECL* jxVoidFunction)(void);

typedef struct JexletInterpreterProxy {
  /* 0 */
  jxInt(JX_CDECL* minorVersion)(void);
  jxInt(JX_CDECL* majorVersion)(void);
  void(JX_CDECL* pop)(jxInt count);
  void(JX_CDECL* popthenPush)(jxInt count, jxOop oop);
  void(JX_CDECL* push)(jxOop oop);
  void(JX_CDECL* pushBool)(jxInt flag);
  void(JX_CDECL* pushFloat)(double value);
  void(JX_CDECL* pushInteger)(jxInt value);
  double(JX_CDECL* stackFloatValue)(jxInt offset);
  jxInt(JX_CDECL* stackIntegerValue)(jxInt offset);
  /* 10 */
  jxOop(JX_CDECL* stackObjectValue)(jxInt offset);
  jxOop(JX_CDECL* stackValue)(jxInt offset);
  jxInt(JX_CDECL* argumentCountOf)(jxOop method);
  void*(JX_CDECL* arrayValueOf)(jxOop oop);
  jxInt(JX_CDECL* byteSizeOf)(jxOop oop);
  void*(JX_CDECL* fetchArrayofObject)(jxInt index, jxOop oop);
  jxOop(JX_CDECL* fetchClassOf)(jxOop oop);
  double(JX_CDECL* fetchFloatofObject)(jxInt index, jxOop oop);
  jxInt(JX_CDECL* fetchIntegerofObject)(jxInt index, jxOop oop); /* slot 0 of a Character: its code */
  jxOop(JX_CDECL* fetchPointerofObject)(jxInt index, jxOop oop);
  /* 20 */
  jxOop(JX_CDECL* obsoleteDontUseThisFetchWordofObject)(jxInt index, jxOop oop);
  void*(JX_CDECL* firstFixedField)(jxOop oop);
  void*(JX_CDECL* firstIndexableField)(jxOop oop);
  jxOop(JX_CDECL* literalofMethod)(jxInt index, jxOop method);
  jxInt(JX_CDECL* literalCountOf)(jxOop method);
  jxInt(JX_CDECL* methodArgumentCount)(void);
  jxInt(JX_CDECL* methodPrimitiveIndex)(void);
  jxInt(JX_CDECL* primitiveIndexOf)(jxOop method);
  jxInt(JX_CDECL* sizeOfSTArrayFromCPrimitive)(void* body);
  jxInt(JX_CDECL* slotSizeOf)(jxOop oop);
  /* 30 */
  jxOop(JX_CDECL* stObjectat)(jxOop array, jxInt index);
  jxOop(JX_CDECL* stObjectatput)(jxOop array, jxInt index, jxOop value);
  jxInt(JX_CDECL* stSizeOf)(jxOop oop);
  void(JX_CDECL* storeIntegerofObjectwithValue)(jxInt index, jxOop oop, jxInt value);
  jxOop(JX_CDECL* storePointerofObjectwithValue)(jxInt index, jxOop oop, jxOop value); /* answers value */
  jxInt(JX_CDECL* isKindOf)(jxOop oop, const char* className);
  jxInt(JX_CDECL* isMemberOf)(jxOop oop, const char* className);
  jxInt(JX_CDECL* isBytes)(jxOop oop);
  jxInt(JX_CDECL* isFloatObject)(jxOop oop);
  jxInt(JX_CDECL* isIndexable)(jxOop oop);
  /* 40 */
  jxInt(JX_CDECL* isIntegerObject)(jxOop oop);
  jxInt(JX_CDECL* isIntegerValue)(jxInt value);
  jxInt(JX_CDECL* isPointers)(jxOop oop);
  jxInt(JX_CDECL* isWeak)(jxOop oop);
  jxInt(JX_CDECL* isWords)(jxOop oop);
  jxInt(JX_CDECL* isWordsOrBytes)(jxOop oop);
  jxInt(JX_CDECL* booleanValueOf)(jxOop oop);
  jxInt(JX_CDECL* checkedIntegerValueOf)(jxOop oop);
  jxOop(JX_CDECL* floatObjectOf)(double value);
  double(JX_CDECL* floatValueOf)(jxOop oop);
  /* 50 */
  jxOop(JX_CDECL* integerObjectOf)(jxInt value);
  jxInt(JX_CDECL* integerValueOf)(jxOop oop);
  jxOop(JX_CDECL* positive32BitIntegerFor)(uint32_t value);
  uint32_t(JX_CDECL* positive32BitValueOf)(jxOop oop);
  jxOop(JX_CDECL* characterTable)(void); /* stops the VM: there is no such table */
  jxOop(JX_CDECL* displayObject)(void);
  jxOop(JX_CDECL* falseObject)(void);
  jxOop(JX_CDECL* nilObject)(void);
  jxOop(JX_CDECL* trueObject)(void);
  jxOop(JX_CDECL* classArray)(void);
  /* 60 */
  jxOop(JX_CDECL* classBitmap)(void);
  jxOop(JX_CDECL* classByteArray)(void);
  jxOop(JX_CDECL* classCharacter)(void);
  jxOop(JX_CDECL* classFloat)(void);
  jxOop(JX_CDECL* classLargePositiveInteger)(void);
  jxOop(JX_CDECL* classPoint)(void);
  jxOop(JX_CDECL* classSemaphore)(void);
  jxOop(JX_CDECL* classSmallInteger)(void);
  jxOop(JX_CDECL* classString)(void);
  jxOop(JX_CDECL* clone)(jxOop oop);
  /* 70 */
  jxOop(JX_CDECL* instantiateClassindexableSize)(jxOop aClass, jxInt size);
  jxOop(JX_CDECL* makePointwithxValueyValue)(jxInt x, jxInt y);
  jxOop(JX_CDECL* popRemappableOop)(void);
  void(JX_CDECL* pushRemappableOop)(jxOop oop);
  jxInt(JX_CDECL* becomewith)(jxOop array1, jxOop array2);
  uint32_t(JX_CDECL* byteSwapped)(uint32_t word);
  jxInt(JX_CDECL* failed)(void); /* the failure code, 0 when none */
  void(JX_CDECL* fullDisplayUpdate)(void);
  void(JX_CDECL* fullGC)(void);
  void(JX_CDECL* incrementalGC)(void); /* stops the VM */
  /* 80 */
  void(JX_CDECL* primitiveFail)(void);
  void(JX_CDECL* showDisplayBitsLeftTopRightBottom)(jxOop form, jxInt left, jxInt top, jxInt right,
                                                    jxInt bottom);
  jxInt(JX_CDECL* signalSemaphoreWithIndex)(jxInt index); /* from any thread */
  void(JX_CDECL* success)(jxInt flag);
  jxOop(JX_CDECL* superclassOf)(jxOop aClass);
  void* reserved85;
  void* reserved86;
  jxInt(JX_CDECL* loadBitBltFrom)(jxOop bitBlt);
  jxInt(JX_CDECL* copyBits)(void);
  jxInt(JX_CDECL* copyBitsFromtoat)(jxInt startX, jxInt stopX, jxInt y);
  /* 90 */
  jxOop(JX_CDECL* classLargeNegativeInteger)(void);
  jxOop(JX_CDECL* signed32BitIntegerFor)(jxInt value);
  jxInt(JX_CDECL* signed32BitValueOf)(jxOop oop);
  jxInt(JX_CDECL* includesBehaviorThatOf)(jxOop aClass, jxOop superclass);
  jxOop(JX_CDECL* primitiveMethod)(void);
  jxOop(JX_CDECL* classExternalAddress)(void);
  jxOop(JX_CDECL* classExternalData)(void);
  jxOop(JX_CDECL* classExternalFunction)(void);
  jxOop(JX_CDECL* classExternalLibrary)(void);
  jxOop(JX_CDECL* classExternalStructure)(void);
  /* 100 */
  void*(JX_CDECL* ioLoadModuleOfLength)(const char* name, jxInt length);
  void*(JX_CDECL* ioLoadSymbolOfLengthFromModule)(const char* name, jxInt length, void* library);
  jxInt(JX_CDECL* isInMemory)(uint32_t address);
  void*(JX_CDECL* ioLoadFunctionFrom)(const char* functionName, const char* moduleName);
  uint32_t(JX_CDECL* ioMicroMSecs)(void);
  jxOop(JX_CDECL* positive64BitIntegerFor)(uint64_t value);
  uint64_t(JX_CDECL* positive64BitValueOf)(jxOop oop);
  jxOop(JX_CDECL* signed64BitIntegerFor)(int64_t value);
  int64_t(JX_CDECL* signed64BitValueOf)(jxOop oop);
  jxInt(JX_CDECL* isArray)(jxOop oop);
  /* 110 */
  void(JX_CDECL* forceInterruptCheck)(void); /* from any thread */
  uint32_t(JX_CDECL* fetchLong32ofObject)(jxInt index, jxOop oop);
  jxInt(JX_CDECL* getThisSessionID)(void);
  jxInt(JX_CDECL* ioFilenamefromStringofLengthresolveAliases)(char* buffer, const char* name, jxInt length,
                                                              jxInt resolveAliases);
  jxInt(JX_CDECL* vmEndianness)(void);
  jxInt(JX_CDECL* callbackEnter)(jxInt* callbackID);
  jxInt(JX_CDECL* callbackLeave)(jxInt callbackID);
  jxInt(JX_CDECL* addGCRoot)(jxOop* variable);
  jxInt(JX_CDECL* removeGCRoot)(jxOop* variable);
  jxInt(JX_CDECL* primitiveFailFor)(jxInt code);
  /* 120 */
  jxVoidFunction(JX_CDECL* setInterruptCheckChain)(jxVoidFunction function);
  jxOop(JX_CDECL* classUlvex)(void);
  jxOop(JX_CDECL* classUnsafeUlvex)(void);
  jxInt(JX_CDECL* sendInvokeCallbackStackRegistersJmpbuf)(void* thunk, void* stack, void* registers,
                                                          void* jumpBuffer);
  jxInt(JX_CDECL* reestablishContextPriorToCallback)(jxOop context);
  jxOop*(JX_CDECL* getStackPointer)(void);
  jxInt(JX_CDECL* isOopImmutable)(jxOop oop);
  jxInt(JX_CDECL* isOopMutable)(jxOop oop);
  jxOop(JX_CDECL* methodArg)(jxInt index); /* 0 is the first argument */
  jxOop(JX_CDECL* objectArg)(jxInt index);
  /* 130 */
  jxInt(JX_CDECL* integerArg)(jxInt index);
  double(JX_CDECL* floatArg)(jxInt index);
  void(JX_CDECL* methodReturnValue)(jxOop result);
  jxOop(JX_CDECL* topRemappableOop)(void);
  jxInt(JX_CDECL* disownVM)(jxInt flags);
  jxInt(JX_CDECL* ownVM)(jxInt flags); /* from any thread: 0 on the VM thread, else -1 */
  void(JX_CDECL* addHighPriorityTickee)(jxVoidFunction tickee, jxInt period);             /* stops the VM */
  void(JX_CDECL* addSynchronousTickee)(jxVoidFunction tickee, jxInt period, jxInt round); /* stops the VM */
  uint64_t(JX_CDECL* ioUTCMicroseconds)(void);
  void(JX_CDECL* tenuringIncrementalGC)(void);
  /* 140 */
  jxInt(JX_CDECL* isYoung)(jxOop oop);
  jxInt(JX_CDECL* isKindOfClass)(jxOop oop, jxOop aClass);
  jxOop(JX_CDECL* primitiveErrorTable)(void);
  jxInt(JX_CDECL* primitiveFailureCode)(void);
  jxInt(JX_CDECL* instanceSizeOf)(jxOop aClass);
  jxInt(JX_CDECL* sendInvokeCallbackContext)(void* callbackContext);
  jxInt(JX_CDECL* returnAsThroughCallbackContext)(jxInt returnType, void* callbackContext, jxInt result);
  jxInt(JX_CDECL* signedMachineIntegerValueOf)(jxOop oop);
  jxInt(JX_CDECL* stackSignedMachineIntegerValue)(jxInt offset);
  uint32_t(JX_CDECL* positiveMachineIntegerValueOf)(jxOop oop);
  /* 150 */
  uint32_t(JX_CDECL* stackPositiveMachineIntegerValue)(jxInt offset);
  jxInt(JX_CDECL* getInterruptPending)(void);
  char*(JX_CDECL* cStringOrNullFor)(jxOop string); /* malloc'ed; the caller frees it */
  void*(JX_CDECL* startOfUlvexData)(jxOop ulvex);
  jxInt(JX_CDECL* sizeOfUlvexData)(jxOop ulvex);
  void(JX_CDECL* signalNoResume)(jxOop semaphore);
  jxInt(JX_CDECL* isImmediate)(jxOop oop);
  jxOop(JX_CDECL* characterObjectOf)(jxInt code);
  jxInt(JX_CDECL* characterValueOf)(jxOop character);
  jxInt(JX_CDECL* isCharacterObject)(jxOop oop);
  /* 160 */
  jxInt(JX_CDECL* isCharacterValue)(jxInt code);
  jxInt(JX_CDECL* isPinned)(jxOop oop);
  jxOop(JX_CDECL* pinObject)(jxOop oop); /* the object's address after pinning, or 0 */
} JexletInterpreterProxy;

#define JEXLET_PROXY_SLOT_COUNT 163

#ifdef __cplusplus
}
#endif

#endif
