// The two places where the foreign-function interface leaves the compiler's conventions: calling a
// function over an argument area built here, and the entry that callback thunks call. Both are
// written in assembly, cdecl, and keep the native stack 16-byte aligned for the code they call.
#pragma once

#include <cstdint>

#include "plugins/support/module.h"

namespace jexlet::ffi {

// What a native function left in the result registers; st0 only when it was asked for and the
// callee left a value there. The x87 stack is empty again after every call, whatever the callee
// was declared to answer: values left on it would fill it, and later results would be lost.
struct NativeResult {
  std::uint32_t eax;
  std::uint32_t edx;
  double st0;
};
static_assert(sizeof(NativeResult) == 16);

// Copies bytes (a multiple of 16) of arguments onto a freshly aligned area and calls function with
// the stack pointer at the area's start. The stack pointer is restored from a saved copy afterwards,
// so callees that pop their own arguments work too.
extern "C" void jxCallNative(std::uint32_t function, const void* arguments, std::uint32_t bytes,
                             NativeResult* result, std::int32_t takeFloat);

// A thunk calls thunkEntry(its own address, its stack pointer) after pushing its frame pointer, so
// the word at the stack pointer is that frame pointer, the word at + 4 the return address and the
// callback's arguments begin at + 8. It answers in EAX:EDX, or in ST0 for a double.
extern "C" void thunkEntry(std::uint32_t thunkAddress, std::uint32_t thunkStackPointer);

// What thunkEntry calls with the record it made on its frame. Answers 3 when the record's return
// value is a double, else 1 or 2 with the words to answer at offsets 24 and 28.
extern "C" std::int32_t jxEnterCallback(std::uint32_t thunkAddress, std::uint32_t thunkStackPointer,
                                        CallbackContext* record);

}  // namespace jexlet::ffi
