#include "vm/jit/sim_stack.h"

#include <algorithm>

#include "vm/host.h"
#include "vm/jit/compiler.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/runtime_routines.h"

namespace jexlet {

SimStackEntry simSelf;

namespace {

using namespace reg;

SimStackEntry* entryAt(std::int32_t index) { return &simStack[std::clamp(index, 0, simStackSlots)]; }

SimStackEntry* pushEntry() {
  if (simStackPtr + 1 >= simStackSlots) {
    compilationOverflowed = true;
    return entryAt(simStackSlots);
  }
  ++simStackPtr;
  if (simStackPtr < simSpillBase) simSpillBase = std::max(simStackPtr, 0);
  SimStackEntry* entry = entryAt(simStackPtr);
  *entry = SimStackEntry{};
  entry->bcptr = bytecodePC;
  return entry;
}

// The last instruction emitted gets the entry's pending use annotation.
void placeUseAnnotation(SimStackEntry* entry, AbstractInstruction* instruction) {
  if (!entry->annotateUse) return;
  annotate(instruction, AnnotationType::BytecodePC);
  entry->annotateUse = false;
}

AbstractInstruction* lastInstruction() { return &abstractOpcodes[opcodeIndex - 1]; }

}  // namespace

std::uint32_t SimStackEntry::registerMask() const {
  if (spilled) return 0;
  if (kind == StackEntryKind::Register || kind == StackEntryKind::BaseOffset)
    return registerMaskFor(registerr);
  return 0;
}

SimStackEntry* ssTop() { return entryAt(simStackPtr); }
SimStackEntry* ssValue(std::int32_t n) { return entryAt(simStackPtr - n); }

void ssPushConstant(Oop constant) {
  SimStackEntry* entry = pushEntry();
  entry->kind = StackEntryKind::Constant;
  entry->constant = constant;
}

void ssPushRegister(std::int32_t r) {
  SimStackEntry* entry = pushEntry();
  entry->kind = StackEntryKind::Register;
  entry->registerr = r;
}

void ssPushBaseOffset(std::int32_t base, std::int32_t offset) {
  SimStackEntry* entry = pushEntry();
  entry->kind = StackEntryKind::BaseOffset;
  entry->registerr = base;
  entry->offset = offset;
}

void ssPushDesc(SimStackEntry copy) {
  if (copy.kind == StackEntryKind::Spill) copy.kind = StackEntryKind::BaseOffset;
  copy.spilled = false;
  copy.annotateUse = false;
  SimStackEntry* entry = pushEntry();
  copy.bcptr = bytecodePC;
  *entry = copy;
}

void ssPop(std::int32_t n) { simStackPtr -= n; }

void ssFlushTo(std::int32_t index) {
  const std::int32_t first = std::max(simSpillBase, 0);
  if (!needsFrame) {
    for (std::int32_t i = first; i <= index; ++i) {
      if (!entryAt(i)->spilled) framelessNeedsFrame = true;
    }
    return;
  }
  for (std::int32_t i = first; i <= index; ++i) {
    SimStackEntry* entry = entryAt(i);
    if (entry->spilled) continue;
    switch (entry->kind) {
      case StackEntryKind::Constant: genPushConstant(entry->constant); break;
      case StackEntryKind::BaseOffset:
        gen(Opcode::MoveMwrR, entry->offset, entry->registerr, ScratchReg);
        gen(Opcode::PushR, ScratchReg);
        break;
      case StackEntryKind::Register: gen(Opcode::PushR, entry->registerr); break;
      case StackEntryKind::Spill: break;
    }
    if (entry->kind != StackEntryKind::Constant) {
      entry->kind = StackEntryKind::Spill;
      entry->registerr = FramePtrReg;
      entry->offset = frameOffsetOfTemporary(i, methodOrBlockNumArgs);
    }
    entry->spilled = true;
    placeUseAnnotation(entry, lastInstruction());
  }
  simSpillBase = std::max(simSpillBase, index + 1);
}

void ssFlushAll() { ssFlushTo(simStackPtr); }

void ssFlushUpThroughReceiverVariable(std::int32_t slotIndex) {
  for (std::int32_t i = simStackPtr - 1; i >= std::max(simSpillBase, 0); --i) {
    const SimStackEntry* entry = entryAt(i);
    if (!entry->spilled && entry->kind == StackEntryKind::BaseOffset && entry->registerr == ReceiverReg &&
        entry->offset == 8 + 4 * slotIndex) {
      ssFlushTo(i);
      return;
    }
  }
}

void ssFlushUpThroughTemporaryVariable(std::int32_t offset) {
  for (std::int32_t i = simStackPtr - 1; i >= std::max(simSpillBase, 0); --i) {
    const SimStackEntry* entry = entryAt(i);
    if (!entry->spilled && entry->kind == StackEntryKind::BaseOffset && entry->registerr == FramePtrReg &&
        entry->offset == offset) {
      ssFlushTo(i);
      return;
    }
  }
}

std::uint32_t liveRegisters(std::int32_t upTo) {
  std::uint32_t live = 0;
  for (std::int32_t i = 0; i <= upTo && i < simStackSlots; ++i) live |= entryAt(i)->registerMask();
  return live;
}

void ssAllocateRequiredRegMaskupThrough(std::uint32_t mask, std::int32_t index) {
  std::int32_t highest = -1;
  for (std::int32_t i = 0; i <= index && i < simStackSlots; ++i) {
    if ((entryAt(i)->registerMask() & mask) != 0) highest = i;
  }
  if (!needsFrame && (mask & registerMaskFor(ReceiverReg)) != 0) framelessNeedsFrame = true;
  if (highest >= 0) ssFlushTo(highest);
}

void ssAllocateRequiredReg(std::int32_t r) {
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(r), simStackPtr);
}
void ssAllocateRequiredRegupThrough(std::int32_t r, std::int32_t index) {
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(r), index);
}
void ssAllocateCallReg(std::int32_t r) {
  ssAllocateRequiredRegMaskupThrough(callerSavedRegMask | registerMaskFor(r), simStackPtr);
}
void ssAllocateCallRegand(std::int32_t r1, std::int32_t r2) {
  ssAllocateRequiredRegMaskupThrough(callerSavedRegMask | registerMaskFor(r1) | registerMaskFor(r2),
                                     simStackPtr);
}
void ssAllocateCallRegandand() {
  ssAllocateRequiredRegMaskupThrough(callerSavedRegMask | registerMaskFor(ReceiverReg) |
                                         registerMaskFor(ClassReg) | registerMaskFor(SendInfoReg),
                                     simStackPtr);
}

std::int32_t ssAllocatePreferredReg(std::int32_t preferred) {
  std::uint32_t used = liveRegisters(simStackPtr) | registerMaskFor(FramePtrReg) |
                       registerMaskFor(StackPtrReg) | registerMaskFor(ScratchReg);
  if (!needsFrame || optStatus) used |= registerMaskFor(ReceiverReg);
  if ((used & registerMaskFor(preferred)) == 0) return preferred;
  for (const std::int32_t candidate : {Arg1Reg, Arg0Reg, SendInfoReg, ClassReg, ReceiverReg}) {
    if ((used & registerMaskFor(candidate)) == 0) return candidate;
  }
  if (!needsFrame) {
    framelessNeedsFrame = true;
    return preferred;
  }
  for (std::int32_t i = 0; i <= simStackPtr; ++i) {
    if ((entryAt(i)->registerMask() & registerMaskFor(preferred)) != 0) {
      ssFlushTo(simStackPtr);
      break;
    }
  }
  if (preferred == ReceiverReg) optStatus = false;
  return preferred;
}

void storeToReg(SimStackEntry* entry, std::int32_t r) {
  AbstractInstruction* instruction = nullptr;
  switch (entry->kind) {
    case StackEntryKind::BaseOffset:
    case StackEntryKind::Spill:
      instruction = gen(Opcode::MoveMwrR, entry->offset, entry->registerr, r);
      break;
    case StackEntryKind::Constant: instruction = genMoveConstantR(entry->constant, r); break;
    case StackEntryKind::Register:
      instruction = entry->registerr == r ? gLabel() : gen(Opcode::MoveRR, entry->registerr, r);
      break;
    default: error("Case not found and no otherwise clause");
  }
  placeUseAnnotation(entry, instruction);
}

void popToReg(SimStackEntry* entry, std::int32_t r) {
  if (!entry->spilled) {
    storeToReg(entry, r);
    return;
  }
  placeUseAnnotation(entry, gen(Opcode::PopR, r));
}

std::int32_t ssStorePoptoPreferredReg(bool pop, std::int32_t preferred) {
  SimStackEntry* top = ssTop();
  std::int32_t result = preferred;
  if (pop) {
    if (top->isRegister() && !top->spilled) {
      result = top->registerr;
      placeUseAnnotation(top, gLabel());
    } else {
      popToReg(top, preferred);
    }
    ssPop(1);
  } else if (top->isRegister() && !top->spilled) {
    result = top->registerr;
  } else {
    storeToReg(top, preferred);
  }
  return result;
}

void ensureReceiverResultRegContainsSelf() {
  if (!needsFrame) return;
  if (!optStatus) {
    ssAllocateRequiredReg(ReceiverReg);
    gen(Opcode::MoveMwrR, mframe::receiver, FramePtrReg, ReceiverReg);
  }
  optStatus = true;
}

void voidReceiverResultRegContainsSelf() {
  if (needsFrame) optStatus = false;
}

void initSimStackForFramefulMethod(std::int32_t pc) {
  optStatus = false;
  simSelf = SimStackEntry{StackEntryKind::BaseOffset, true, false, FramePtrReg, mframe::receiver, Oop{0}, pc};
  for (std::int32_t i = 0; i < methodOrBlockNumTemps && i < simStackSlots; ++i) {
    simStack[i] = SimStackEntry{StackEntryKind::BaseOffset,
                                true,
                                false,
                                FramePtrReg,
                                frameOffsetOfTemporary(i, methodOrBlockNumArgs),
                                Oop{0},
                                pc};
  }
  if (methodOrBlockNumTemps > simStackSlots) compilationOverflowed = true;
  simSpillBase = methodOrBlockNumTemps;
  simStackPtr = methodOrBlockNumTemps - 1;
}

void initSimStackForFramelessMethod(std::int32_t pc) {
  const std::int32_t n = methodOrBlockNumArgs;
  optStatus = true;
  simSelf = SimStackEntry{StackEntryKind::Register, false, false, ReceiverReg, 0, Oop{0}, pc};
  for (std::int32_t i = 0; i < n && i < simStackSlots; ++i) {
    if (n <= static_cast<std::int32_t>(numRegArgs)) {
      simStack[i] =
          SimStackEntry{StackEntryKind::Register, false, false, i == 0 ? Arg0Reg : Arg1Reg, 0, Oop{0}, pc};
    } else {
      simStack[i] = SimStackEntry{StackEntryKind::BaseOffset,      true,   false, StackPtrReg,
                                  framelessOffsetOfArgument(i, n), Oop{0}, pc};
    }
  }
  simSpillBase = n <= static_cast<std::int32_t>(numRegArgs) ? 0 : n;
  simStackPtr = n - 1;
}

// The closure is the receiver on entry; the prologue replaces it by the home receiver. Copied values
// live only in the closure, which a frameless block never reads, so only the arguments are entries.
void initSimStackForFramelessBlock(std::int32_t pc) {
  const std::int32_t n = methodOrBlockNumArgs;
  optStatus = true;
  simSelf = SimStackEntry{StackEntryKind::Register, false, false, ReceiverReg, 0, Oop{0}, pc};
  for (std::int32_t i = 0; i < n && i < simStackSlots; ++i) {
    simStack[i] = SimStackEntry{StackEntryKind::BaseOffset,      true,   false, StackPtrReg,
                                framelessOffsetOfArgument(i, n), Oop{0}, pc};
  }
  simSpillBase = n;
  simStackPtr = n - 1;
}

void genPushRegisterArgs() {
  if (regArgsHaveBeenPushed || methodOrBlockNumArgs > static_cast<std::int32_t>(numRegArgs)) return;
  genPushRegisterArgsForNumArgs(methodOrBlockNumArgs);
  regArgsHaveBeenPushed = true;
}

void genPushRegisterArgsForNumArgs(std::int32_t numArgs) {
  if (numArgs > static_cast<std::int32_t>(numRegArgs)) return;
  gen(Opcode::MoveMwrR, 0, StackPtrReg, ScratchReg);
  gen(Opcode::MoveRMwr, ReceiverReg, 0, StackPtrReg);
  if (numArgs >= 1) gen(Opcode::PushR, Arg0Reg);
  if (numArgs == 2) gen(Opcode::PushR, Arg1Reg);
  gen(Opcode::PushR, ScratchReg);
}

void genPushRegisterArgsForAbortMissNumArgs(std::int32_t numArgs) {
  switch (numArgs) {
    case 0:
      gen(Opcode::MoveMwrR, 0, StackPtrReg, ScratchReg);
      gen(Opcode::PushR, ScratchReg);
      gen(Opcode::MoveMwrR, 8, StackPtrReg, ScratchReg);
      gen(Opcode::MoveRMwr, ScratchReg, 4, StackPtrReg);
      gen(Opcode::MoveRMwr, ReceiverReg, 8, StackPtrReg);
      break;
    case 1:
      gen(Opcode::MoveMwrR, 4, StackPtrReg, ScratchReg);
      gen(Opcode::PushR, ScratchReg);
      gen(Opcode::MoveMwrR, 4, StackPtrReg, ScratchReg);
      gen(Opcode::PushR, ScratchReg);
      gen(Opcode::MoveRMwr, ReceiverReg, 12, StackPtrReg);
      gen(Opcode::MoveRMwr, Arg0Reg, 8, StackPtrReg);
      break;
    case 2:
      gen(Opcode::PushR, Arg1Reg);
      gen(Opcode::MoveMwrR, 8, StackPtrReg, ScratchReg);
      gen(Opcode::PushR, ScratchReg);
      gen(Opcode::MoveMwrR, 8, StackPtrReg, ScratchReg);
      gen(Opcode::PushR, ScratchReg);
      gen(Opcode::MoveRMwr, ReceiverReg, 16, StackPtrReg);
      gen(Opcode::MoveRMwr, Arg0Reg, 12, StackPtrReg);
      break;
    default: break;
  }
}

}  // namespace jexlet
