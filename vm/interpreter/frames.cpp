/*
 * Answers questions about a frame whichever kind it is, by testing the kind first and then reading
 * the matching layout. The index and pc functions translate frame addresses into the numbering a
 * context uses.
 */
#include "vm/interpreter/frames.h"

#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"

namespace jexlet {

std::uint32_t frameNumArgs(Address fp) {
  return isMachineCodeFrame(fp) ? mframeKezMethod(fp)->numArgs : iframeNumArgs(fp);
}

bool frameHasContext(Address fp) {
  return isMachineCodeFrame(fp) ? (wordAt(fp + FrameOffset::method) & mframe_flags::hasContext) != 0
                                : iframeHasContext(fp);
}

bool frameIsBlockActivation(Address fp) {
  return isMachineCodeFrame(fp) ? (wordAt(fp + FrameOffset::method) & mframe_flags::isBlock) != 0
                                : iframeIsBlock(fp);
}

Oop frameMethod(Address fp) {
  return isMachineCodeFrame(fp) ? mframeHomeMethod(fp)->methodObject : frameMethodObject(fp);
}

// Arguments lie above fp and the rest below. In an interpreted frame with two arguments, index 0
// is fp + 12, 1 is fp + 8, 2 is fp - 24 and 3 is fp - 28.
Address temporaryAddressInFrame(std::uint32_t index, Address fp) {
  const std::uint32_t n = frameNumArgs(fp);
  if (index < n) return fp + 4 * (n - index + 1);
  return frameFirstTemporaryAddress(fp) - 4 * (index - n);
}

// With one argument, the receiver at fp - 20 and sp at fp - 28, this gives 8 / 4 + 1 = 3.
std::uint32_t stackPointerIndexForFrameSP(Address fp, Address sp) {
  return (frameReceiverOffset(fp) - sp) / 4 + frameNumArgs(fp);
}

Oop contextInstructionPointerframe(Address ip, Address fp) {
  if (!isMachineCodeFrame(fp)) {
    // The trampoline's address is no bytecode position; the real one was saved in the frame.
    if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(fp + FrameOffset::savedIP);
    return integerObjectOf(pcOfInstructionPointer(ip, frameMethodObject(fp)));
  }
  if (ip == ceCannotResumeTrampoline) return integerObjectOf(-1);
  return integerObjectOf(machineCodePCForFrame(ip, fp));
}

}  // namespace jexlet
