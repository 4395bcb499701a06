// The conventions that every piece of generated code shares: which register plays which role,
// how registers are named in masks, the frame slots of machine-code frames and the entry offsets
// measured once at start-up.
//
// Register operands of abstract instructions are small negative numbers naming a role; the back
// end maps each role to one IA-32 register. A non-negative register operand is already an IA-32
// register number and is used unchanged.
//
//   role          IA-32  use
//   FramePtrReg   EBP    frame pointer of machine-code frames
//   StackPtrReg   ESP    stack pointer; the machine stack is the stack page's stack
//   ReceiverReg   EDX    receiver on entry and in sends; the result of a send or return
//   ScratchReg    EAX    scratch; the class tag in entry checks
//   ClassReg      ECX    the inline-cache tag of a send; scratch
//   SendInfoReg   EBX    argument count of sends of 3 or more arguments; nil during the frame
//                        build; the context-switch flag of the stack check
//   Arg0Reg       ESI    first argument of a send of 1 or 2 arguments
//   Arg1Reg       EDI    second argument of a send of 2 arguments
//
// ScratchReg, ClassReg and ReceiverReg are caller-saved: a call of a run-time routine may change
// them. The others survive such calls.
#pragma once

#include <cstdint>

namespace jexlet {

namespace reg {
inline constexpr std::int32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;
inline constexpr std::int32_t FramePtrReg = -1, StackPtrReg = -2, ReceiverReg = -3, ScratchReg = -4,
                              ClassReg = -5, SendInfoReg = -6, Arg0Reg = -7, Arg1Reg = -8;
// Double-precision registers DPFPReg0..DPFPReg7 are XMM0..XMM7.
inline constexpr std::int32_t DPFPReg0 = -9;
inline constexpr std::int32_t dpfpReg(std::int32_t n) { return DPFPReg0 - n; }
}  // namespace reg

// Register masks give abstract register r the bit 1 - r.
constexpr std::uint32_t registerMaskFor(std::int32_t abstractRegister) {
  return 1u << (1 - abstractRegister);
}
inline constexpr std::uint32_t callerSavedRegMask =
    registerMaskFor(reg::ReceiverReg) | registerMaskFor(reg::ScratchReg) | registerMaskFor(reg::ClassReg);
static_assert(registerMaskFor(reg::FramePtrReg) == 0x4 && registerMaskFor(reg::Arg1Reg) == 0x200);
static_assert(callerSavedRegMask == 0x70);

// Machine-code frames, relative to FramePtrReg: the caller's receiver and arguments above the
// return address, then the saved frame pointer, the method word, the context slot, the receiver
// and the temporaries. A frameless method addresses its arguments from StackPtrReg, with the
// return address at 0.
namespace mframe {
inline constexpr std::int32_t method = -4, context = -8, receiver = -12, firstTemporary = -16;
// A block frame's method word is its block header's address plus this flag.
inline constexpr std::int32_t isBlockFlag = 2;
}  // namespace mframe
constexpr std::int32_t frameOffsetOfArgument(std::int32_t index, std::int32_t numArgs) {
  return 4 + 4 * (numArgs - index);
}
constexpr std::int32_t frameOffsetOfTemporary(std::int32_t index, std::int32_t numArgs) {
  return index < numArgs ? frameOffsetOfArgument(index, numArgs)
                         : mframe::firstTemporary - 4 * (index - numArgs);
}
constexpr std::int32_t framelessOffsetOfArgument(std::int32_t index, std::int32_t numArgs) {
  return 4 * (numArgs - index);
}

// Offsets from a KezMethod header into the fixed prologue that every method shares, measured by
// computeEntryOffsets at start-up:
//   kmEntryOffset        the checked entry: the class-tag test against ClassReg
//   kmNoCheckEntryOffset the unchecked entry, after the test; also where the method map starts
//   missOffset           the return address of the abort call that a failed test reaches
// Entries start on 8-byte boundaries, so (call target & entryPointMask) tells a checked from an
// unchecked entry: it equals checkedEntryAlignment or uncheckedEntryAlignment.
inline std::uint32_t kmEntryOffset;
inline std::uint32_t kmNoCheckEntryOffset;
inline std::uint32_t missOffset;
inline std::uint32_t entryPointMask;
inline std::uint32_t checkedEntryAlignment;
inline std::uint32_t uncheckedEntryAlignment;
// From a method's no-context-switch block entry to its block entry; 0 until the first method with
// blocks and a frame has been compiled.
inline std::uint32_t blockNoContextSwitchOffset;
// Measures the offsets above at start-up, once the run-time routines exist.
void computeEntryOffsets();

}  // namespace jexlet
