// Where the interpreter is, for crash reports; in a file of its own, so that a program may bring
// its own.
#include "vm/interpreter/diagnostics.h"

namespace jexlet {

std::int32_t getCurrentBytecode() {
  if (stackLimit.load() == 0 || !isStackAddress(framePointer) || isMachineCodeFrame(framePointer)) return -1;
  if (instructionPointer < heapBase) return -1;
  return *pointerAt<const std::uint8_t>(instructionPointer);
}

// Machine code keeps its frame and stack pointers in registers, so a fault there leaves the
// interpreter's copies behind; the crash report hands over the registers it found.
void ifValidWriteBackStackPointersSaveTo(void* fp, void* sp, char** savedFP, char** savedSP) {
  if (savedFP != nullptr) *savedFP = pointerAt<char>(framePointer);
  if (savedSP != nullptr) *savedSP = reinterpret_cast<char*>(stackPointer);
  if (stackLimit.load() == 0) return;
  const auto fpAddress = static_cast<Address>(reinterpret_cast<std::uintptr_t>(fp));
  const auto spAddress = static_cast<Address>(reinterpret_cast<std::uintptr_t>(sp));
  if (isStackAddress(fpAddress)) framePointer = fpAddress;
  if (isStackAddress(spAddress)) stackPointer = pointerAt<Oop>(spAddress);
}

}  // namespace jexlet
