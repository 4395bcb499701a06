// The interpreter's registers and the routines that move control between sends, primitives,
// activations and returns. The bytecode loop keeps instruction, stack and frame pointer in locals and
// writes them here around every call that may read or change them; everyone else reads them here.
//
// The instruction pointer addresses the byte before the next bytecode. The stack grows downwards and
// the stack pointer addresses the top word. A frame pointer addresses the saved caller frame pointer
// of its frame (frames.h draws the layout).
#pragma once

#include <atomic>

// Before primitive_state.h, whose argumentCount its header builder must not see.
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/runtime_routines.h"
#include "vm/memory/spaces.h"

namespace jexlet {

inline Address instructionPointer;
inline Address framePointer;
inline Oop method;  // of the interpreted frame being run

// The current send.
inline Oop newMethod;
inline Oop messageSelector;
inline Oop lkupClass;  // where the last dictionary search began
inline PrimitiveFunction primitiveFunctionPointer;

// Compared with the stack pointer at every activation and backward jump. Other threads store all ones
// to force an event check; 0 until the stack zone exists.
inline std::atomic<Address> stackLimit{0};
inline constexpr Address forcedStackLimit = 0xFFFFFFFF;

// The object memory lays these out at load: the code zone lies below heapBase, every object above it.
inline Address heapBase;

// Every call into machine code and every restart of the loop leaves through one of these.
std::int32_t interpret();
std::int32_t enterSmalltalkExecutiveImplementation();
[[noreturn]] void jumpToReenterInterpreter();

// Running the method of a send whose newMethod, primitiveFunctionPointer and argumentCount are set.
void executeNewMethod();
void activateNewMethod();
// The frame alone, without the stack-limit check and the event check it may run.
void buildFrameForNewMethod();
void returntoExecutive(Oop result, bool inInterpreter);
void returnToExecutivepostContextSwitch(bool inInterpreter, bool switched);
// Runs the primitive in primitiveFunctionPointer with its checks; true when it succeeded.
bool slowPrimitiveResponse();
bool isQuickPrimitiveFunction(PrimitiveFunction function);
Oop quickPrimitiveAnswer(PrimitiveFunction function, Oop receiver);
// A failing primitive's code goes into the error temporary at sp of a method that declares one.
void storeFailureCodeIntoErrorTemporary(Oop aMethod, Oop header, Oop* sp);

// Lookup. classTagOf answers 1 for SmallIntegers, 2 for Characters, else the class index.
std::uint32_t classTagOf(Oop oop);
bool lookupInMethodCacheSelclassTag(Oop selector, std::uint32_t classTag);
void addNewMethodToCache(Oop aClass);
Oop lookupMethodInClass(Oop aClass);
std::int32_t lookupMethodNoMNUEtcInClass(Oop aClass);
inline constexpr std::int32_t maxLookupNoMNUErrorCode = 34;
Oop lookupreceiver(Oop selector, Oop receiver);
void findNewMethodInClassTag(std::uint32_t classTag);
void createActualMessageTo(Oop aClass);
void primitiveInvokeObjectAsMethod();
void flushMethodCache();
void flushAtCache();
// Forgets every entry that names one of these.
void flushMethodCacheForMethod(Oop oldMethod);
void flushMethodCacheForSelector(Oop selector);

// Read-only searches for the printers.
Oop findClassOfMethodforReceiver(Oop aMethod, Oop receiver);
Oop findClassContainingMethodstartingAt(Oop aMethod, Oop aClass);
Oop findSelectorOfMethod(Oop aMethod);

inline std::uint32_t methodDictLinearSearchLimit = 8;

// Diagnostics switches (the trace flags are named in trace_log.h).
inline std::uint32_t traceFlags = 8;  // the primitive trace is on unless the host says otherwise
inline std::uint64_t nextProfileTick;

}  // namespace jexlet
