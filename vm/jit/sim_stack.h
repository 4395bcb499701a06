// The generators keep a simulated operand stack at compile time. Pushes of constants, registers,
// temporaries and receiver variables are only recorded; code is emitted when a value is needed in
// a register, or when the stack must be made real: before a send, at a jump target, or when a
// register is wanted for something else. Entries below simSpillBase are real on the machine stack.
//
// Code without a frame addresses its arguments from the stack pointer and keeps its receiver and
// register arguments live for its whole length, so it may neither push (spill) nor give away a
// register that holds a value. When it would have to, the method is compiled again with a frame.
#pragma once

#include <cstdint>

#include "vm/jit/abstract_instruction.h"
#include "vm/memory/oop.h"

namespace jexlet {

enum class StackEntryKind : std::uint8_t { BaseOffset = 1, Constant = 2, Register = 3, Spill = 4 };

struct SimStackEntry {
  StackEntryKind kind;
  bool spilled;      // the value already occupies its slot on the real stack
  bool annotateUse;  // the first instruction that uses the value carries a bytecode annotation
  std::int32_t registerr;
  std::int32_t offset;
  Oop constant;
  std::int32_t bcptr;

  bool isRegister() const { return kind == StackEntryKind::Register; }
  bool isConstant() const { return kind == StackEntryKind::Constant; }
  bool isSmallIntegerConstant() const { return isConstant() && isIntegerObject(constant); }
  // The register the entry's value occupies or is read through, if any.
  std::uint32_t registerMask() const;
};

inline constexpr std::int32_t simStackSlots = 80;
inline SimStackEntry simStack[simStackSlots + 1];
inline std::int32_t simStackPtr;
inline std::int32_t simSpillBase;
extern SimStackEntry simSelf;
// Whether ReceiverReg is known to hold the receiver.
inline bool optStatus;
// Set when frameless code would have to spill or give away a live register; the compilation is
// then made again with a frame.
inline bool framelessNeedsFrame;

SimStackEntry* ssTop();
SimStackEntry* ssValue(std::int32_t n);  // n below the top

void ssPushConstant(Oop constant);
void ssPushRegister(std::int32_t reg);
void ssPushBaseOffset(std::int32_t base, std::int32_t offset);
void ssPushDesc(SimStackEntry entry);
void ssPop(std::int32_t n);
void ssFlushTo(std::int32_t index);
void ssFlushAll();
void ssFlushUpThroughReceiverVariable(std::int32_t slotIndex);
void ssFlushUpThroughTemporaryVariable(std::int32_t offset);
// Frees the registers of mask among entries up to index by making those entries real. Frameless
// code cannot, so there a register that holds a value asks for the method to get a frame.
void ssAllocateRequiredRegMaskupThrough(std::uint32_t mask, std::int32_t index);
void ssAllocateRequiredReg(std::int32_t reg);
void ssAllocateRequiredRegupThrough(std::int32_t reg, std::int32_t index);
void ssAllocateCallReg(std::int32_t reg);
void ssAllocateCallRegand(std::int32_t reg1, std::int32_t reg2);
void ssAllocateCallRegandand();
std::int32_t ssAllocatePreferredReg(std::int32_t preferred);
std::uint32_t liveRegisters(std::int32_t upTo);

void storeToReg(SimStackEntry* entry, std::int32_t reg);
void popToReg(SimStackEntry* entry, std::int32_t reg);
std::int32_t ssStorePoptoPreferredReg(bool pop, std::int32_t preferred);

void ensureReceiverResultRegContainsSelf();
void voidReceiverResultRegContainsSelf();
void initSimStackForFramefulMethod(std::int32_t pc);
void initSimStackForFramelessMethod(std::int32_t pc);
void initSimStackForFramelessBlock(std::int32_t pc);
void genPushRegisterArgs();
void genPushRegisterArgsForNumArgs(std::int32_t numArgs);
void genPushRegisterArgsForAbortMissNumArgs(std::int32_t numArgs);

}  // namespace jexlet
