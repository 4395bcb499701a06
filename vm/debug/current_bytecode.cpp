// Where the interpreter is, for crash reports; in a file of its own, so that a program may bring
// its own.
#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/stack_pages.h"

namespace jexlet {

std::int32_t getCurrentBytecode() {
  if (stackLimit.load() == 0 || !isStackAddress(framePointer) || isMachineCodeFrame(framePointer)) return -1;
  if (instructionPointer < heapBase) return -1;
  return *pointerAt<const std::uint8_t>(instructionPointer);
}

void ifValidWriteBackStackPointersSaveTo(void*, void*, char** savedFP, char** savedSP) {
  // No machine code runs yet, so a fault never leaves a Smalltalk frame unwritten.
  if (savedFP != nullptr) *savedFP = pointerAt<char>(framePointer);
  if (savedSP != nullptr) *savedSP = reinterpret_cast<char*>(stackPointer);
}

}  // namespace jexlet
