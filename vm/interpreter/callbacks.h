// Foreign code that a primitive called may call back into the image. The native stack then holds,
// from the bottom up, the interpreter, the primitive, the foreign code and the callback; the image
// runs on top of all that in a new entry of the executive and leaves it by a jump back into the
// callback's native frame. Two ways in exist:
//
// - a callback record (CallbackContext), built by the foreign-function module on the native stack,
//   is sent to the image, which answers through it: the record's jump buffer takes control back to
//   the foreign code with the kind of the result, and the interpreter resumes the frame that made
//   the call-out;
// - callbackEnter runs the image, in its highest-priority process, until callbackLeave is called for
//   the same level; levels nest up to 32 deep and leave in reverse order.
//
// Nothing here allocates more than the SmallIntegers it pushes, and every refusal changes nothing.
#pragma once

#include <cstddef>

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/nonlocal_jump.h"

namespace jexlet {

// Shared with the image by byte offset; every word is 32 bits.
struct CallbackContext {
  std::uint32_t thunkAddress;
  std::uint32_t stackArguments;  // the callback's first native argument
  std::uint32_t integerRegisterArguments;
  std::uint32_t floatRegisterArguments;
  std::uint32_t savedCStackPointer;
  std::uint32_t savedCFramePointer;
  std::uint32_t returnValue[2];  // a word, a 64-bit value (low first), a double, or {address, size}
  union {
    JumpBuffer returnJump;  // lands with the kind of result
    std::uint32_t returnJumpWords[16];
  };
  union {
    JumpBuffer savedReenterInterpreter;
    std::uint32_t savedReenterInterpreterWords[16];
  };
};
static_assert(sizeof(JumpBuffer) <= 16 * sizeof(std::uint32_t));
static_assert(offsetof(CallbackContext, returnValue) == 24);
static_assert(offsetof(CallbackContext, returnJump) == 32);
static_assert(offsetof(CallbackContext, savedReenterInterpreter) == 96);
static_assert(sizeof(CallbackContext) == 160);

// The kinds of result a callback answers through its record.
namespace callback_return {
inline constexpr std::int32_t word = 1, longLong = 2, floatingPoint = 3, structure = 4;
}

inline constexpr std::int32_t maxCallbackDepth = 32;
inline std::int32_t jmpDepth;  // 0 when no callbackEnter is active

// Each answers false, having changed nothing, where it refuses; where it accepts it does not return.
bool sendInvokeCallbackContext(CallbackContext* record);
bool sendInvokeCallbackStackRegistersJmpbuf(std::uint32_t thunk, std::uint32_t stack, std::uint32_t registers,
                                            std::uint32_t jumpBuffer);
// returnType is a SmallInteger whose value the record's jump lands with.
bool returnAsThroughCallbackContext(Oop returnType, CallbackContext* record, Oop context);
// The same unwinding to the sender of context, without the jump.
bool reestablishContextPriorToCallback(Oop context);

// Stores the level into *level and answers true once callbackLeave(level) has run.
bool callbackEnter(std::int32_t* level);
bool callbackLeave(std::int32_t level);

}  // namespace jexlet
