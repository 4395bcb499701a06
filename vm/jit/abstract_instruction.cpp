/*
 * Appends instructions to the current compilation's array, which resetInstructions has to set up
 * first; the other constructors all go through gen. A forward jump is made without a target and
 * aimed later by jmpTarget. The dependent field links either the instructions that wait for a
 * label's address or jumps that share a target.
 */
#include "vm/jit/abstract_instruction.h"

#include <cstring>

#include "vm/host.h"
#include "vm/jit/ia32_back_end.h"

namespace jexlet {

void resetInstructions(std::span<AbstractInstruction> array) {
  abstractOpcodes = array.data();
  numAbstractOpcodes = static_cast<std::int32_t>(array.size());
  opcodeIndex = 0;
  labelCounter = 0;
}

AbstractInstruction* gen(Opcode opcode, std::int32_t operand0, std::int32_t operand1, std::int32_t operand2) {
  if (opcodeIndex >= numAbstractOpcodes)
    error("Kez JIT internal error. Too many abstract opcodes.  Num opcodes heuristic is too optimistic.");
  AbstractInstruction* instruction = &abstractOpcodes[opcodeIndex++];
  // The array may hold entries of an earlier compilation. A stale target, fixup or dependent would
  // send a jump, or the chain walk in jmpTarget, astray.
  std::memset(instruction, 0, sizeof *instruction);
  instruction->opcode = opcode;
  instruction->operand0 = operand0;
  instruction->operand1 = operand1;
  instruction->operand2 = operand2;
  return instruction;
}

AbstractInstruction* genJump(Opcode opcode, AbstractInstruction* target) {
  AbstractInstruction* jump = gen(opcode);
  jump->target = target;
  return jump;
}

AbstractInstruction* genJumpToAddress(Opcode opcode, Address target) {
  return gen(opcode, static_cast<std::int32_t>(target));
}

AbstractInstruction* genCall(Address target) { return gen(Opcode::Call, static_cast<std::int32_t>(target)); }

AbstractInstruction* gLabel(std::int32_t offset) {
  return gen(Opcode::Label, ++labelCounter, offset, bytecodePC);
}

AbstractInstruction* genLabelReference(AbstractInstruction* label, Opcode opcode, std::int32_t operand1) {
  AbstractInstruction* reference = gen(opcode, 0, operand1);
  addLabelReference(label, reference);
  return reference;
}

void addLabelReference(AbstractInstruction* label, AbstractInstruction* reference) {
  // The reference goes to the front of the label's chain and loses any link it had, so an
  // instruction can wait for one label at most.
  reference->dependent = label->dependent;
  label->dependent = reference;
}

AbstractInstruction* gJumpFPEqual(AbstractInstruction* target) {
  // An unordered comparison also sets the zero flag, so NaN would pass as equal. This jump skips
  // the next one in that case and is not part of the answered jump's chain.
  AbstractInstruction* unordered = genJump(Opcode::JumpFPUnordered);
  AbstractInstruction* jump = genJump(Opcode::JumpFPEqual, target);
  jmpTarget(unordered, gLabel());
  return jump;
}

AbstractInstruction* gJumpFPNotEqual(AbstractInstruction* target) {
  AbstractInstruction* jump = genJump(Opcode::JumpFPNotEqual);
  // NaN counts as not equal, so both jumps share the target. The link lets a later jmpTarget on
  // the answered jump move the second one too.
  jump->dependent = genJump(Opcode::JumpFPUnordered);
  jmpTarget(jump, target);
  return jump;
}

AbstractInstruction* gJumpFPLess(AbstractInstruction* target) { return genJump(Opcode::JumpFPLess, target); }
AbstractInstruction* gJumpFPLessOrEqual(AbstractInstruction* target) {
  return genJump(Opcode::JumpFPLessOrEqual, target);
}
AbstractInstruction* gJumpFPGreater(AbstractInstruction* target) {
  return genJump(Opcode::JumpFPGreater, target);
}
AbstractInstruction* gJumpFPGreaterOrEqual(AbstractInstruction* target) {
  return genJump(Opcode::JumpFPGreaterOrEqual, target);
}

AbstractInstruction* jmpTarget(AbstractInstruction* jump, AbstractInstruction* target) {
  for (AbstractInstruction* each = jump; each != nullptr; each = each->dependent) {
    each->target = target;
    each->fixup = nullptr;
  }
  return target;
}

void gDivRRQuoRem() { genDivRRQuoRem(reg::ClassReg, reg::ScratchReg, reg::ScratchReg, reg::ClassReg); }

void genDivRRQuoRem(std::int32_t divisorOperand, std::int32_t dividendOperand, std::int32_t quotientOperand,
                    std::int32_t remainderOperand) {
  using namespace reg;
  std::int32_t divisor = concreteRegister(divisorOperand);
  std::int32_t dividend = concreteRegister(dividendOperand);
  const std::int32_t quotient = concreteRegister(quotientOperand);
  const std::int32_t remainder = concreteRegister(remainderOperand);

  // IDIV divides EDX:EAX, so an operand in EDX moves to a register that nothing here uses.
  std::int32_t substitute = -1;
  if (divisor == EDX || dividend == EDX) {
    // One operand is EDX, so the four operands take up at most three of these five registers and a
    // free one is found.
    for (const std::int32_t candidate : {EAX, ECX, EBX, ESI, EDI}) {
      if (candidate != divisor && candidate != dividend && candidate != quotient && candidate != remainder) {
        substitute = candidate;
        break;
      }
    }
    if (substitute < 0) error("couldn't find unused register in genDivR:R:Quo:Rem:");
    gen(Opcode::PushR, substitute);
    gen(Opcode::MoveRR, EDX, substitute);
    if (divisor == EDX) divisor = substitute;
    if (dividend == EDX) dividend = substitute;
  }

  // A register that receives a result must not be restored over it.
  const bool saveEAX = quotient != EAX && remainder != EAX;
  const bool saveEDX = quotient != EDX && remainder != EDX;
  if (saveEAX) gen(Opcode::PushR, EAX);
  if (saveEDX) gen(Opcode::PushR, EDX);

  std::int32_t savedDividend = -1;
  // Copying the dividend into EAX would destroy the divisor, so the two are exchanged. The
  // dividend's register then holds the divisor and is saved unless a result goes there.
  if (divisor == EAX) {
    if (dividend != quotient && dividend != remainder) {
      savedDividend = dividend;
      gen(Opcode::PushR, dividend);
    }
    gen(Opcode::XchgRR, EAX, dividend);
    divisor = dividend;
  } else if (dividend != EAX) {
    gen(Opcode::MoveRR, dividend, EAX);
  }

  gen(Opcode::CDQ);
  // CDQ has just spread the sign of EAX over EDX, and the quotient truncates toward zero: -7 by 2
  // gives -3, remainder -1. Callers must rule out a zero divisor and the smallest integer divided
  // by -1, which fault.
  gen(Opcode::IDIVR, divisor);

  // The quotient is in EAX and the remainder in EDX. The order of moves keeps one from overwriting
  // the other; when both places are swapped, just an exchange will do.
  if (quotient == EDX && remainder == EAX) {
    gen(Opcode::XchgRR, EAX, EDX);
  } else if (quotient == EDX) {
    if (remainder != EDX) gen(Opcode::MoveRR, EDX, remainder);
    gen(Opcode::MoveRR, EAX, EDX);
  } else {
    if (quotient != EAX) gen(Opcode::MoveRR, EAX, quotient);
    if (remainder != EDX) gen(Opcode::MoveRR, EDX, remainder);
  }

  // The pops mirror the pushes in reverse order, under the same conditions, or the stack would be
  // left unbalanced.
  if (savedDividend >= 0) gen(Opcode::PopR, savedDividend);
  if (saveEDX) gen(Opcode::PopR, EDX);
  if (saveEAX) gen(Opcode::PopR, EAX);
  if (substitute >= 0) gen(Opcode::PopR, substitute);
}

}  // namespace jexlet
