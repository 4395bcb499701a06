// Pushes, stores, jumps, returns, the inlined special selectors, arrays and closures.
#include "vm/jit/bytecode_generators.h"

#include "vm/host.h"
#include "vm/interpreter/bytecode_set.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method.h"
#include "vm/jit/bytecode_table.h"
#include "vm/jit/compiler.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/class_table.h"
#include "vm/memory/object_format.h"
#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {
namespace {

using namespace reg;

// Turns bytecodes into machine instructions while putting off the pushes: a value first goes on a
// simulated stack as a constant, a register or a memory location, and is loaded or spilled when a
// later generator needs it. The generators share the current bytecode (byte0 to byte3,
// bytecodePC), that stack and optStatus, which has to be cleared once ReceiverReg stops holding
// self. Registers are freed or flushed before code that would overwrite them, and branches to
// other bytecodes go through fixup records. Some generators look ahead, branch straight from a
// comparison, and list bytecodes they have already covered in skippedBytecodes.
std::int32_t addressWord(const void* pointer) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
// The tagged bits of the oop, not its untagged value: the SmallInteger 3 gives 7.
std::int32_t word(Oop oop) { return static_cast<std::int32_t>(bits(oop)); }
// Shifts as unsigned, so a negative value is well defined: 3 becomes 7 and -1 becomes 0xFFFFFFFF.
// The value has to fit in 31 bits, as the top bit is shifted out.
Oop smallInteger(std::int32_t value) { return Oop{static_cast<std::uint32_t>(value) << 1 | 1u}; }

// The jump refers to the record's fixup instead of an instruction, so it can be generated before
// the code of the target bytecode exists.
AbstractInstruction* jumpToFixup(Opcode opcode, BytecodeFixupRecord* record) {
  AbstractInstruction* jump = genJump(opcode);
  jump->fixup = &record->fixup;
  return jump;
}

// The span counts from the end of the jump bytecode, so a two-byte jump at pc 20 with span 6 lands
// on 28. A negative span gives a backward jump.
std::int32_t branchTarget(const BytecodeDescriptor* descriptor, std::int32_t pc) {
  return pc + descriptor->numBytes + spanOf(descriptor, pc, 0, methodObj);
}

// The register a stored value goes through: its own when it already sits in one other than
// ReceiverReg, else ClassReg.
std::int32_t valueRegisterFor(const SimStackEntry* value) {
  // A spilled value has to be read back from the machine stack, so its register does not count.
  // ReceiverReg is ruled out because the stores need it for the object that is written to.
  return value->isRegister() && !value->spilled && value->registerr != ReceiverReg ? value->registerr
                                                                                   : ClassReg;
}

// Frees what a checked store needs below the value on top. The store check's call may change
// ClassReg and ScratchReg and answers the receiver in ReceiverReg. Frameless code may not give a
// live register away, but it uses the value's own register as it is: the store leaves it alone.
void freeRegistersForStoreOf(std::int32_t valueReg) {
  if (needsFrame) {
    // Stopping at simStackPtr - 1 leaves the value on top out of the spill; the caller moves it
    // itself.
    ssAllocateRequiredRegMaskupThrough(registerMaskFor(valueReg) | callerSavedRegMask, simStackPtr - 1);
  } else if ((liveRegisters(simStackPtr - 1) & callerSavedRegMask & ~registerMaskFor(ReceiverReg)) != 0) {
    // Nothing is spilled here; the flag records that this code cannot do without a frame.
    framelessNeedsFrame = true;
  }
}

// Brings the value on top into valueReg; a value that stays on the simulated stack is then
// described by that register.
void bringValueInto(std::int32_t valueReg, bool pop) {
  // Callers free valueReg first, since whatever it held is overwritten here.
  SimStackEntry* top = ssTop();
  if (pop) {
    popToReg(top, valueReg);
    ssPop(1);
    return;
  }
  storeToReg(top, valueReg);
  // A spilled entry keeps its description, because its word is still on the machine stack and a
  // later pop has to remove it.
  if (!top->spilled) {
    top->kind = StackEntryKind::Register;
    top->registerr = valueReg;
  }
}

std::int32_t genStorePopReceiverVariable(bool pop, std::int32_t slot) {
  // A push of this variable may still be a mere description of its memory slot. Such entries are
  // loaded before the store, or they would later read the new value instead of the one that was
  // pushed.
  ssFlushUpThroughReceiverVariable(slot);
  SimStackEntry* top = ssTop();
  // A constant that needs no object reference annotation is written with a plain move, so this
  // path calls no store check and needs neither ClassReg nor the registers a call may change.
  if (top->isConstant() && !shouldAnnotateObjectReference(top->constant)) {
    ensureReceiverResultRegContainsSelf();
    bringValueInto(ScratchReg, pop);
    // bringValueInto has just described the entry as living in ScratchReg, which following code
    // reuses freely. The entry goes back to being the constant, whose field is still intact.
    if (!pop && !ssTop()->spilled)
      *ssTop() = SimStackEntry{StackEntryKind::Constant, false, false, 0, 0, top->constant, bytecodePC};
    // The trace routine finds the object in ReceiverReg and the value in ScratchReg, here and on
    // the checked path below.
    if (traceStores > 0) CallRT(ceTraceStoreTrampoline);
    // Instance variables follow an 8-byte header, four bytes each, so slot 2 is at offset 16.
    gen(Opcode::MoveRMwr, ScratchReg, 8 + 4 * slot, ReceiverReg);
    return 0;
  }
  const std::int32_t valueReg = valueRegisterFor(top);
  freeRegistersForStoreOf(valueReg);
  bringValueInto(valueReg, pop);
  // Self is loaded after the value has moved, because the value may itself have been in
  // ReceiverReg.
  ensureReceiverResultRegContainsSelf();
  if (traceStores > 0) {
    if (valueReg != ScratchReg) gen(Opcode::MoveRR, valueReg, ScratchReg);
    CallRT(ceTraceStoreTrampoline);
  }
  // ScratchReg is handed over as a work register, so nothing may be kept there across the store.
  genStoreSourceRegslotIndexdestRegscratchReg(valueReg, slot, ReceiverReg, ScratchReg);
  return 0;
}

std::int32_t genStorePopTemporaryVariable(bool pop, std::int32_t index) {
  const std::int32_t offset = frameOffsetOfTemporary(index, methodOrBlockNumArgs);
  // Entries that still describe this temporary's frame slot are loaded first, so that they keep
  // the value from before the store.
  ssFlushUpThroughTemporaryVariable(offset);
  const std::int32_t r = ssStorePoptoPreferredReg(pop, ScratchReg);
  // A temporary lives in the frame and not in an object, so a plain move does without the store
  // check.
  gen(Opcode::MoveRMwr, r, offset, FramePtrReg);
  return 0;
}

std::int32_t genStorePopLiteralVariable(bool pop, std::int32_t literalIndex) {
  // The literal is the object that holds the variable; the value sits in its slot 1, which
  // genPushLiteralVariable reads at offset 12.
  const Oop association = getLiteral(literalIndex);
  const std::int32_t valueReg = valueRegisterFor(ssTop());
  freeRegistersForStoreOf(valueReg);
  // ReceiverReg is about to take the association, so entries below the value that live there are
  // spilled first.
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(ReceiverReg), simStackPtr - 1);
  bringValueInto(valueReg, pop);
  // From here on ReceiverReg holds the association, so later code must load self again before
  // using it.
  voidReceiverResultRegContainsSelf();
  genMoveConstantR(association, ReceiverReg);
  // The store has to reach the current object and not a forwarder left in its place, so forwarding
  // is followed before the slot is written.
  genEnsureObjInRegNotForwardedscratchReg(ReceiverReg, ScratchReg);
  genStoreSourceRegslotIndexdestRegscratchReg(valueReg, 1, ReceiverReg, ScratchReg);
  return 0;
}

std::int32_t genStorePopRemoteTemp(bool pop, std::int32_t slot, std::int32_t vectorIndex) {
  const std::int32_t valueReg = valueRegisterFor(ssTop());
  freeRegistersForStoreOf(valueReg);
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(ReceiverReg), simStackPtr - 1);
  // The value leaves ReceiverReg, if it was there, before the vector is loaded over it.
  bringValueInto(valueReg, pop);
  voidReceiverResultRegContainsSelf();
  // The temporary holds the vector itself; the variable is the vector's element number slot.
  gen(Opcode::MoveMwrR, frameOffsetOfTemporary(vectorIndex, methodOrBlockNumArgs), FramePtrReg, ReceiverReg);
  genStoreSourceRegslotIndexdestRegscratchReg(valueReg, slot, ReceiverReg, ScratchReg);
  return 0;
}

std::int32_t genPushReceiverVariable(std::int32_t slot) {
  ensureReceiverResultRegContainsSelf();
  // No load is generated yet. The entry stays tied to memory until it is used, which is why
  // genStorePopReceiverVariable flushes entries for the same slot.
  ssPushBaseOffset(ReceiverReg, 8 + 4 * slot);
  return 0;
}

std::int32_t genPushLiteralVariable(std::int32_t literalIndex) {
  const std::int32_t r = ssAllocatePreferredReg(ClassReg);
  // The association goes to ScratchReg, and r serves as the work register of the forwarding check
  // until the value replaces its contents.
  genMoveConstantR(getLiteral(literalIndex), ScratchReg);
  genEnsureObjInRegNotForwardedscratchReg(ScratchReg, r);
  gen(Opcode::MoveMwrR, 12, ScratchReg, r);
  ssPushRegister(r);
  return 0;
}

std::int32_t genPushTemporaryVariable(std::int32_t index) {
  // The temporaries occupy the bottom of the simulated stack in index order, so the description of
  // temporary 3 is simStack[3]. It is copied, and a later store into the temporary flushes such
  // copies first.
  ssPushDesc(simStack[index]);
  return 0;
}

std::int32_t genPushLiteralConstant(std::int32_t index) {
  ssPushConstant(getLiteral(index));
  return 0;
}

// The frameful method return, the frameless one, or the non-local return of a block.
std::int32_t genUpArrowReturn() {
  // The value to return must already be in ReceiverReg on each path below.
  if (inBlock) {
    CallRT(ceNonLocalReturnTrampoline);
    // The annotation goes on the call just generated, so that its return address maps back to this
    // bytecode.
    annotateBytecode(&abstractOpcodes[opcodeIndex - 1]);
    return 0;
  }
  if (needsFrame) {
    gen(Opcode::MoveRR, FramePtrReg, StackPtrReg);
    gen(Opcode::PopR, FramePtrReg);
    // Drops the arguments and the receiver below the return address: with two arguments that is 4
    // * 2 + 4 = 12 bytes.
    gen(Opcode::RetN, 4 * methodOrBlockNumArgs + 4);
  } else {
    // Without a frame the arguments may never have left their registers. Then there is nothing on
    // the stack to drop, and popping bytes anyway would eat into the caller's values.
    const bool stacked =
        methodOrBlockNumArgs > static_cast<std::int32_t>(numRegArgs) || regArgsHaveBeenPushed;
    gen(Opcode::RetN, stacked ? 4 * methodOrBlockNumArgs + 4 : 0);
  }
  return 0;
}

std::int32_t genReturnConstant(Oop constant) {
  genMoveConstantR(constant, ReceiverReg);
  return genUpArrowReturn();
}

// The pc after the extensions that follow pc's bytecode, and the descriptor there.
const BytecodeDescriptor* followingDescriptor(std::int32_t* nextPC) {
  return nextDescriptorAfterExtensions(bytecodePC + descriptorFor(byte0)->numBytes, nextPC);
}

void genJumpTo(std::int32_t target) {
  // Spilling everything first means that each path reaching the target finds its values on the
  // machine stack, whatever registers the other paths used.
  ssFlushAll();
  jumpToFixup(Opcode::Jump, ensureFixupAt(target));
}

std::int32_t genJumpIfto(Oop boolean, std::int32_t target) {
  // All but the tested value is spilled before either branch is generated, so the jump and the
  // fall-through leave the same stack.
  ssFlushTo(simStackPtr - 1);
  SimStackEntry* top = ssTop();
  // A condition known at compile time needs no test: the jump becomes unconditional when the
  // constant matches and is left out when it does not.
  if (top->isConstant() && (top->constant == trueObject() || top->constant == falseObject())) {
    const bool taken = top->constant == boolean;
    // The Nop carries this bytecode's point in the map, as no test or call is left to carry it;
    // clearing annotateUse keeps the popped entry from asking for another.
    annotate(gen(Opcode::Nop), AnnotationType::BytecodePC);
    top->annotateUse = false;
    ssPop(1);
    if (taken) jumpToFixup(Opcode::Jump, ensureFixupAt(target));
    return 0;
  }
  popToReg(top, ScratchReg);
  ssPop(1);
  const Oop other = boolean == trueObject() ? falseObject() : trueObject();
  // Subtracting instead of comparing leaves the difference for the second test. With false at 1000
  // and true at 1016, a jump on false sees 0 for false and 16 for true; any other object gives
  // neither.
  annotateobjRef(gen(Opcode::SubCwR, word(boolean), ScratchReg), boolean);
  jumpToFixup(Opcode::JumpZero, ensureFixupAt(target));
  gen(Opcode::CmpCqR, word(other) - word(boolean), ScratchReg);
  AbstractInstruction* skip = genJump(Opcode::JumpZero);
  // ScratchReg now holds the difference and not the object, so the trampoline is chosen by the
  // boolean that was subtracted.
  CallRT(boolean == falseObject() ? ceSendMustBeBooleanAddFalseTrampoline
                                  : ceSendMustBeBooleanAddTrueTrampoline);
  // One label serves twice: it is where the other boolean falls through and where the call
  // returns, which needs the map entry.
  jmpTarget(skip, annotateBytecodeHere());
  // The must-be-boolean send leaves its result in ReceiverReg.
  optStatus = false;
  return 0;
}

// Gives the exact complement, so the equal case changes sides: not less is greater or equal.
// genSpecialSelectorComparison needs this when the branch that follows is taken on false.
Opcode inverted(Opcode opcode) {
  switch (opcode) {
    case Opcode::JumpLess: return Opcode::JumpGreaterOrEqual;
    case Opcode::JumpGreaterOrEqual: return Opcode::JumpLess;
    case Opcode::JumpGreater: return Opcode::JumpLessOrEqual;
    case Opcode::JumpLessOrEqual: return Opcode::JumpGreater;
    case Opcode::JumpZero: return Opcode::JumpNonZero;
    case Opcode::JumpNonZero: return Opcode::JumpZero;
    default: error("no inverse for jump");
  }
}

// Loads the receiver (one below the top) and the argument (the top) into two registers, in an
// order that overwrites neither before it is read, and drops both.
void popTwoInto(std::int32_t receiverReg, std::int32_t argReg) {
  SimStackEntry* arg = ssValue(0);
  SimStackEntry* rcvr = ssValue(1);
  // With the argument on the machine stack the receiver lies right below it, so they have to be
  // popped in this order.
  if (arg->spilled) {
    popToReg(arg, argReg);
    popToReg(rcvr, receiverReg);
  } else if (rcvr->spilled) {
    // The argument is moved first, since popping the receiver could overwrite the register the
    // argument is in.
    storeToReg(arg, argReg);
    popToReg(rcvr, receiverReg);
  } else if (arg->isRegister() && rcvr->isRegister() && arg->registerr == receiverReg &&
             rcvr->registerr == argReg) {
    // Each value sits in the other's destination, so either order of moves would lose one of them.
    gen(Opcode::XchgRR, argReg, receiverReg);
  } else if ((rcvr->registerMask() & registerMaskFor(argReg)) != 0) {
    // The receiver still reads argReg, so it has to be fetched before the argument is loaded
    // there.
    storeToReg(rcvr, receiverReg);
    storeToReg(arg, argReg);
  } else {
    // Here the argument may be in receiverReg, so it moves out before the receiver is written.
    storeToReg(arg, argReg);
    storeToReg(rcvr, receiverReg);
  }
  ssPop(2);
}

}  // namespace

// The short forms carry their operand in the low bits of the opcode byte: a mask of 15 reaches
// index 15, one of 31 reaches 31, and one of 7 stops at 7.
std::int32_t genPushReceiverVariableBytecode() { return genPushReceiverVariable(byte0 & 15); }
std::int32_t genPushTemporaryVariableBytecode() { return genPushTemporaryVariable(byte0 & 15); }
std::int32_t genPushLiteralConstantBytecode() { return genPushLiteralConstant(byte0 & 31); }
std::int32_t genPushLiteralVariableBytecode() { return genPushLiteralVariable(byte0 & 31); }
std::int32_t genStoreAndPopReceiverVariableBytecode() { return genStorePopReceiverVariable(true, byte0 & 7); }
std::int32_t genStoreAndPopTemporaryVariableBytecode() {
  return genStorePopTemporaryVariable(true, byte0 & 7);
}

std::int32_t genPushReceiverBytecode() {
  // While optStatus is set, ReceiverReg holds self and can be pushed as it is; otherwise simSelf
  // describes where self is found.
  if (optStatus) {
    ssPushRegister(ReceiverReg);
  } else {
    ssPushDesc(simSelf);
  }
  return 0;
}

std::int32_t genPushConstantTrueBytecode() {
  ssPushConstant(trueObject());
  return 0;
}
std::int32_t genPushConstantFalseBytecode() {
  ssPushConstant(falseObject());
  return 0;
}
std::int32_t genPushConstantNilBytecode() {
  ssPushConstant(nilObject());
  return 0;
}
std::int32_t genPushQuickIntegerConstantBytecode() {
  // 116 to 119 give -1 to 2. Byte 119, for instance, pushes 2, whose tagged word is 5.
  ssPushConstant(smallInteger(byte0 - 117));
  return 0;
}

std::int32_t genReturnReceiver() {
  // ReceiverReg may have been reused by now, so a method with a frame reloads the receiver from
  // it. Frameless code relies on the register still holding it.
  if (needsFrame) gen(Opcode::MoveMwrR, mframe::receiver, FramePtrReg, ReceiverReg);
  return genUpArrowReturn();
}
std::int32_t genReturnTrue() { return genReturnConstant(trueObject()); }
std::int32_t genReturnFalse() { return genReturnConstant(falseObject()); }
std::int32_t genReturnNil() { return genReturnConstant(nilObject()); }

std::int32_t genReturnTopFromMethod() {
  // The value is fetched before genUpArrowReturn tears down the frame it may lie in.
  popToReg(ssTop(), ReceiverReg);
  ssPop(1);
  return genUpArrowReturn();
}

// Outside a block the block return ends the method, as the interpreter has it.
std::int32_t genReturnTopFromBlock() {
  if (!inBlock) return genReturnTopFromMethod();
  popToReg(ssTop(), ReceiverReg);
  ssPop(1);
  if (needsFrame) {
    gen(Opcode::MoveRR, FramePtrReg, StackPtrReg);
    gen(Opcode::PopR, FramePtrReg);
  }
  // Unlike a method's return, this one has no case for arguments in registers: a block of one
  // argument drops 8 bytes with or without a frame.
  gen(Opcode::RetN, 4 * methodOrBlockNumArgs + 4);
  return 0;
}

// Answers a failure code where the working generators answer 0.
std::int32_t unknownBytecode() { return static_cast<std::int32_t>(compile_result::UnknownBytecode); }

std::int32_t extendedPushBytecode() {
  const std::int32_t index = byte1 & 0x3F;
  // The top two bits choose the kind of variable and the low six its index: 0x83 is kind 2, index
  // 3, and pushes literal constant 3.
  switch (byte1 >> 6) {
    case 0: return genPushReceiverVariable(index);
    case 1: return genPushTemporaryVariable(index);
    case 2: return genPushLiteralConstant(index);
    default: return genPushLiteralVariable(index);
  }
}

std::int32_t extendedStore(bool pop) {
  const std::int32_t index = byte1 & 0x3F;
  switch (byte1 >> 6) {
    case 0: return genStorePopReceiverVariable(pop, index);
    case 1: return genStorePopTemporaryVariable(pop, index);
    // Kind 2 names a literal constant, which can be pushed but not stored into.
    case 2: return static_cast<std::int32_t>(compile_result::UnknownBytecode);
    default: return genStorePopLiteralVariable(pop, index);
  }
}
std::int32_t extendedStoreBytecode() { return extendedStore(false); }
std::int32_t extendedStoreAndPopBytecode() { return extendedStore(true); }

// The low five bits pick the selector and the high three give the argument count: 0x45 sends
// literal 5 with two arguments.
std::int32_t genExtendedSendBytecode() { return genSendnumArgs(getLiteral(byte1 & 0x1F), byte1 >> 5); }
std::int32_t genExtendedSuperBytecode() { return genSendSupernumArgs(getLiteral(byte1 & 0x1F), byte1 >> 5); }
// Here the split is six bits and two, so the same 0x45 means literal 5 with one argument.
std::int32_t genSecondExtendedSendBytecode() { return genSendnumArgs(getLiteral(byte1 & 0x3F), byte1 >> 6); }

// Context variables that a married context keeps in its frame are read and written through the
// run time, as the interpreter does; any other receiver's slots are used directly.
namespace {
// When the method's class is MethodContext or one of its superclasses.
bool mayBeContextReceiver() {
  const Oop methodClass = methodClassOf(methodObj);
  // The walk starts at MethodContext and goes up, because a method inherited from a superclass can
  // also run with a context as its receiver. It ends at the nil above the root class.
  for (Oop each = classAtIndex(bits(ClassIndex::MethodContext)); isNonImmediate(each) && each != nilObject();
       each = fetchPointerofObject(ClassSlot::superclass, each)) {
    if (each == methodClass) return true;
  }
  return false;
}

std::int32_t genPushMaybeContextReceiverVariable(std::int32_t slot) {
  if (slot > static_cast<std::int32_t>(ContextSlot::stackPointer) || !mayBeContextReceiver())
    return genPushReceiverVariable(slot);
  // The order matters: everything is spilled and the call registers are freed before self is
  // loaded, so that the run-time call loses no live value.
  ssFlushAll();
  voidReceiverResultRegContainsSelf();
  ssAllocateCallRegandand();
  ensureReceiverResultRegContainsSelf();
  AbstractInstruction* direct = nullptr;
  AbstractInstruction* done = nullptr;
  // Offset 8 is the sender slot, and a SmallInteger there marks a married context. Slot 1 skips
  // this test and goes through the run time in either case.
  if (slot != 1) {
    gen(Opcode::MoveMwrR, 8, ReceiverReg, ScratchReg);
    direct = genJumpNotSmallIntegerInScratchReg(ScratchReg);
  }
  gen(Opcode::MoveCqR, slot, SendInfoReg);
  CallRT(ceFetchContextInstVarTrampoline);
  if (direct != nullptr) {
    done = genJump(Opcode::Jump);
    jmpTarget(direct, gLabel());
    // The direct read leaves its result in SendInfoReg, where the run-time call answers too, so
    // one push after the join serves both paths.
    gen(Opcode::MoveMwrR, 8 + 4 * slot, ReceiverReg, SendInfoReg);
    jmpTarget(done, gLabel());
  }
  optStatus = false;
  ssPushRegister(SendInfoReg);
  return 0;
}

// A married context (a SmallInteger in its sender slot) keeps its first slots in its frame, and a
// write there moves or divorces that frame, so it goes through the run time.
std::int32_t genStoreMaybeContextReceiverVariable(bool pop, std::int32_t slot) {
  // Writes go through the run time up to the receiver slot, further than reads, which stop at the
  // stack pointer slot.
  if (slot > static_cast<std::int32_t>(ContextSlot::receiver) || !mayBeContextReceiver())
    return genStorePopReceiverVariable(pop, slot);
  ssFlushAll();
  voidReceiverResultRegContainsSelf();
  ensureReceiverResultRegContainsSelf();
  // The value was just flushed, so this copies it and leaves its word on the machine stack; that
  // word is dropped after both paths join.
  storeToReg(ssTop(), ClassReg);
  gen(Opcode::MoveMwrR, 8, ReceiverReg, ScratchReg);
  AbstractInstruction* direct = genJumpNotSmallIntegerInScratchReg(ScratchReg);
  gen(Opcode::MoveCqR, slot, SendInfoReg);
  CallRT(ceStoreContextInstVarTrampoline);
  AbstractInstruction* done = genJump(Opcode::Jump);
  jmpTarget(direct, gLabel());
  genStoreSourceRegslotIndexdestRegscratchReg(ClassReg, slot, ReceiverReg, ScratchReg);
  jmpTarget(done, gLabel());
  optStatus = false;
  if (pop) {
    // The flushed word is removed by hand, as ssPop changes the simulated stack and not the stack
    // pointer.
    gen(Opcode::AddCqR, 4, StackPtrReg);
    ssPop(1);
  }
  return 0;
}
}  // namespace

std::int32_t doubleExtendedDoAnythingBytecode() {
  // The top three bits are the operation and the low five the argument count, while byte2 is a
  // full index: 0x22 is a super send with two arguments.
  const std::int32_t operation = byte1 >> 5;
  const std::int32_t count = byte1 & 0x1F;
  switch (operation) {
    case 0: return genSendnumArgs(getLiteral(byte2), count);
    case 1: return genSendSupernumArgs(getLiteral(byte2), count);
    case 2: {
      const std::int32_t result = genPushMaybeContextReceiverVariable(byte2);
      // The map point is generated right away, so the entry's own request is cleared; otherwise
      // its later use would add a second point.
      ssTop()->annotateUse = false;
      annotateBytecodeHere();
      return result;
    }
    case 3: {
      genPushLiteralConstant(byte2);
      annotateBytecodeHere();
      return 0;
    }
    case 4: genPushLiteralVariable(byte2); break;
    case 5: genStoreMaybeContextReceiverVariable(false, byte2); break;
    case 6: genStoreMaybeContextReceiverVariable(true, byte2); break;
    default: genStorePopLiteralVariable(false, byte2); break;
  }
  annotateBytecodeHere();
  return 0;
}

std::int32_t genPopStackBytecode() {
  SimStackEntry* top = ssTop();
  // The dropped value will never be used, so a map point that was waiting for its use has to be
  // generated now.
  if (top->annotateUse) {
    annotate(gLabel(), AnnotationType::BytecodePC);
    top->annotateUse = false;
  }
  // A value that was never spilled has no word on the machine stack, so popping it needs no
  // instruction.
  if (top->spilled) gen(Opcode::AddCqR, 4, StackPtrReg);
  ssPop(1);
  return 0;
}

std::int32_t duplicateTopBytecode() {
  SimStackEntry copy = *ssTop();
  // The copy cannot claim the original's stack word as its own, so it is described as a read of
  // that frame slot. Stack positions are numbered like temporaries, which makes simStackPtr a
  // valid index here.
  if (copy.spilled && copy.kind != StackEntryKind::Constant) {
    copy.kind = StackEntryKind::BaseOffset;
    copy.registerr = FramePtrReg;
    copy.offset = frameOffsetOfTemporary(simStackPtr, methodOrBlockNumArgs);
  }
  ssPushDesc(copy);
  return 0;
}

std::int32_t genPushActiveContextBytecode() {
  voidReceiverResultRegContainsSelf();
  // The call registers are freed first because the context may have to be created by a call; it is
  // then expected in ReceiverReg.
  ssAllocateCallRegandand();
  genGetActiveContextNumArgslargeinBlock(static_cast<std::uint32_t>(methodOrBlockNumArgs),
                                         methodNeedsLargeContext(methodObj), inBlock);
  optStatus = false;
  ssPushRegister(ReceiverReg);
  return 0;
}

namespace {

using bytecode::ExtendedKind, bytecode::extendedKindShift, bytecode::extendedIndexLimit;

// The temporary a store-and-pop bytecode stores into, or -1 for any other bytecode.
std::int32_t temporaryStoredAndPoppedAt(std::int32_t pc) {
  const auto bytecode = static_cast<std::uint32_t>(fetchByte(pc));
  if (bytecode::popIntoTemporary.contains(bytecode))
    return static_cast<std::int32_t>(bytecode::popIntoTemporary.operandOf(bytecode));
  // The second byte is read before it is known to belong to this bytecode, so the caller must
  // check that pc + 1 does not pass endPC.
  const auto operand = static_cast<std::uint32_t>(fetchByte(pc + 1));
  if (bytecode == bytecode::extendedStoreAndPop &&
      operand >> extendedKindShift == bits(ExtendedKind::Temporary))
    return static_cast<std::int32_t>(operand & (extendedIndexLimit - 1));
  return -1;
}

// Whether the bytecode pushes a literal constant, a quick integer or a temporary other than the
// one given, which the push is compiled before.
bool pushesConstantOrTemporaryAt(std::int32_t pc, std::int32_t otherThan) {
  const auto bytecode = static_cast<std::uint32_t>(fetchByte(pc));
  const auto operand = static_cast<std::uint32_t>(fetchByte(pc + 1));
  const std::uint32_t kind = operand >> extendedKindShift;
  // The fused code evaluates the push before the store into otherThan, so a push of that same
  // temporary would read its old contents and not the new vector.
  if (bytecode::pushTemporary.contains(bytecode))
    return bytecode::pushTemporary.operandOf(bytecode) != static_cast<std::uint32_t>(otherThan);
  if (bytecode == bytecode::extendedPush && kind == bits(ExtendedKind::Temporary))
    return (operand & (extendedIndexLimit - 1)) != static_cast<std::uint32_t>(otherThan);
  return bytecode::pushLiteralConstant.contains(bytecode) ||
         (bytecode >= bytecode::pushMinusOne && bytecode <= bytecode::pushTwo) ||
         (bytecode == bytecode::extendedPush && kind == bits(ExtendedKind::LiteralConstant));
}

// A temp vector of one variable, initialised at once: `new Array 1, pop into t, push v, pop into
// element 0 of the vector in t`. Answers the pc of the push, or -1 when the bytecodes after the new
// array are not that, or when a jump lands among them.
std::int32_t singleVariableVectorInitialisation() {
  // With one-byte forms of the store and the push, an array bytecode of two bytes at 20 puts the
  // store at 22, the push at 23 and the three-byte element store at 24.
  const std::int32_t store = bytecodePC + descriptorFor(byte0)->numBytes;
  if (store + 1 > endPC) return -1;
  const std::int32_t temporary = temporaryStoredAndPoppedAt(store);
  if (temporary < 0) return -1;
  const std::int32_t push = store + descriptorFor(fetchByte(store))->numBytes;
  if (push + 1 > endPC || !pushesConstantOrTemporaryAt(push, temporary)) return -1;
  const std::int32_t element = push + descriptorFor(fetchByte(push))->numBytes;
  if (element + 2 > endPC ||
      static_cast<std::uint32_t>(fetchByte(element)) != bytecode::storeAndPopRemoteTemp ||
      fetchByte(element + 1) != 0 || fetchByte(element + 2) != temporary)
    return -1;
  // The push and the element store get no code at their own places, so a jump into the sequence
  // would have nowhere valid to land.
  for (const std::int32_t pc : {store, push, element})
    if (fixupAt(pc)->fixup.targetInstruction != nullptr) return -1;
  return push;
}

}  // namespace

std::int32_t genPushNewArrayBytecode() {
  // The top bit asks for the elements to be taken from the stack and the low seven give the size:
  // 0x83 pops three values into a new array.
  const bool popValues = (byte1 & 0x80) != 0;
  const std::int32_t size = byte1 & 0x7F;
  voidReceiverResultRegContainsSelf();
  if (const std::int32_t push = !popValues && size == 1 ? singleVariableVectorInitialisation() : -1;
      push >= 0) {
    // The vector gets its variable's first value instead of nil; the store into the temporary is
    // compiled next, and the push and the store into the vector are then skipped.
    const std::int32_t pc = bytecodePC;
    ssAllocateCallRegandand();
    // The element is left unset, which is sound because the code up to its store just loads a
    // constant or a temporary and cannot allocate.
    genNewArrayOfSizeinitialized(1, false);
    ssPushRegister(ReceiverReg);
    evaluateat(descriptorFor(fetchByte(push)), push);
    popToReg(ssTop(), ClassReg);
    ssPop(1);
    // The array has only just been allocated, so its element is written without a store check.
    gen(Opcode::MoveRMwr, ClassReg, 8, ReceiverReg);
    const std::int32_t element = push + descriptorFor(fetchByte(push))->numBytes;
    // The store into the temporary lies before this range and is still compiled. In the example
    // with the array bytecode at 20, the range is 23 up to 27.
    skippedBytecodes = {push, element + descriptorFor(fetchByte(element))->numBytes};
    // evaluateat has replaced the current bytecode with the push, so the bytes of the array
    // bytecode are put back.
    byte0 = fetchByte(pc);
    byte1 = fetchByte(pc + 1);
    optStatus = false;
    return 0;
  }
  if (!popValues) {
    ssAllocateCallRegandand();
    genNewArrayOfSizeinitialized(static_cast<std::uint32_t>(size), true);
  } else {
    ssFlushAll();
    ssAllocateCallRegandand();
    genNewArrayOfSizeinitialized(static_cast<std::uint32_t>(size), false);
    // The last value pushed comes off first and belongs in the last element: for size 3 the
    // offsets are 16, 12 and 8.
    for (std::int32_t i = size; i >= 1; --i) {
      gen(Opcode::PopR, ScratchReg);
      gen(Opcode::MoveRMwr, ScratchReg, 4 + 4 * i, ReceiverReg);
    }
    // The PopR instructions have already moved the stack pointer, so just the simulated entries
    // remain to be dropped.
    ssPop(size);
  }
  optStatus = false;
  ssPushRegister(ReceiverReg);
  return 0;
}

// The primitive was compiled with the method's prologue; anywhere else the bytecode is undefined.
std::int32_t callPrimitiveBytecode() {
  if (primitiveIndex != 0 && bytecodePC == initialPC) return 0;
  // A header that declares a primitive is enough here, even when primitiveIndex is 0.
  if (methodHeaderHasPrimitive(methodHeaderWord) && bytecodePC == initialPC) return 0;
  return static_cast<std::int32_t>(compile_result::UnknownBytecode);
}

std::int32_t genPushRemoteTempLongBytecode() {
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(ClassReg) | registerMaskFor(SendInfoReg), simStackPtr);
  gen(Opcode::MoveMwrR, frameOffsetOfTemporary(byte2, methodOrBlockNumArgs), FramePtrReg, ClassReg);
  // The element is loaded at once instead of being described by its address, so the entry does not
  // depend on ClassReg or on later stores. Element 2 is at offset 16.
  gen(Opcode::MoveMwrR, 8 + 4 * byte1, ClassReg, SendInfoReg);
  ssPushRegister(SendInfoReg);
  return 0;
}

std::int32_t genStoreRemoteTempLongBytecode() { return genStorePopRemoteTemp(false, byte1, byte2); }
std::int32_t genStoreAndPopRemoteTempLongBytecode() { return genStorePopRemoteTemp(true, byte1, byte2); }

std::int32_t genPushClosureCopyCopiedValuesBytecode() {
  // byte1 holds the argument count in its low four bits and the number of copied values in its
  // high four. The body's length is a big-endian pair: bytes 1 and 4 mean 260.
  const std::int32_t numArgs = byte1 & 0xF;
  const std::int32_t numCopied = byte1 >> 4;
  const std::int32_t span = byte2 * 256 + byte3;
  // The body begins right after this four-byte bytecode. It is recorded here, while the code
  // generated below just creates the closure.
  addBlockStartAtnumArgsnumCopiedspan(bytecodePC + 4, numArgs, numCopied, span);
  voidReceiverResultRegContainsSelf();
  ssAllocateCallRegandand();
  genGetActiveContextNumArgslargeinBlock(static_cast<std::uint32_t>(methodOrBlockNumArgs),
                                         methodNeedsLargeContext(methodObj), inBlock);
  // The context moves aside because ReceiverReg becomes the address of the closure.
  gen(Opcode::MoveRR, ReceiverReg, ClassReg);
  // Three fixed slots, for the context, the start pc and the argument count, come before the
  // copied values; two copied values make five slots.
  const std::uint32_t numSlots = 3 + static_cast<std::uint32_t>(numCopied);
  const ObjectHeader header =
      headerForSlotsformatclassIndex(numSlots, ObjectFormat::FixedAndIndexable, ClassIndex::BlockClosure);
  // The closure is carved out of free space inline: its address is the old freeStart, and
  // freeStart is advanced by its size.
  gen(Opcode::MoveAwR, addressWord(&freeStart), ReceiverReg);
  gen(Opcode::MoveCwR, static_cast<std::int32_t>(header.classWord), ScratchReg);
  gen(Opcode::MoveRMwr, ScratchReg, 0, ReceiverReg);
  gen(Opcode::MoveCwR, static_cast<std::int32_t>(header.sizeWord), ScratchReg);
  gen(Opcode::MoveRMwr, ScratchReg, 4, ReceiverReg);
  gen(Opcode::LoadEffectiveAddressMwrR, static_cast<std::int32_t>(smallObjectBytesForSlots(numSlots)),
      ReceiverReg, ScratchReg);
  gen(Opcode::MoveRAw, ScratchReg, addressWord(&freeStart));
  // The threshold is compared after the space has been taken, so crossing it does not make the
  // allocation fail; it just leads to the call.
  gen(Opcode::CmpCwR, static_cast<std::int32_t>(scavengeThreshold), ScratchReg);
  AbstractInstruction* roomy = genJump(Opcode::JumpBelow);
  // ReceiverReg and ClassReg are read again below, so both the closure and the context have to
  // survive this call.
  CallRT(ceSheduleScavengeTrampoline);
  jmpTarget(roomy, gLabel());
  gen(Opcode::MoveRMwr, ClassReg, 8, ReceiverReg);
  // The stored start pc is one more than the pc of the body's first bytecode: for this bytecode at
  // 30 the body starts at 34 and the slot holds 35, tagged as 71.
  gen(Opcode::MoveCqR, word(smallInteger(bytecodePC + 5)), ScratchReg);
  gen(Opcode::MoveRMwr, ScratchReg, 12, ReceiverReg);
  gen(Opcode::MoveCqR, word(smallInteger(numArgs)), ScratchReg);
  gen(Opcode::MoveRMwr, ScratchReg, 16, ReceiverReg);
  // The copied values are taken from the top down, so the last one pushed lands in the highest
  // slot: two values go to offsets 24 and then 20.
  for (std::int32_t i = numCopied - 1; i >= 0; --i) {
    const std::int32_t r = ssStorePoptoPreferredReg(true, ScratchReg);
    gen(Opcode::MoveRMwr, r, 20 + 4 * i, ReceiverReg);
  }
  optStatus = false;
  ssPushRegister(ReceiverReg);
  return 0;
}

std::int32_t genShortUnconditionalJump() {
  genJumpTo(branchTarget(descriptorFor(byte0), bytecodePC));
  return 0;
}
std::int32_t genLongUnconditionalForwardJump() { return genShortUnconditionalJump(); }

std::int32_t genLongUnconditionalBackwardJump() {
  const std::int32_t target = branchTarget(descriptorFor(byte0), bytecodePC);
  // The long form can also encode a forward target, which cannot close a loop and so gets a plain
  // jump without the interrupt check.
  if (target >= bytecodePC) {
    genJumpTo(target);
    annotateBytecodeHere();
    return 0;
  }
  ssFlushAll();
  BytecodeFixupRecord* fixup = ensureFixupAt(target);
  // The loop repeats directly while the stack pointer is at or above stackLimit. Below it, the run
  // time is called first, which gives a long-running loop a place to be interrupted.
  gen(Opcode::MoveAwR, addressWord(&stackLimit), ScratchReg);
  gen(Opcode::CmpRR, ScratchReg, StackPtrReg);
  jumpToFixup(Opcode::JumpAboveOrEqual, fixup);
  CallRT(ceCheckForInterruptsTrampoline);
  // Execution can be suspended inside this call, so its return address needs a map point for this
  // bytecode.
  annotateBytecode(&abstractOpcodes[opcodeIndex - 1]);
  jumpToFixup(Opcode::Jump, fixup);
  return 0;
}

std::int32_t genShortJumpIfFalse() {
  return genJumpIfto(falseObject(), branchTarget(descriptorFor(byte0), bytecodePC));
}
std::int32_t genLongJumpIfTrue() {
  return genJumpIfto(trueObject(), branchTarget(descriptorFor(byte0), bytecodePC));
}
std::int32_t genLongJumpIfFalse() {
  return genJumpIfto(falseObject(), branchTarget(descriptorFor(byte0), bytecodePC));
}

std::int32_t genSpecialSelectorSend() {
  // The special selector bytecodes start at 176, so byte 178 stands for special selector 2.
  const std::uint32_t index = static_cast<std::uint32_t>(byte0 - 176);
  return genSendnumArgs(specialSelector(index), specialSelectorNumArgs(index));
}

namespace {

// A send of the special selector of one argument whose operands are in ReceiverReg and Arg0Reg,
// with its result in ReceiverReg but not pushed.
void genSpecialSendOfMarshalled() {
  const std::uint32_t index = static_cast<std::uint32_t>(byte0 - 176);
  genMarshalledSendnumArgs(specialSelector(index), 1);
  // The send has pushed its result. It is dropped here because the arithmetic pushes ReceiverReg
  // once, after its fast and slow paths have joined.
  ssPop(1);
}

bool smallIntegerResult(std::int64_t value) {
  // A SmallInteger has 31 bits, so 1073741823 still fits and 1073741824 does not.
  return value >= -(std::int64_t{1} << 30) && value < (std::int64_t{1} << 30);
}

// The shift is done on a signed word, so the sign is kept: 7 gives 3 and 0xFFFFFFFF gives -1.
std::int64_t valueOf(Oop constant) { return static_cast<std::int32_t>(bits(constant)) >> 1; }

}  // namespace

std::int32_t genSpecialSelectorArithmetic() {
  SimStackEntry* arg = ssValue(0);
  SimStackEntry* rcvr = ssValue(1);
  const bool argInt = arg->isSmallIntegerConstant();
  const bool rcvrInt = rcvr->isSmallIntegerConstant();
  // The inline code pays off with one operand known to be a SmallInteger. A constant of another
  // kind would fail the tag test for certain, and with two unknown operands the plain send is
  // used.
  if ((rcvr->isConstant() && !rcvrInt) || (arg->isConstant() && !argInt) || (!argInt && !rcvrInt)) {
    return genSpecialSelectorSend();
  }
  const Opcode opcode = descriptorFor(byte0)->opcode;
  if (argInt && rcvrInt) {
    // Sixty-four bits hold the sum or difference of two 31-bit values, so the range test below
    // sees the true result.
    const std::int64_t a = valueOf(rcvr->constant), b = valueOf(arg->constant);
    const std::int64_t result = opcode == Opcode::AddRR   ? a + b
                                : opcode == Opcode::SubRR ? a - b
                                : opcode == Opcode::AndRR ? (a & b)
                                                          : (a | b);
    if (!smallIntegerResult(result)) return genSpecialSelectorSend();
    ssPop(2);
    ssPushConstant(smallInteger(static_cast<std::int32_t>(result)));
    // The folded bytecode keeps its point in the map here and now, so that folding it again loses none.
    annotateBytecodeHere();
    return 0;
  }
  AbstractInstruction* done = nullptr;
  AbstractInstruction* notInt = nullptr;
  if (argInt) {
    const std::int32_t c = word(arg->constant);
    ssFlushTo(simStackPtr - 2);
    ssPop(1);
    ssAllocateRequiredRegMaskupThrough(registerMaskFor(ReceiverReg) | registerMaskFor(Arg0Reg),
                                       simStackPtr - 1);
    popToReg(ssTop(), ReceiverReg);
    ssPop(1);
    optStatus = false;
    // The tag test works on a copy, so the receiver is intact if the send has to be made.
    gen(Opcode::MoveRR, ReceiverReg, ScratchReg);
    notInt = genJumpNotSmallIntegerInScratchReg(ScratchReg);
    switch (opcode) {
      case Opcode::AddRR:
        // Both words carry a tag bit, so one of them is taken off: 3 + 4 is 7 + (9 - 1) = 15, the
        // tagged 7.
        gen(Opcode::AddCqR, c - 1, ReceiverReg);
        done = genJump(Opcode::JumpNoOverflow);
        // On overflow the addition is reversed, because the send below needs the original
        // receiver.
        gen(Opcode::SubCqR, c - 1, ReceiverReg);
        break;
      case Opcode::SubRR:
        gen(Opcode::SubCqR, c - 1, ReceiverReg);
        done = genJump(Opcode::JumpNoOverflow);
        gen(Opcode::AddCqR, c - 1, ReceiverReg);
        break;
      case Opcode::AndRR:
        // Both tag bits are set, so the result of an and or an or is tagged as well and cannot
        // overflow; the jump past the send needs no condition.
        gen(Opcode::AndCqR, c, ReceiverReg);
        done = genJump(Opcode::Jump);
        break;
      default:
        gen(Opcode::OrCqR, c, ReceiverReg);
        done = genJump(Opcode::Jump);
        break;
    }
    jmpTarget(notInt, gLabel());
    gen(Opcode::MoveCqR, c, Arg0Reg);
    // The jumps above land here too, after the overflow has been undone.
    genSpecialSendOfMarshalled();
  } else {
    const std::int32_t r = word(rcvr->constant);
    marshallSendArguments(1);
    // The receiver is a SmallInteger constant, so the argument alone is tested.
    gen(Opcode::MoveRR, Arg0Reg, ScratchReg);
    notInt = genJumpNotSmallIntegerInScratchReg(ScratchReg);
    switch (opcode) {
      case Opcode::AddRR:
        // The receiver's tag is taken off, so that the argument's tag becomes the tag of the sum.
        gen(Opcode::SubCqR, 1, ReceiverReg);
        gen(Opcode::AddRR, Arg0Reg, ReceiverReg);
        done = genJump(Opcode::JumpNoOverflow);
        // The receiver is a known constant, so after an overflow it is simply loaded again; the
        // argument was not changed.
        gen(Opcode::MoveCqR, r, ReceiverReg);
        break;
      case Opcode::SubRR:
        // With the argument's tag removed the receiver's tag survives: 10 - 4 is 21 - 8 = 13, the
        // tagged 6.
        gen(Opcode::SubCqR, 1, Arg0Reg);
        gen(Opcode::SubRR, Arg0Reg, ReceiverReg);
        done = genJump(Opcode::JumpNoOverflow);
        // Adding the untagged argument back restores the receiver, and the or then restores the
        // argument's tag, so the send sees both operands as they were.
        gen(Opcode::AddRR, Arg0Reg, ReceiverReg);
        gen(Opcode::OrCqR, 1, Arg0Reg);
        break;
      case Opcode::AndRR:
        gen(Opcode::AndRR, Arg0Reg, ReceiverReg);
        done = genJump(Opcode::Jump);
        break;
      default:
        gen(Opcode::OrRR, Arg0Reg, ReceiverReg);
        done = genJump(Opcode::Jump);
        break;
    }
    jmpTarget(notInt, gLabel());
    genSpecialSendOfMarshalled();
  }
  // The fast path joins here with its result in ReceiverReg, the same place where the send leaves
  // its own.
  jmpTarget(done, gLabel());
  ssPushRegister(ReceiverReg);
  return 0;
}

std::int32_t genSpecialSelectorComparison() {
  SimStackEntry* arg = ssValue(0);
  SimStackEntry* rcvr = ssValue(1);
  const Opcode opcode = descriptorFor(byte0)->opcode;
  const bool argInt = arg->isSmallIntegerConstant();
  const bool rcvrInt = rcvr->isSmallIntegerConstant();
  if (argInt && rcvrInt) {
    const std::int64_t a = valueOf(rcvr->constant), b = valueOf(arg->constant);
    const bool result = opcode == Opcode::JumpLess             ? a < b
                        : opcode == Opcode::JumpGreater        ? a > b
                        : opcode == Opcode::JumpLessOrEqual    ? a <= b
                        : opcode == Opcode::JumpGreaterOrEqual ? a >= b
                        : opcode == Opcode::JumpZero           ? a == b
                                                               : a != b;
    ssPop(2);
    ssPushConstant(result ? trueObject() : falseObject());
    // The folded bytecode keeps its point in the map here and now, so that folding it again loses none.
    annotateBytecodeHere();
    return 0;
  }
  std::int32_t jumpPC = 0;
  const BytecodeDescriptor* jump = followingDescriptor(&jumpPC);
  const bool equality = opcode == Opcode::JumpZero || opcode == Opcode::JumpNonZero;
  // Without a branch right after it the comparison would need a Boolean object, so it is sent. Two
  // unknown operands are compared inline for ordering but not for equality.
  if (!jump->isConditionalBranch() || (equality && !argInt && !rcvrInt) || (rcvr->isConstant() && !rcvrInt) ||
      (arg->isConstant() && !argInt)) {
    return genSpecialSelectorSend();
  }
  const std::int32_t target = branchTarget(jump, jumpPC);
  const std::int32_t successor = jumpPC + jump->numBytes;
  // For a branch on false the condition is turned round: a < b followed by a jump on false jumps
  // to the target on greater or equal.
  const Opcode branch = jump->is(bytecode_flag::isBranchFalse) ? inverted(opcode) : opcode;
  // What lies below the two operands is spilled before the code splits, so the direct branches and
  // the send leave the same stack behind.
  ssFlushTo(simStackPtr - 2);
  AbstractInstruction* notInt = nullptr;
  if (argInt) {
    const std::int32_t c = word(arg->constant);
    ssPop(1);
    ssAllocateRequiredRegMaskupThrough(registerMaskFor(ReceiverReg) | registerMaskFor(Arg0Reg),
                                       simStackPtr - 1);
    popToReg(ssTop(), ReceiverReg);
    ssPop(1);
    optStatus = false;
    gen(Opcode::MoveRR, ReceiverReg, ScratchReg);
    notInt = genJumpNotSmallIntegerInScratchReg(ScratchReg);
    // Tagging keeps the order of the values, so the words are compared as they are: 3 and 4 become
    // 7 and 9.
    gen(Opcode::CmpCqR, c, ReceiverReg);
    jumpToFixup(branch, ensureNonMergeFixupAt(target));
    // Both outcomes go past the jump bytecode, which is compiled next just for the Boolean that
    // the send below leaves.
    jumpToFixup(Opcode::Jump, ensureNonMergeFixupAt(successor));
    jmpTarget(notInt, gLabel());
    gen(Opcode::MoveCqR, c, Arg0Reg);
  } else {
    marshallSendArguments(1);
    gen(Opcode::MoveRR, Arg0Reg, ScratchReg);
    // The and of the two words has its tag bit set when both do: 7 and 8 give 0, so one test
    // covers both operands.
    if (!rcvrInt) gen(Opcode::AndRR, ReceiverReg, ScratchReg);
    notInt = genJumpNotSmallIntegerInScratchReg(ScratchReg);
    gen(Opcode::CmpRR, Arg0Reg, ReceiverReg);
    jumpToFixup(branch, ensureNonMergeFixupAt(target));
    jumpToFixup(Opcode::Jump, ensureNonMergeFixupAt(successor));
    jmpTarget(notInt, gLabel());
  }
  const std::uint32_t index = static_cast<std::uint32_t>(byte0 - 176);
  // The result stays pushed, and the conditional jump compiled next tests it.
  genMarshalledSendnumArgs(specialSelector(index), 1);
  return 0;
}

namespace {

// == followed by a conditional jump compares and branches with no Boolean in between. When nothing
// else jumps to the jump bytecode it is skipped; otherwise a stand-in true lets the jump bytecode,
// compiled next for those other jumps, find the stack it expects.
std::int32_t genFusedIdentityJump(const BytecodeDescriptor* jump, std::int32_t jumpPC) {
  // Whether the operands are constants is noted before popTwoInto drops their entries; constants
  // skip the forwarding check.
  const bool argIsConstant = ssValue(0)->isConstant();
  const bool rcvrIsConstant = ssValue(1)->isConstant();
  ssFlushTo(simStackPtr - 2);
  ssAllocateRequiredRegMaskupThrough(registerMaskFor(Arg0Reg) | registerMaskFor(Arg1Reg), simStackPtr - 2);
  popTwoInto(Arg1Reg, Arg0Reg);
  // Identity is decided by comparing addresses, so a forwarded operand has to be followed first,
  // or one object could seem to be two.
  if (!argIsConstant) genEnsureOopInRegNotForwardedscratchReg(Arg0Reg, ScratchReg);
  if (!rcvrIsConstant) genEnsureOopInRegNotForwardedscratchReg(Arg1Reg, ScratchReg);
  gen(Opcode::CmpRR, Arg0Reg, Arg1Reg);
  const std::int32_t target = branchTarget(jump, jumpPC);
  const std::int32_t successor = jumpPC + jump->numBytes;
  // An existing fixup shows that some other jump goes to the jump bytecode, which then still needs
  // code of its own.
  const bool jumpedTo = fixupAt(jumpPC)->fixup.targetInstruction != nullptr;
  jumpToFixup(jump->is(bytecode_flag::isBranchTrue) ? Opcode::JumpZero : Opcode::JumpNonZero,
              ensureFixupAt(target));
  jumpToFixup(Opcode::Jump, ensureFixupAt(successor));
  if (jumpedTo) {
    ssPushConstant(trueObject());
  } else {
    skippedBytecodes = {jumpPC, jumpPC + jump->numBytes};
  }
  return 0;
}

}  // namespace

std::int32_t genSpecialSelectorEqualsEquals() {
  SimStackEntry* arg = ssValue(0);
  SimStackEntry* rcvr = ssValue(1);
  if (arg->isConstant() && rcvr->isConstant()) {
    // Two constants are compared while compiling, and neither operand is loaded.
    const bool same = arg->constant == rcvr->constant;
    ssPop(2);
    ssPushConstant(same ? trueObject() : falseObject());
    return 0;
  }
  std::int32_t jumpPC = 0;
  const BytecodeDescriptor* jump = followingDescriptor(&jumpPC);
  // The fused form uses the argument registers, which frameless code may still need for the
  // method's own arguments.
  if (needsFrame && jump->isConditionalBranch()) return genFusedIdentityJump(jump, jumpPC);
  std::int32_t argReg = Arg0Reg, rcvrReg = Arg1Reg;
  if (needsFrame) {
    ssFlushTo(simStackPtr - 2);
    ssAllocateRequiredRegMaskupThrough(registerMaskFor(Arg0Reg) | registerMaskFor(Arg1Reg), simStackPtr - 2);
  } else {
    argReg = ClassReg;
    rcvrReg = SendInfoReg;
    const std::uint32_t wanted = registerMaskFor(ClassReg) | registerMaskFor(SendInfoReg);
    // Without a frame nothing can be spilled, so a clash with a live register is recorded as a
    // need for one.
    if ((liveRegisters(simStackPtr - 2) & wanted) != 0) framelessNeedsFrame = true;
  }
  const bool argIsConstant = arg->isConstant();
  const bool rcvrIsConstant = rcvr->isConstant();
  popTwoInto(rcvrReg, argReg);
  if (!argIsConstant) genEnsureOopInRegNotForwardedscratchReg(argReg, ScratchReg);
  if (!rcvrIsConstant) genEnsureOopInRegNotForwardedscratchReg(rcvrReg, ScratchReg);
  gen(Opcode::CmpRR, argReg, rcvrReg);
  AbstractInstruction* notSame = genJump(Opcode::JumpNonZero);
  // The answer goes into the register of an operand that is no longer needed, so no further
  // register has to be freed.
  genMoveConstantR(trueObject(), rcvrReg);
  AbstractInstruction* done = genJump(Opcode::Jump);
  jmpTarget(notSame, gLabel());
  genMoveConstantR(falseObject(), rcvrReg);
  jmpTarget(done, gLabel());
  ssPushRegister(rcvrReg);
  return 0;
}

std::int32_t genSpecialSelectorClass() {
  SimStackEntry* top = ssTop();
  std::int32_t objectReg = SendInfoReg;
  // An object already in a register stays there, unless that register is ClassReg, which receives
  // the answer. In that case, or when the object is not in a register, it goes to SendInfoReg.
  if (top->isRegister() && !top->spilled && top->registerr != ClassReg) {
    objectReg = top->registerr;
    ssAllocateRequiredRegupThrough(ClassReg, simStackPtr - 1);
  } else {
    ssAllocateRequiredRegMaskupThrough(registerMaskFor(ClassReg) | registerMaskFor(SendInfoReg),
                                       simStackPtr - 1);
  }
  popToReg(top, objectReg);
  ssPop(1);
  genGetClassObjectOfintoscratchReginstRegIsReceiver(objectReg, ClassReg, ScratchReg, false);
  ssPushRegister(ClassReg);
  return 0;
}

// The argument count is fixed by the generator, and the low four bits of the byte index the
// selector among the first sixteen literals: 0xD3 uses literal 3.
std::int32_t genSendLiteralSelector0ArgsBytecode() { return genSendnumArgs(getLiteral(byte0 & 15), 0); }
std::int32_t genSendLiteralSelector1ArgBytecode() { return genSendnumArgs(getLiteral(byte0 & 15), 1); }
std::int32_t genSendLiteralSelector2ArgsBytecode() { return genSendnumArgs(getLiteral(byte0 & 15), 2); }

}  // namespace jexlet
