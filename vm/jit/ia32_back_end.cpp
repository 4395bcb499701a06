#include "vm/jit/ia32_back_end.h"

#include <array>
#include <cassert>
#include <cstring>

#include "vm/debug/debug_output.h"
#include "vm/host.h"

namespace jexlet {

namespace {

// How an opcode is encoded. Each family reads its bytes and its register field from the table.
enum class Family : std::uint8_t {
  None,
  Label,
  Alignment,
  Fill16,
  Fill32,
  FillFromWord,
  Fixed,         // the table's bytes as they are
  Call,          // E8 rel32
  RetN,          // C2 imm16, or C3
  JumpR,         // FF /4
  JumpLong,      // one rel32 form: the table's bytes, then rel32
  Jump,          // EB rel8 or E9 rel32
  JumpCc,        // the table's rel8 opcode, or 0F and that opcode + 0x10 with rel32
  MoveRR,        // 89, source in the reg field
  RegisterRR,    // the table's opcode, destination in the reg field (AddRR src, dst)
  CmpRR,         // 39, first operand in the reg field
  MoveAwR,       // A1, or 8B with an absolute address
  MoveRAw,       // A3, or 89 with an absolute address
  LoadMwr,       // prefix, ModR/M of [operand1 + operand0], register operand2
  StoreMwr,      // prefix, ModR/M of [operand2 + operand1], register operand0
  IndexedLoad,   // prefix, [operand1 + operand0 * scale], register operand2
  IndexedStore,  // prefix, [operand2 + operand1 * scale], register operand0
  MoveCqR,
  MoveCwR,
  PopR,
  PushR,
  PushCw,
  PrefetchAw,
  UnaryR,         // F7 with the table's reg field
  ShiftCqR,       // D1 or C1 with the table's reg field
  ShiftRR,        // D3 with the table's reg field, the count brought to ECX
  ArithmeticCqR,  // 83 imm8, the EAX short form, or 81 imm32
  ArithmeticCwR,  // the EAX short form or 81, always imm32
  DoubleRR,       // the table's prefix, destination in the reg field
  CmpRdRd,        // 66 0F 2E, second operand in the reg field
  SqrtRd,
  ConvertRRd,
  IMULRR,
  AbsoluteR,  // the table's prefix, ModR/M of an absolute address, register operand1
  XchgRR,
};

// What a register field holds: an integer register, one of the four with a low byte, or an XMM
// register.
enum class RegisterKind : std::uint8_t { Integer, Byte, Double };

struct OpcodeRow {
  Opcode opcode;
  Family family;
  std::uint8_t maxSize;  // 0: computed from the operands (the [base + offset] forms)
  std::array<std::uint8_t, 3> bytes;
  std::uint8_t byteCount;
  std::uint8_t field;  // a ModR/M reg field, an EAX short-form opcode, or a SIB scale
  RegisterKind kind = RegisterKind::Integer;
  bool allowsMod00 = false;
};

using F = Family;
using O = Opcode;
constexpr RegisterKind byteReg = RegisterKind::Byte, doubleReg = RegisterKind::Double;

constexpr OpcodeRow rows[] = {
    {O::Label, F::Label, 0, {}, 0, 0},
    {O::AlignmentNops, F::Alignment, 0, {}, 0, 0},
    {O::Fill16, F::Fill16, 2, {}, 0, 0},
    {O::Fill32, F::Fill32, 4, {}, 0, 0},
    {O::FillFromWord, F::FillFromWord, 4, {}, 0, 0},
    {O::Nop, F::Fixed, 1, {0x90}, 1, 0},
    {O::Call, F::Call, 5, {}, 0, 0},
    {O::RetN, F::RetN, 3, {}, 0, 0},
    {O::JumpR, F::JumpR, 2, {}, 0, 0},
    {O::JumpLong, F::JumpLong, 5, {0xE9}, 1, 0},
    {O::JumpLongZero, F::JumpLong, 6, {0x0F, 0x84}, 2, 0},
    {O::JumpLongNonZero, F::JumpLong, 6, {0x0F, 0x85}, 2, 0},
    {O::Jump, F::Jump, 5, {}, 0, 0},
    {O::JumpZero, F::JumpCc, 6, {0x74}, 1, 0},
    {O::JumpNonZero, F::JumpCc, 6, {0x75}, 1, 0},
    {O::JumpNegative, F::JumpCc, 6, {0x78}, 1, 0},
    {O::JumpNonNegative, F::JumpCc, 6, {0x79}, 1, 0},
    {O::JumpOverflow, F::JumpCc, 6, {0x70}, 1, 0},
    {O::JumpNoOverflow, F::JumpCc, 6, {0x71}, 1, 0},
    {O::JumpCarry, F::JumpCc, 6, {0x72}, 1, 0},
    {O::JumpNoCarry, F::JumpCc, 6, {0x73}, 1, 0},
    {O::JumpLess, F::JumpCc, 6, {0x7C}, 1, 0},
    {O::JumpGreaterOrEqual, F::JumpCc, 6, {0x7D}, 1, 0},
    {O::JumpGreater, F::JumpCc, 6, {0x7F}, 1, 0},
    {O::JumpLessOrEqual, F::JumpCc, 6, {0x7E}, 1, 0},
    {O::JumpBelow, F::JumpCc, 6, {0x72}, 1, 0},
    {O::JumpAboveOrEqual, F::JumpCc, 6, {0x73}, 1, 0},
    {O::JumpAbove, F::JumpCc, 6, {0x77}, 1, 0},
    {O::JumpBelowOrEqual, F::JumpCc, 6, {0x76}, 1, 0},
    {O::JumpFPEqual, F::JumpCc, 6, {0x74}, 1, 0},
    {O::JumpFPNotEqual, F::JumpCc, 6, {0x75}, 1, 0},
    {O::JumpFPLess, F::JumpCc, 6, {0x72}, 1, 0},
    {O::JumpFPLessOrEqual, F::JumpCc, 6, {0x76}, 1, 0},
    {O::JumpFPGreater, F::JumpCc, 6, {0x77}, 1, 0},
    {O::JumpFPGreaterOrEqual, F::JumpCc, 6, {0x73}, 1, 0},
    {O::JumpFPOrdered, F::JumpCc, 6, {0x7B}, 1, 0},
    {O::JumpFPUnordered, F::JumpCc, 6, {0x7A}, 1, 0},
    {O::MoveRR, F::MoveRR, 2, {0x89}, 1, 0},
    {O::MoveAwR, F::MoveAwR, 6, {}, 0, 0},
    {O::MoveRAw, F::MoveRAw, 6, {}, 0, 0},
    {O::MoveMwrR, F::LoadMwr, 0, {0x8B}, 1, 0, RegisterKind::Integer, true},
    {O::MoveRMwr, F::StoreMwr, 0, {0x89}, 1, 0, RegisterKind::Integer, true},
    {O::MoveXwrRR, F::IndexedLoad, 4, {0x8B}, 1, 4},
    {O::MoveRXwrR, F::IndexedStore, 4, {0x89}, 1, 4},
    {O::MoveM16rR, F::LoadMwr, 0, {0x0F, 0xB7}, 2, 0},
    {O::MoveMbrR, F::LoadMwr, 0, {0x8A}, 1, 0, byteReg},
    {O::MoveRMbr, F::StoreMwr, 0, {0x88}, 1, 0, byteReg},
    {O::MoveXbrRR, F::IndexedLoad, 5, {0x0F, 0xB6}, 2, 1},
    {O::MoveRXbrR, F::IndexedStore, 4, {0x88}, 1, 1, byteReg},
    {O::MoveCqR, F::MoveCqR, 5, {}, 0, 0},
    {O::MoveCwR, F::MoveCwR, 5, {}, 0, 0},
    {O::MoveM64rRd, F::LoadMwr, 0, {0xF2, 0x0F, 0x10}, 3, 0, doubleReg},
    {O::MoveRdM64r, F::StoreMwr, 0, {0xF2, 0x0F, 0x11}, 3, 0, doubleReg},
    {O::PopR, F::PopR, 1, {}, 0, 0},
    {O::PushR, F::PushR, 1, {}, 0, 0},
    {O::PushCw, F::PushCw, 5, {}, 0, 0},
    {O::PrefetchAw, F::PrefetchAw, 7, {}, 0, 0},
    {O::LoadEffectiveAddressMwrR, F::LoadMwr, 0, {0x8D}, 1, 0},
    {O::NegateR, F::UnaryR, 2, {}, 0, 3},
    {O::ArithmeticShiftRightCqR, F::ShiftCqR, 3, {}, 0, 7},
    {O::ArithmeticShiftRightRR, F::ShiftRR, 6, {}, 0, 7},
    {O::LogicalShiftRightCqR, F::ShiftCqR, 3, {}, 0, 5},
    {O::LogicalShiftLeftCqR, F::ShiftCqR, 3, {}, 0, 4},
    {O::LogicalShiftLeftRR, F::ShiftRR, 6, {}, 0, 4},
    {O::CmpRR, F::CmpRR, 2, {0x39}, 1, 0},
    {O::AddRR, F::RegisterRR, 2, {0x03}, 1, 0},
    {O::SubRR, F::RegisterRR, 2, {0x2B}, 1, 0},
    {O::AndRR, F::RegisterRR, 2, {0x23}, 1, 0},
    {O::OrRR, F::RegisterRR, 2, {0x0B}, 1, 0},
    {O::XorRR, F::RegisterRR, 2, {0x33}, 1, 0},
    {O::CmpCqR, F::ArithmeticCqR, 6, {0x3D}, 1, 7},
    {O::AddCqR, F::ArithmeticCqR, 6, {0x05}, 1, 0},
    {O::SubCqR, F::ArithmeticCqR, 6, {0x2D}, 1, 5},
    {O::AndCqR, F::ArithmeticCqR, 6, {0x25}, 1, 4},
    {O::OrCqR, F::ArithmeticCqR, 6, {0x0D}, 1, 1},
    {O::CmpCwR, F::ArithmeticCwR, 6, {0x3D}, 1, 7},
    {O::AddCwR, F::ArithmeticCwR, 6, {0x05}, 1, 0},
    {O::SubCwR, F::ArithmeticCwR, 6, {0x2D}, 1, 5},
    {O::AndCwR, F::ArithmeticCwR, 6, {0x25}, 1, 4},
    {O::OrCwR, F::ArithmeticCwR, 6, {0x0D}, 1, 1},
    {O::XorCwR, F::ArithmeticCwR, 6, {0x35}, 1, 6},
    {O::CmpRdRd, F::CmpRdRd, 4, {0x66, 0x0F, 0x2E}, 3, 0, doubleReg},
    {O::AddRdRd, F::DoubleRR, 4, {0xF2, 0x0F, 0x58}, 3, 0, doubleReg},
    {O::SubRdRd, F::DoubleRR, 4, {0xF2, 0x0F, 0x5C}, 3, 0, doubleReg},
    {O::MulRdRd, F::DoubleRR, 4, {0xF2, 0x0F, 0x59}, 3, 0, doubleReg},
    {O::DivRdRd, F::DoubleRR, 4, {0xF2, 0x0F, 0x5E}, 3, 0, doubleReg},
    {O::SqrtRd, F::SqrtRd, 4, {0xF2, 0x0F, 0x51}, 3, 0, doubleReg},
    {O::ConvertRRd, F::ConvertRRd, 4, {0xF2, 0x0F, 0x2A}, 3, 0},
    {O::CDQ, F::Fixed, 1, {0x99}, 1, 0},
    {O::IDIVR, F::UnaryR, 2, {}, 0, 7},
    {O::IMULRR, F::IMULRR, 3, {}, 0, 0},
    {O::CPUID, F::Fixed, 2, {0x0F, 0xA2}, 2, 0},
    {O::LFENCE, F::Fixed, 3, {0x0F, 0xAE, 0xE8}, 3, 0},
    {O::MFENCE, F::Fixed, 3, {0x0F, 0xAE, 0xF0}, 3, 0},
    {O::SFENCE, F::Fixed, 3, {0x0F, 0xAE, 0xF8}, 3, 0},
    {O::LOCK, F::Fixed, 1, {0xF0}, 1, 0},
    {O::CmpXchgAwR, F::AbsoluteR, 7, {0x0F, 0xB1}, 2, 0},
    {O::CmpXchgMwrR, F::LoadMwr, 8, {0x0F, 0xB1}, 2, 0},
    {O::XchgAwR, F::AbsoluteR, 6, {0x87}, 1, 0},
    {O::XchgMwrR, F::LoadMwr, 7, {0x87}, 1, 0},
    {O::XchgRR, F::XchgRR, 2, {}, 0, 0},
};

constexpr std::array<OpcodeRow, lastOpcode + 1> makeOpcodeTable() {
  std::array<OpcodeRow, lastOpcode + 1> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = {static_cast<Opcode>(i), Family::None, 0, {}, 0, 0};
  for (const OpcodeRow& row : rows) table[static_cast<std::uint8_t>(row.opcode)] = row;
  return table;
}
constexpr std::array<OpcodeRow, lastOpcode + 1> opcodeTable = makeOpcodeTable();

[[noreturn]] void caseNotFound() { error("Case not found and no otherwise clause"); }

const OpcodeRow& rowFor(Opcode opcode) {
  const auto index = static_cast<std::uint8_t>(opcode);
  if (index > lastOpcode || opcodeTable[index].family == Family::None) caseNotFound();
  return opcodeTable[index];
}

std::uint8_t* bytesAt(Address address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

constexpr bool fitsInByte(std::int32_t value) { return value >= -128 && value <= 127; }

std::int32_t concreteDoubleRegister(std::int32_t operand) {
  if (operand >= 0 && operand <= 7) return operand;
  if (operand <= reg::DPFPReg0 && operand >= reg::dpfpReg(7)) return reg::DPFPReg0 - operand;
  error("invalid register");
}

std::int32_t registerOfKind(std::int32_t operand, RegisterKind kind) {
  if (kind == RegisterKind::Double) return concreteDoubleRegister(operand);
  const std::int32_t concrete = concreteRegister(operand);
  if (kind == RegisterKind::Byte && concrete > reg::EBX) error("invalid register");
  return concrete;
}

// Appends bytes to one instruction's buffer.
class Emitter {
 public:
  explicit Emitter(AbstractInstruction* instruction) : instruction_{instruction} {}
  ~Emitter() { instruction_->machineCodeSize = size_; }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void byte(std::uint32_t value) {
    assert(size_ < sizeof instruction_->machineCode);
    instruction_->machineCode[size_++] = static_cast<std::uint8_t>(value);
  }
  void bytes(const OpcodeRow& row) {
    for (std::uint8_t i = 0; i < row.byteCount; ++i) byte(row.bytes[i]);
  }
  void word16(std::uint32_t value) {
    byte(value);
    byte(value >> 8);
  }
  void word32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) byte(value >> shift);
  }
  void modRM(std::uint32_t mod, std::int32_t field, std::int32_t rm) {
    byte(mod << 6 | static_cast<std::uint32_t>(field) << 3 | static_cast<std::uint32_t>(rm));
  }
  // [base + offset]. ESP as a base needs a SIB byte; EBP has no form without a displacement.
  void baseOffset(std::int32_t field, std::int32_t offset, std::int32_t base, bool allowsMod00) {
    const std::uint32_t mod = allowsMod00 && offset == 0 && base != reg::EBP ? 0 : fitsInByte(offset) ? 1 : 2;
    modRM(mod, field, base);
    if (base == reg::ESP) byte(0x24);
    if (mod == 1) byte(static_cast<std::uint32_t>(offset));
    if (mod == 2) word32(static_cast<std::uint32_t>(offset));
  }
  // [base + index * scale]. EBP as a base needs a displacement of 0.
  void baseIndex(std::int32_t field, std::int32_t index, std::int32_t base, std::uint8_t scale) {
    if (index == reg::ESP) error("invalid register");
    const std::uint32_t scaleBits = scale == 4 ? 2 : 0;
    modRM(base == reg::EBP ? 1 : 0, field, 4);
    byte(scaleBits << 6 | static_cast<std::uint32_t>(index) << 3 | static_cast<std::uint32_t>(base));
    if (base == reg::EBP) byte(0);
  }
  void absolute(std::int32_t field, std::int32_t address) {
    modRM(0, field, 5);
    word32(static_cast<std::uint32_t>(address));
  }

 private:
  AbstractInstruction* instruction_;
  std::uint8_t size_ = 0;
};

Address jumpTargetAddress(const AbstractInstruction* jump) {
  return jump->target != nullptr ? jump->target->address : static_cast<Address>(jump->operand0);
}

void concretizeJump(AbstractInstruction* jump, const OpcodeRow& row) {
  const std::uint8_t size = jump->machineCodeSize;
  const auto displacement = static_cast<std::int32_t>(jumpTargetAddress(jump) - (jump->address + size));
  Emitter out{jump};
  if (size == 2) {
    if (!fitsInByte(displacement)) error("short jump out of range");
    out.byte(row.family == Family::Jump ? 0xEB : row.bytes[0]);
    out.byte(static_cast<std::uint32_t>(displacement));
    return;
  }
  switch (row.family) {
    case Family::Jump: out.byte(0xE9); break;
    case Family::JumpCc:
      out.byte(0x0F);
      out.byte(row.bytes[0] + 0x10u);
      break;
    default: out.bytes(row);
  }
  out.word32(static_cast<std::uint32_t>(displacement));
}

void concretizeLabel(AbstractInstruction* label) {
  for (AbstractInstruction* each = label->dependent; each != nullptr; each = each->dependent) {
    if (each->opcode != Opcode::FillFromWord && each->opcode != Opcode::MoveCwR &&
        each->opcode != Opcode::PushCw) {
      caseNotFound();
    }
    each->operand0 = static_cast<std::int32_t>(label->address) + label->operand1;
  }
  label->machineCodeSize = 0;
}

void concretizeShiftRR(Emitter& out, const OpcodeRow& row, std::int32_t count, std::int32_t value) {
  // The count must be in CL: swap it there and shift whichever register then holds the value.
  auto exchangeWithECX = [&out](std::int32_t other) {
    if (other == reg::EAX) {
      out.byte(0x91);
    } else {
      out.byte(0x87);
      out.modRM(3, reg::ECX, other);
    }
  };
  std::int32_t shifted = value;
  if (count != reg::ECX) {
    exchangeWithECX(count);
    shifted = value == reg::ECX ? count : value == count ? reg::ECX : value;
  }
  out.byte(0xD3);
  out.modRM(3, row.field, shifted);
  if (count != reg::ECX) exchangeWithECX(count);
}

std::uint8_t maximumSize(const AbstractInstruction* instruction) {
  const OpcodeRow& row = rowFor(instruction->opcode);
  switch (row.family) {
    case Family::Alignment: return static_cast<std::uint8_t>(instruction->operand0 - 1);
    case Family::PrefetchAw: return (processorFeatureFlags & 0x2000000) != 0 ? 7 : 0;
    case Family::LoadMwr:
    case Family::StoreMwr: {
      if (row.maxSize != 0) return row.maxSize;
      const bool load = row.family == Family::LoadMwr;
      const std::int32_t offset = load ? instruction->operand0 : instruction->operand1;
      const std::int32_t base = concreteRegister(load ? instruction->operand1 : instruction->operand2);
      return static_cast<std::uint8_t>(row.byteCount + 1 + (fitsInByte(offset) ? 1 : 4) +
                                       (base == reg::ESP ? 1 : 0));
    }
    default: return row.maxSize;
  }
}

AbstractInstruction* resolveJumpTarget(AbstractInstruction* jump) {
  if (jump->fixup != nullptr) {
    jump->target = jump->fixup->targetInstruction;
    jump->fixup = nullptr;
  }
  return jump->target;
}

bool isLabelReference(Opcode opcode) {
  return opcode == Opcode::FillFromWord || opcode == Opcode::MoveCwR || opcode == Opcode::PushCw;
}

}  // namespace

std::int32_t concreteRegister(std::int32_t operand) {
  static constexpr std::int32_t concreteForAbstract[] = {reg::EBP, reg::ESP, reg::EDX, reg::EAX,
                                                         reg::ECX, reg::EBX, reg::ESI, reg::EDI};
  if (operand >= 0 && operand <= 7) return operand;
  if (operand < 0 && operand >= reg::Arg1Reg) return concreteForAbstract[-operand - 1];
  error("invalid register");
}

std::int32_t abstractRegisterForConcreteRegister(std::int32_t concrete) {
  for (std::int32_t abstract = reg::FramePtrReg; abstract >= reg::Arg1Reg; --abstract) {
    if (concreteRegister(abstract) == concrete) return abstract;
  }
  error("could not find abstract register");
}

void computeMaximumSizes() {
  Address total = 0;
  for (std::int32_t i = 0; i < opcodeIndex; ++i) {
    AbstractInstruction* instruction = &abstractOpcodes[i];
    instruction->address = total;
    if (isJump(instruction->opcode)) {
      for (AbstractInstruction* each = instruction; each != nullptr; each = each->dependent)
        resolveJumpTarget(each);
    }
    instruction->maxSize = maximumSize(instruction);
    total += instruction->maxSize;
  }
}

std::uint32_t generateInstructionsAt(Address start) {
  Address a = start;
  AbstractInstruction* const first = abstractOpcodes;
  AbstractInstruction* const end = abstractOpcodes + opcodeIndex;
  for (AbstractInstruction* instruction = first; instruction != end; ++instruction) {
    if (a == breakPC && breakPC != 0) warning("halt: breakPC reached in generateInstructionsAt:");
    const Address estimated = instruction->address;
    instruction->address = a;
    if (isJump(instruction->opcode)) {
      AbstractInstruction* target = resolveJumpTarget(instruction);
      std::int32_t estimate;
      if (target == nullptr) {
        estimate = static_cast<std::int32_t>(static_cast<Address>(instruction->operand0) - a - 2);
      } else if (target > instruction && target < end) {
        estimate = static_cast<std::int32_t>(target->address - (estimated + 2));
      } else {
        estimate = static_cast<std::int32_t>(target->address - (a + 2));
      }
      const Family family = rowFor(instruction->opcode).family;
      instruction->machineCodeSize = family == Family::JumpLong ? rowFor(instruction->opcode).maxSize
                                     : fitsInByte(estimate)     ? 2
                                     : family == Family::Jump   ? 5
                                                                : 6;
    } else if (instruction->opcode == Opcode::AlignmentNops) {
      const auto alignment = static_cast<Address>(instruction->operand0);
      instruction->machineCodeSize = static_cast<std::uint8_t>((alignment - a % alignment) % alignment);
    } else if (instruction->opcode == Opcode::Label) {
      concretizeLabel(instruction);
    } else if (isLabelReference(instruction->opcode)) {
      instruction->machineCodeSize = rowFor(instruction->opcode).maxSize;
    } else {
      dispatchConcretize(instruction);
    }
    a += instruction->machineCodeSize;
  }
  for (AbstractInstruction* instruction = first; instruction != end; ++instruction) {
    if (isJump(instruction->opcode) || instruction->opcode == Opcode::AlignmentNops ||
        isLabelReference(instruction->opcode)) {
      dispatchConcretize(instruction);
    }
  }
  return a - start;
}

Address outputInstructionsAt(Address address) {
  for (std::int32_t i = 0; i < opcodeIndex; ++i) {
    const AbstractInstruction& instruction = abstractOpcodes[i];
    std::memcpy(bytesAt(address), instruction.machineCode, instruction.machineCodeSize);
    address += instruction.machineCodeSize;
  }
  return address;
}

void dispatchConcretize(AbstractInstruction* instruction) {
  const OpcodeRow& row = rowFor(instruction->opcode);
  const std::int32_t op0 = instruction->operand0, op1 = instruction->operand1, op2 = instruction->operand2;
  if (row.family == Family::Jump || row.family == Family::JumpCc || row.family == Family::JumpLong) {
    concretizeJump(instruction, row);
    return;
  }
  if (row.family == Family::Label) {
    concretizeLabel(instruction);
    return;
  }
  Emitter out{instruction};
  switch (row.family) {
    case Family::Alignment: {
      const auto alignment = static_cast<Address>(op0);
      for (Address n = (alignment - instruction->address % alignment) % alignment; n > 0; --n) out.byte(0x90);
      break;
    }
    case Family::Fill16: out.word16(static_cast<std::uint32_t>(op0)); break;
    case Family::Fill32: out.word32(static_cast<std::uint32_t>(op0)); break;
    case Family::FillFromWord: out.word32(static_cast<std::uint32_t>(op0 + op1)); break;
    case Family::Fixed: out.bytes(row); break;
    case Family::Call:
      out.byte(0xE8);
      out.word32(static_cast<Address>(op0) - (instruction->address + 5));
      break;
    case Family::RetN:
      if (op0 == 0) {
        out.byte(0xC3);
      } else {
        out.byte(0xC2);
        out.word16(static_cast<std::uint32_t>(op0));
      }
      break;
    case Family::JumpR:
      out.byte(0xFF);
      out.modRM(3, 4, concreteRegister(op0));
      break;
    case Family::MoveRR:
    case Family::CmpRR:
      out.bytes(row);
      out.modRM(3, concreteRegister(op0), concreteRegister(op1));
      break;
    case Family::RegisterRR:
      out.bytes(row);
      out.modRM(3, concreteRegister(op1), concreteRegister(op0));
      break;
    case Family::MoveAwR:
    case Family::MoveRAw: {
      const bool load = row.family == Family::MoveAwR;
      const std::int32_t r = concreteRegister(load ? op1 : op0);
      const std::int32_t address = load ? op0 : op1;
      if (r == reg::EAX) {
        out.byte(load ? 0xA1 : 0xA3);
        out.word32(static_cast<std::uint32_t>(address));
      } else {
        out.byte(load ? 0x8B : 0x89);
        out.absolute(r, address);
      }
      break;
    }
    case Family::LoadMwr:
      out.bytes(row);
      out.baseOffset(registerOfKind(op2, row.kind), op0, concreteRegister(op1), row.allowsMod00);
      break;
    case Family::StoreMwr:
      out.bytes(row);
      out.baseOffset(registerOfKind(op0, row.kind), op1, concreteRegister(op2), row.allowsMod00);
      break;
    case Family::IndexedLoad:
      out.bytes(row);
      out.baseIndex(concreteRegister(op2), concreteRegister(op0), concreteRegister(op1), row.field);
      break;
    case Family::IndexedStore:
      out.bytes(row);
      out.baseIndex(registerOfKind(op0, row.kind), concreteRegister(op1), concreteRegister(op2), row.field);
      break;
    case Family::MoveCqR:
      if (op0 == 0) {
        const std::int32_t r = concreteRegister(op1);
        out.byte(0x31);
        out.modRM(3, r, r);
        break;
      }
      [[fallthrough]];
    case Family::MoveCwR:
      out.byte(0xB8 + static_cast<std::uint32_t>(concreteRegister(op1)));
      out.word32(static_cast<std::uint32_t>(op0));
      break;
    case Family::PopR: out.byte(0x58 + static_cast<std::uint32_t>(concreteRegister(op0))); break;
    case Family::PushR: out.byte(0x50 + static_cast<std::uint32_t>(concreteRegister(op0))); break;
    case Family::PushCw:
      out.byte(0x68);
      out.word32(static_cast<std::uint32_t>(op0));
      break;
    case Family::PrefetchAw:
      if ((processorFeatureFlags & 0x2000000) != 0) {
        out.byte(0x0F);
        out.byte(0x18);
        out.absolute(1, op0);
      }
      break;
    case Family::UnaryR:
      out.byte(0xF7);
      out.modRM(3, row.field, concreteRegister(op0));
      break;
    case Family::ShiftCqR: {
      std::int32_t count = op0;
      if (instruction->opcode == Opcode::ArithmeticShiftRightCqR && count >= 32) count = 31;
      out.byte(count == 1 ? 0xD1 : 0xC1);
      out.modRM(3, row.field, concreteRegister(op1));
      if (count != 1) out.byte(static_cast<std::uint32_t>(count));
      break;
    }
    case Family::ShiftRR: concretizeShiftRR(out, row, concreteRegister(op0), concreteRegister(op1)); break;
    case Family::ArithmeticCqR:
    case Family::ArithmeticCwR: {
      const std::int32_t r = concreteRegister(op1);
      if (row.family == Family::ArithmeticCqR && fitsInByte(op0)) {
        out.byte(0x83);
        out.modRM(3, row.field, r);
        out.byte(static_cast<std::uint32_t>(op0));
      } else {
        if (r == reg::EAX) {
          out.bytes(row);
        } else {
          out.byte(0x81);
          out.modRM(3, row.field, r);
        }
        out.word32(static_cast<std::uint32_t>(op0));
      }
      break;
    }
    case Family::DoubleRR:
      out.bytes(row);
      out.modRM(3, concreteDoubleRegister(op1), concreteDoubleRegister(op0));
      break;
    case Family::CmpRdRd:
      out.bytes(row);
      out.modRM(3, concreteDoubleRegister(op1), concreteDoubleRegister(op0));
      break;
    case Family::SqrtRd: {
      const std::int32_t r = concreteDoubleRegister(op0);
      out.bytes(row);
      out.modRM(3, r, r);
      break;
    }
    case Family::ConvertRRd:
      out.bytes(row);
      out.modRM(3, concreteDoubleRegister(op1), concreteRegister(op0));
      break;
    case Family::IMULRR:
      out.byte(0x0F);
      out.byte(0xAF);
      out.modRM(3, concreteRegister(op1), concreteRegister(op0));
      break;
    case Family::AbsoluteR:
      out.bytes(row);
      out.absolute(concreteRegister(op1), op0);
      break;
    case Family::XchgRR: {
      const std::int32_t a = concreteRegister(op0), b = concreteRegister(op1);
      if (a == reg::EAX || b == reg::EAX) {
        out.byte(0x90 + static_cast<std::uint32_t>(a == reg::EAX ? b : a));
      } else {
        out.byte(0x87);
        out.modRM(3, b, a);
      }
      break;
    }
    default: caseNotFound();
  }
}

std::uint32_t literalBeforeFollowingAddress(Address followingAddress) {
  std::uint32_t word;
  std::memcpy(&word, bytesAt(followingAddress - 4), 4);
  return word;
}

Address callTargetFromReturnAddress(Address returnAddress) {
  return returnAddress + literalBeforeFollowingAddress(returnAddress);
}

void relocateCallBeforeReturnPCby(Address returnAddress, std::int32_t delta) {
  const std::uint32_t word = literalBeforeFollowingAddress(returnAddress) + static_cast<std::uint32_t>(delta);
  std::memcpy(bytesAt(returnAddress - 4), &word, 4);
}

std::uint32_t rewriteCallAttarget(Address returnAddress, Address target) {
  if (target < minValidCallAddress) error("linking callsite to invalid address");
  const std::uint32_t displacement = target - returnAddress;
  std::memcpy(bytesAt(returnAddress - 4), &displacement, 4);
  return callInstructionBytes;
}

std::uint32_t rewriteInlineCacheAttagtarget(Address returnAddress, std::uint32_t tag, Address target) {
  rewriteCallAttarget(returnAddress, target);
  std::memcpy(bytesAt(returnAddress - 9), &tag, 4);
  return 10;
}

std::uint32_t instructionSizeAt(Address pc) {
  const std::uint8_t* code = bytesAt(pc);
  const std::uint8_t opcode = code[0];
  if (opcode >= 0x70 && opcode <= 0x7F) return 2;
  switch (opcode) {
    case 0x0F:
      if ((code[1] & 0xF0) == 0x80) return 6;
      caseNotFound();
    case 0x3D:
    case 0xE9: return 5;
    case 0x83:
      if ((code[1] >> 3 & 7) == 7) return 3;
      caseNotFound();
    case 0x8B: {
      const std::uint8_t mod = code[1] >> 6, rm = code[1] & 7;
      if (mod == 3) return 2;
      if (rm == 4) {
        warning("halt: fall through in sizeHasModrm:at:");
        return 0;
      }
      if (mod == 1) return 3;
      if (mod == 2) return 6;
      return rm == 5 ? 6 : 2;
    }
    case 0x89:
    case 0xEB: return 2;
    case 0x90: return 1;
    default: caseNotFound();
  }
}

bool setsConditionCodesFor(const AbstractInstruction* instruction) {
  switch (instruction->opcode) {
    case Opcode::ArithmeticShiftRightCqR:
    case Opcode::LogicalShiftLeftCqR: return instruction->operand0 == 1;
    case Opcode::XorRR: return true;
    case Opcode::ArithmeticShiftRightRR:
    case Opcode::LogicalShiftLeftRR: return false;
    default: warning("halt: unhandled opcode in setsConditionCodesFor:"); return false;
  }
}

}  // namespace jexlet
