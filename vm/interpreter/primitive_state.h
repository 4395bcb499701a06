// The calling convention of every primitive. It finds its receiver and `argumentCount` arguments on
// the stack, the last argument on top. It succeeds by replacing them all with one result, and fails
// by setting the failure code and leaving stack and heap as they were; the method's own code then runs.
#pragma once

#include "vm/memory/failure_code.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

using PrimitiveFunction = void (*)();

inline Oop* stackPointer;  // the top word; the stack grows downwards
inline std::int32_t argumentCount;
inline PrimitiveFailureCode primFailCode;

inline bool failed() { return primFailCode != PrimitiveFailureCode::None; }
inline PrimitiveFailureCode primitiveFailureCode() { return primFailCode; }

// primitiveFailFor overwrites an earlier code; the other two keep it.
inline void primitiveFailFor(PrimitiveFailureCode code) { primFailCode = code; }
inline void primitiveFail() {
  if (!failed()) primFailCode = PrimitiveFailureCode::Generic;
}
inline void success(bool flag) {
  if (!flag) primitiveFail();
}

inline std::int32_t methodArgumentCount() { return argumentCount; }

// Offset 0 is the top; the receiver is at `argumentCount`.
inline Oop stackValue(std::int32_t offset) { return stackPointer[offset]; }
inline Oop stackTop() { return *stackPointer; }

inline void pop(std::int32_t count) { stackPointer += count; }
inline void push(Oop oop) { *--stackPointer = oop; }
inline void pushBool(bool flag) { push(booleanObjectOf(flag)); }
inline void pushInteger(std::int32_t value) { push(integerObjectOf(value)); }
inline void popthenPush(std::int32_t count, Oop oop) { *(stackPointer += count - 1) = oop; }

inline void methodReturnValue(Oop result) { popthenPush(argumentCount + 1, result); }
inline void methodReturnReceiver() { pop(argumentCount); }

}  // namespace jexlet
