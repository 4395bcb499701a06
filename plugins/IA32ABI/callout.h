// IA32ABI's call-outs and callbacks. A call-out marshals the image's arguments by the IA-32 cdecl
// rules, calls the function whose address a foreign-data object holds and stores the result into
// another one. A callback comes in through a thunk the image wrote into an executable page; the
// thunk calls thunkEntry, which sends the image a CallbackContext on the native stack and answers
// what the image puts into it.
#pragma once

#include "plugins/IA32ABI/native_call.h"

namespace jexlet::ffi {

enum class ResultKind { Integral, Float, Double };

// Marshal, call and store. The arguments are argVector[0] upwards for numArgs of 0 or more, and
// argVector[0] downwards for -numArgs when numArgs is negative, which is how the interpreter's stack
// holds them; the function and the result object are at those depths of the stack. Answers 0, or
// the failure code.
PrimitiveFailureCode callIA32(ResultKind kind, const Oop* argVector, std::int32_t numArgs,
                              std::int32_t functionIndex, std::int32_t resultIndex);

// The callback record that is still active and was entered last, or null.
CallbackContext* getMostRecentCallbackContext();

// One page of readable, writable and executable memory, or null; its size goes into *size.
void* allocateExecutablePage(std::uint32_t* size);
void releaseExecutablePage(void* page, std::uint32_t size);

template <ResultKind kind>
void primCallOut();
template <ResultKind kind>
void primVarArgsCallOut();
void primReturnFromContextThrough();
void primReturnAsFromContextThrough();
void primThunkEntryAddress();
void primAllocateExecutablePage();
void primInIOProcessEventsFlagAddress();

}  // namespace jexlet::ffi
