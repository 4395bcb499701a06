// A frame is one activation on a stack page. Above its frame pointer lie what the caller pushed, the
// same for both kinds of frame:
//
//   FP + 8 + 4n   receiver (the closure for a block)     n = the number of arguments
//   FP + 8 ...    arguments, the first highest
//   FP + 4        the caller's instruction pointer
//   FP + 0        the caller's frame pointer, 0 in a page's base frame
//
// Below it an interpreted frame holds its method (an object, so at or above heapBase), its context or
// nil, the flags, a saved bytecode pointer, the receiver, then temporaries and the operand stack. A
// machine-code frame holds its code-zone entry (below heapBase) with flags in the low three bits,
// its context, the receiver, then temporaries and stack.
//
// A base frame's caller part ends in the caller context, the highest word of its page.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

inline std::uint32_t& wordAt(Address address) { return *pointerAt<std::uint32_t>(address); }
inline Oop& oopAt(Address address) { return *pointerAt<Oop>(address); }

struct FrameOffset {
  static constexpr std::int32_t callerFP = 0, callerSavedIP = 4, firstArgument = 8;
  static constexpr std::int32_t method = -4, context = -8, flags = -12, savedIP = -16, receiver = -20,
                                firstTemporary = -24;
  static constexpr std::int32_t machineCodeReceiver = -12, machineCodeFirstTemporary = -16;
};

// The flags word reads as a SmallInteger. Byte 0 counts backward jumps down to on-stack compilation;
// byte 1 is the argument count, byte 2 the has-context flag, byte 3 the is-block flag. The path
// search of the object memory marks a frame visited in bit 1 of byte 3, clear of the countdown.
namespace frame_flags {
inline constexpr std::uint32_t countdownMask = 0xFF;
inline constexpr std::uint32_t argumentCountShift = 8, argumentCountMask = 0xFF;
inline constexpr std::uint32_t hasContext = 1u << 16;
inline constexpr std::uint32_t isBlock = 1u << 24;
inline constexpr std::uint32_t visited = 1u << 25;
inline constexpr std::uint32_t atActivation = 1;
}  // namespace frame_flags

// In the method word of a machine-code frame.
namespace mframe_flags {
inline constexpr std::uint32_t hasContext = 1, isBlock = 2, visited = 4, mask = 7;
}

inline bool isMachineCodeFrame(Address fp) { return wordAt(fp + FrameOffset::method) < heapBase; }
inline Address frameCallerFP(Address fp) { return wordAt(fp); }
inline Address frameCallerSavedIP(Address fp) { return wordAt(fp + FrameOffset::callerSavedIP); }
inline Oop frameMethodObject(Address fp) { return oopAt(fp + FrameOffset::method); }
// A context's pc numbers the method's bytes from 1 after its header and names the next bytecode; an
// interpreted frame's instruction pointer is the address of the byte before that one, since the
// loop moves it before each fetch.
inline constexpr Address instructionPointerBias = baseHeaderSize - 2;
inline Address instructionPointerOfPC(Oop aMethod, std::int32_t pc) {
  return bits(aMethod) + instructionPointerBias + pc;
}
inline std::int32_t pcOfInstructionPointer(Address ip, Oop aMethod) {
  return static_cast<std::int32_t>(ip - bits(aMethod) - instructionPointerBias);
}
inline KezMethod* mframeKezMethod(Address fp) {
  return pointerAt<KezMethod>(wordAt(fp + FrameOffset::method) & ~mframe_flags::mask);
}

inline std::uint32_t& iframeFlags(Address fp) { return wordAt(fp + FrameOffset::flags); }
inline std::uint32_t iframeNumArgs(Address fp) {
  return iframeFlags(fp) >> frame_flags::argumentCountShift & frame_flags::argumentCountMask;
}
inline bool iframeHasContext(Address fp) { return (iframeFlags(fp) & frame_flags::hasContext) != 0; }
inline bool iframeIsBlock(Address fp) { return (iframeFlags(fp) & frame_flags::isBlock) != 0; }

std::uint32_t frameNumArgs(Address fp);
bool frameHasContext(Address fp);
bool frameIsBlockActivation(Address fp);
inline Oop frameContext(Address fp) { return oopAt(fp + FrameOffset::context); }
// The compiled method the frame runs (the home method for a block).
Oop frameMethod(Address fp);

inline Address frameStackedReceiverOffsetNumArgs(std::uint32_t n) {
  return FrameOffset::firstArgument + wordSize * n;
}
inline Address frameStackedReceiverAddress(Address fp) {
  return fp + frameStackedReceiverOffsetNumArgs(frameNumArgs(fp));
}
inline Address frameReceiverOffset(Address fp) {
  return fp + (isMachineCodeFrame(fp) ? FrameOffset::machineCodeReceiver : FrameOffset::receiver);
}
inline Oop frameReceiver(Address fp) { return oopAt(frameReceiverOffset(fp)); }
// What the caller's stack pointer was before it pushed the receiver.
inline Address frameCallerSP(Address fp) { return frameStackedReceiverAddress(fp) + wordSize; }
inline Address frameFirstTemporaryAddress(Address fp) {
  return fp + (isMachineCodeFrame(fp) ? FrameOffset::machineCodeFirstTemporary : FrameOffset::firstTemporary);
}
Address temporaryAddressInFrame(std::uint32_t index, Address fp);
inline Oop noInlineTemporaryin(std::uint32_t index, Address fp) {
  return oopAt(temporaryAddressInFrame(index, fp));
}
inline void noInlineTemporaryinput(std::uint32_t index, Address fp, Oop value) {
  oopAt(temporaryAddressInFrame(index, fp)) = value;
}
// Arguments that a primitive pushes at once fit the largest frame.
inline bool roomToPushNArgs(std::uint32_t n) { return n <= largeFrameSlots; }

// The frame's depth in context terms: arguments, temporaries and stack.
std::uint32_t stackPointerIndexForFrameSP(Address fp, Address sp);

// The pc a context shows for a frame resuming at ip: a positive bytecode pc, or negative for machine
// code, -1 when it cannot resume.
Oop contextInstructionPointerframe(Address ip, Address fp);

}  // namespace jexlet
