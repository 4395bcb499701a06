/*
 * Runs a primitive on a small stack of its own and checks how it leaves that stack. The receiver
 * and arguments are pushed as for a real send, the outcome is read, and the global stack pointer
 * and failure code are then reset for the next call. A broken convention ends the process.
 */
#include "tests/support/primitive_call.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace jexlet {
namespace {

[[noreturn]] void stop(const char* complaint, const char* detail = "") {
  std::fprintf(stderr, "%s%s\n", complaint, detail);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

PrimitiveFunction namedPrimitive(const char* name, const char* moduleName) {
  const PrimitiveFunction primitive = moduleFunction<void()>(name, moduleName);
  if (!primitive) stop("there is no primitive named ", name);
  return primitive;
}

Outcome callPrimitive(PrimitiveFunction primitive, Oop receiver, const std::vector<Oop>& arguments) {
  std::array<Oop, 64> stack;
  // The stack grows down from the array's end, so the first push lands in this slot.
  Oop* const receiverSlot = &stack.back();
  stackPointer = receiverSlot + 1;
  push(receiver);
  for (const Oop argument : arguments) push(argument);
  argumentCount = arguments.size();
  primFailCode = PrimitiveFailureCode::None;

  Oop* const entryTop = stackPointer;
  primitive();
  const Outcome outcome{primFailCode, failed() ? nilObject() : stackTop()};

  if (!failed() && stackPointer != receiverSlot) stop("a primitive succeeded with an unbalanced stack");
  // The last argument is on top, so the arguments are compared in reverse from entryTop.
  if (failed() && (stackPointer != entryTop || *receiverSlot != receiver ||
                   !std::equal(arguments.rbegin(), arguments.rend(), entryTop))) {
    stop("a primitive failed and changed the stack");
  }
  primFailCode = PrimitiveFailureCode::None;
  stackPointer = nullptr;
  return outcome;
}

}  // namespace jexlet
