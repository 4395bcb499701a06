// Every code generator of the compiler (method bodies, run-time routines, PICs) appends abstract
// instructions to one array; the back end then sizes them, fixes their addresses, resolves jumps and
// labels and encodes each as machine code in a small buffer of its own. Nothing here allocates: the
// array is handed in for each compilation, and only one compilation runs at a time, so its state is
// global.
//
// Operands are 32-bit words whose meaning the opcode gives: registers, constants, offsets or
// absolute addresses. Jump targets and label references are typed pointers of their own, so an
// address above 2 GB is never mistaken for a register or an instruction.
#pragma once

#include <cstdint>
#include <span>

#include "vm/jit/jit_registers.h"
#include "vm/memory/oop.h"

namespace jexlet {

// The numbers are those of the opcode table in ia32_back_end.cpp; gaps have no encoding.
enum class Opcode : std::uint8_t {
  Label = 1,
  AlignmentNops = 2,
  Fill16 = 5,
  Fill32 = 6,
  FillFromWord = 7,
  Nop = 8,
  Call = 9,
  RetN = 10,
  JumpR = 11,
  JumpLong = 12,
  JumpLongZero = 13,
  JumpLongNonZero = 14,
  Jump = 15,
  JumpZero = 16,
  JumpNonZero = 17,
  JumpNegative = 18,
  JumpNonNegative = 19,
  JumpOverflow = 20,
  JumpNoOverflow = 21,
  JumpCarry = 22,
  JumpNoCarry = 23,
  JumpLess = 24,
  JumpGreaterOrEqual = 25,
  JumpGreater = 26,
  JumpLessOrEqual = 27,
  JumpBelow = 28,
  JumpAboveOrEqual = 29,
  JumpAbove = 30,
  JumpBelowOrEqual = 31,
  JumpFPEqual = 32,
  JumpFPNotEqual = 33,
  JumpFPLess = 34,
  JumpFPLessOrEqual = 35,
  JumpFPGreater = 36,
  JumpFPGreaterOrEqual = 37,
  JumpFPOrdered = 38,
  JumpFPUnordered = 39,
  MoveRR = 40,
  MoveAwR = 41,
  MoveRAw = 42,
  MoveMwrR = 45,
  MoveRMwr = 46,
  MoveXwrRR = 47,
  MoveRXwrR = 48,
  MoveM16rR = 51,
  MoveMbrR = 59,
  MoveRMbr = 60,
  MoveXbrRR = 61,
  MoveRXbrR = 62,
  MoveCqR = 63,
  MoveCwR = 64,
  MoveM64rRd = 68,
  MoveRdM64r = 69,
  PopR = 70,
  PushR = 71,
  PushCw = 72,
  PrefetchAw = 73,
  LoadEffectiveAddressMwrR = 74,
  NegateR = 76,
  ArithmeticShiftRightCqR = 77,
  ArithmeticShiftRightRR = 78,
  LogicalShiftRightCqR = 79,
  LogicalShiftLeftCqR = 81,
  LogicalShiftLeftRR = 82,
  CmpRR = 83,
  AddRR = 84,
  SubRR = 85,
  AndRR = 86,
  OrRR = 87,
  XorRR = 88,
  CmpCqR = 90,
  AddCqR = 91,
  SubCqR = 92,
  AndCqR = 93,
  OrCqR = 94,
  CmpCwR = 97,
  AddCwR = 98,
  SubCwR = 99,
  AndCwR = 100,
  OrCwR = 101,
  XorCwR = 102,
  CmpRdRd = 104,
  AddRdRd = 105,
  SubRdRd = 106,
  MulRdRd = 107,
  DivRdRd = 108,
  SqrtRd = 109,
  ConvertRRd = 110,
  CDQ = 111,
  IDIVR = 112,
  IMULRR = 113,
  CPUID = 114,
  LFENCE = 115,
  MFENCE = 116,
  SFENCE = 117,
  LOCK = 118,
  CmpXchgAwR = 119,
  CmpXchgMwrR = 120,
  XchgAwR = 121,
  XchgMwrR = 122,
  XchgRR = 123,
};
inline constexpr std::uint8_t lastOpcode = 123;

struct AbstractInstruction;

// What a jump of the driver aims at before the target's instruction is known: the fixup of a
// bytecode. Sizing replaces it by the instruction it ends up naming.
struct BytecodeFixup {
  AbstractInstruction* targetInstruction;
};

struct AbstractInstruction {
  Opcode opcode;
  std::uint8_t machineCodeSize;
  std::uint8_t maxSize;
  std::int32_t operand0;
  std::int32_t operand1;
  std::int32_t operand2;
  // First the estimated address from the maximum sizes, relative to the first instruction; then
  // the final one.
  Address address;
  // A jump aims at an instruction, at a bytecode's fixup, or, when both are null, at the absolute
  // address in operand0.
  AbstractInstruction* target;
  BytecodeFixup* fixup;
  // For a label, the chain of instructions that receive its address in operand0; for a jump,
  // another jump with the same target.
  AbstractInstruction* dependent;
  std::uint8_t machineCode[12];
};

inline constexpr bool isJump(Opcode opcode) {
  return opcode >= Opcode::JumpLong && opcode <= Opcode::JumpFPUnordered;
}

// The instructions of the compilation under way.
inline AbstractInstruction* abstractOpcodes;
inline std::int32_t opcodeIndex;
inline std::int32_t numAbstractOpcodes;
inline std::int32_t labelCounter;
// The bytecode being compiled; a label keeps it in operand2 for diagnosis.
inline std::int32_t bytecodePC;
// The label whose address is the entry's header; it lies outside the array.
inline AbstractInstruction aMethodLabel;

// Starts a compilation into the given array.
void resetInstructions(std::span<AbstractInstruction> array);
inline bool hasRoomForInstructions(std::int32_t count) { return count <= numAbstractOpcodes - opcodeIndex; }

// Constructors append one instruction and answer it. An append beyond the array's end is fatal; the
// driver checks the room it needs before each bytecode.
AbstractInstruction* gen(Opcode opcode, std::int32_t operand0 = 0, std::int32_t operand1 = 0,
                         std::int32_t operand2 = 0);
AbstractInstruction* genJump(Opcode opcode, AbstractInstruction* target = nullptr);
AbstractInstruction* genJumpToAddress(Opcode opcode, Address target);
AbstractInstruction* genCall(Address target);
// A label numbered by labelCounter; its dependents receive its address plus offset.
AbstractInstruction* gLabel(std::int32_t offset = 0);
// An instruction that receives label's address in operand0 (FillFromWord, MoveCwR or PushCw).
AbstractInstruction* genLabelReference(AbstractInstruction* label, Opcode opcode, std::int32_t operand1 = 0);
// Makes an instruction appended earlier receive label's address, for labels placed after it.
void addLabelReference(AbstractInstruction* label, AbstractInstruction* reference);

// Floating-point jumps after CmpRdRd: equality never holds for NaN.
AbstractInstruction* gJumpFPEqual(AbstractInstruction* target);
AbstractInstruction* gJumpFPNotEqual(AbstractInstruction* target);
AbstractInstruction* gJumpFPLess(AbstractInstruction* target);
AbstractInstruction* gJumpFPLessOrEqual(AbstractInstruction* target);
AbstractInstruction* gJumpFPGreater(AbstractInstruction* target);
AbstractInstruction* gJumpFPGreaterOrEqual(AbstractInstruction* target);

// Aims jump and every jump on its dependent chain at target; answers target.
AbstractInstruction* jmpTarget(AbstractInstruction* jump, AbstractInstruction* target);

// Divides ScratchReg by ClassReg: the quotient to ScratchReg, the remainder to ClassReg.
void gDivRRQuoRem();
// The same on any four registers (abstract or concrete).
void genDivRRQuoRem(std::int32_t divisor, std::int32_t dividend, std::int32_t quotient,
                    std::int32_t remainder);

}  // namespace jexlet
