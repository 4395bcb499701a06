// The prologue every method shares: the abort sequence, the checked entry with its class-tag test
// and the unchecked entry; then the call of the method's primitive, the frame build and the stack
// check; and, after the blocks, the dispatch that picks a block by its start pc.
#include "vm/jit/method_prologue.h"

#include "vm/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/object.h"
#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {
namespace {

using namespace reg;

std::int32_t addressWord(const void* pointer) {
  return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The abort sequence: a failed stack check enters at its first instruction, a failed class-tag
// test at its call.
AbstractInstruction* stackOverflowCall;
AbstractInstruction* sendMissCall;
AbstractInstruction* entryLabel;
AbstractInstruction* noCheckEntryLabel;

// Primitives that map a context's pc or run another primitive may compact the zone, so they must
// not return into the method through a native return address.
bool mayCompactCodeZone(std::uint32_t index) {
  switch (index) {
    case 73:
    case 74:
    case 76:
    case 117:
    case 118:
    case 120:
    case 148:
    case 218: return true;
    default: return false;
  }
}

AbstractInstruction* methodLabelReference(Opcode opcode, std::int32_t offset = 0) {
  return genLabelReference(methodLabel(), opcode, offset);
}

}  // namespace

void compileAbort() {
  stackOverflowCall = gen(Opcode::MoveCqR, 0, ReceiverReg);
  const std::int32_t index = methodOrBlockNumArgs < 3 ? methodOrBlockNumArgs : 3;
  sendMissCall = genCall(methodAbortTrampolines[index]);
}

void compileEntry() {
  entryLabel = genGetInlineCacheClassTagFromintoforEntry(ReceiverReg, ScratchReg, true);
  gen(Opcode::CmpRR, ClassReg, ScratchReg);
  AbstractInstruction* miss = genJump(Opcode::JumpNonZero);
  // The miss re-enters at the abort call, which finds a non-zero ReceiverReg.
  jmpTarget(miss, sendMissCall);
  noCheckEntryLabel = gLabel();
  if ((traceFlags & 2) != 0) CallRT(ceTraceLinkedSendTrampoline);
}

void computeEntryOffsets() {
  static AbstractInstruction scratch[40];
  resetInstructions(scratch);
  resetAnnotations();
  methodOrBlockNumArgs = 0;
  compileAbort();
  compileEntry();
  computeMaximumSizes();
  methodLabel()->address = methodZoneBase;
  generateInstructionsAt(methodZoneBase + sizeof(KezMethod));
  kmEntryOffset = entryLabel->address - methodZoneBase;
  kmNoCheckEntryOffset = noCheckEntryLabel->address - methodZoneBase;
  missOffset = sendMissCall->address + sendMissCall->machineCodeSize - methodZoneBase;
  if ((kmEntryOffset & 3) != (kmNoCheckEntryOffset & 3)) {
    entryPointMask = 3;
  } else if ((kmEntryOffset & 7) != (kmNoCheckEntryOffset & 7)) {
    entryPointMask = 7;
  } else {
    error("cannot differentiate checked and unchecked entry-points with current kez method alignment");
  }
  checkedEntryAlignment = kmEntryOffset & entryPointMask;
  uncheckedEntryAlignment = kmNoCheckEntryOffset & entryPointMask;
}

void compileFrameBuild() {
  genPushRegisterArgs();
  gen(Opcode::PushR, FramePtrReg);
  gen(Opcode::MoveRR, StackPtrReg, FramePtrReg);
  annotate(methodLabelReference(Opcode::PushCw), AnnotationType::AbsolutePC);
  genMoveConstantR(nilObject(), SendInfoReg);
  gen(Opcode::PushR, SendInfoReg);
  gen(Opcode::PushR, ReceiverReg);
  for (std::int32_t i = methodOrBlockNumArgs; i < methodOrBlockNumTemps; ++i) gen(Opcode::PushR, SendInfoReg);
}

// The failure code of the primitive goes into the method's last temporary, as the image's name for
// it when its error table has one for the code.
void compileGetErrorCode(bool inlinedPrimitive) {
  gen(Opcode::MoveAwR, addressWord(&primFailCode), ScratchReg);
  gen(Opcode::CmpCqR, 0, ScratchReg);
  AbstractInstruction* none = nullptr;
  if (inlinedPrimitive) {
    AbstractInstruction* coded = genJump(Opcode::JumpNonZero);
    gen(Opcode::MoveCqR, 1, ScratchReg);
    jmpTarget(coded, gLabel());
  } else {
    none = genJump(Opcode::JumpZero);
  }
  const Oop table = primErrTable();
  AbstractInstruction* store = nullptr;
  AbstractInstruction* useInteger = nullptr;
  if (isNonImmediate(table) && isPointers(table) && numSlotsOf(table) > 0) {
    gen(Opcode::CmpCwR, static_cast<std::int32_t>(numSlotsOf(table)), ScratchReg);
    useInteger = genJump(Opcode::JumpAbove);
    gen(Opcode::AddCqR, 1, ScratchReg);
    genMoveConstantR(table, ClassReg);
    gen(Opcode::MoveXwrRR, ScratchReg, ClassReg, ClassReg);
    store = genJump(Opcode::Jump);
  }
  AbstractInstruction* convert = gLabel();
  if (useInteger != nullptr) jmpTarget(useInteger, convert);
  genConvertIntegerToSmallIntegerInReg(ScratchReg);
  gen(Opcode::MoveRR, ScratchReg, ClassReg);
  AbstractInstruction* storeLabel = gLabel();
  if (store != nullptr) jmpTarget(store, storeLabel);
  gen(Opcode::MoveRMwr, ClassReg, 0, StackPtrReg);
  gen(Opcode::MoveCqR, 0, ScratchReg);
  gen(Opcode::MoveRAw, ScratchReg, addressWord(&primFailCode));
  if (none != nullptr) jmpTarget(none, gLabel());
}

void compileStackCheck(bool framedBlock) {
  gen(Opcode::MoveAwR, addressWord(&stackLimit), ScratchReg);
  gen(Opcode::CmpRR, ScratchReg, StackPtrReg);
  if (framedBlock || canContextSwitchIfActivatingheader(methodObj, methodHeaderWord)) {
    jmpTarget(genJump(Opcode::JumpBelow), stackOverflowCall);
  } else {
    AbstractInstruction* fine = genJump(Opcode::JumpAboveOrEqual);
    gen(Opcode::MoveCqR, 0, SendInfoReg);
    jmpTarget(genJump(Opcode::Jump), stackOverflowCall);
    jmpTarget(fine, gLabel());
  }
  stackCheckLabel = annotateBytecodeHere();
}

namespace {

// While a profile semaphore is installed, a primitive call looks at the profiling tick before and
// after the call; a due sample is taken out of line, with newMethod 0 before the call (nothing ran
// yet) and the method after it.
AbstractInstruction* genJumpIfProfileTick() {
  gen(Opcode::MoveAwR, addressWord(&nextProfileTick), ScratchReg);
  gen(Opcode::MoveAwR, addressWord(reinterpret_cast<const std::uint8_t*>(&nextProfileTick) + 4), ClassReg);
  gen(Opcode::OrRR, ClassReg, ScratchReg);
  return genJump(Opcode::JumpNonZero);
}

void genProfileTickCall(AbstractInstruction* test, AbstractInstruction* resume, bool clearNewMethod) {
  jmpTarget(test, gLabel());
  if (clearNewMethod) {
    gen(Opcode::MoveCqR, 0, ScratchReg);
    gen(Opcode::MoveRAw, ScratchReg, addressWord(&newMethod));
  }
  CallRT(static_cast<Address>(reinterpret_cast<std::uintptr_t>(&ceCheckProfileTick)));
  jmpTarget(gen(Opcode::Jump), resume);
}

// The interpreter's registers get the machine code's state, and the call runs on the native stack.
void genSaveStateAndSwitchToNativeStack() {
  genPushRegisterArgs();
  gen(Opcode::MoveRAw, FramePtrReg, addressWord(&framePointer));
  gen(Opcode::PopR, ScratchReg);
  gen(Opcode::MoveRAw, ScratchReg, addressWord(&instructionPointer));
  gen(Opcode::MoveRAw, StackPtrReg, addressWord(&stackPointer));
  if (debugPrimCallStackOffset == 0) {
    gen(Opcode::MoveAwR, addressWord(&CStackPointer), StackPtrReg);
  } else {
    gen(Opcode::MoveAwR, addressWord(&CStackPointer), ScratchReg);
    gen(Opcode::SubCqR, debugPrimCallStackOffset, ScratchReg);
    gen(Opcode::MoveRR, ScratchReg, StackPtrReg);
  }
  gen(Opcode::MoveAwR, addressWord(&CFramePointer), FramePtrReg);
}

// The method's selector goes into the primitive trace log, whose byte index wraps at 256.
void genAppendSelectorToPrimTraceLog() {
  gen(Opcode::MoveCqR, 0, SendInfoReg);
  gen(Opcode::MoveCwR, addressWord(&primTraceLogIndex), ClassReg);
  gen(Opcode::MoveMbrR, 0, ClassReg, SendInfoReg);
  gen(Opcode::LoadEffectiveAddressMwrR, 1, SendInfoReg, ScratchReg);
  gen(Opcode::MoveRMbr, ScratchReg, 0, ClassReg);
  annotate(methodLabelReference(Opcode::MoveCwR, ClassReg), AnnotationType::AbsolutePC);
  gen(Opcode::MoveMwrR, static_cast<std::int32_t>(offsetof(KezMethod, selector)), ClassReg, ScratchReg);
  gen(Opcode::MoveCwR, addressWord(&primTraceLog[0]), ClassReg);
  gen(Opcode::MoveRXwrR, ScratchReg, SendInfoReg, ClassReg);
}

// Back on the Smalltalk stack: a success returns the primitive's result, a failure falls through
// into the method's own code with the receiver in ReceiverReg. Answers the failure jump.
AbstractInstruction* genReturnOrFallThrough() {
  gen(Opcode::MoveAwR, addressWord(&instructionPointer), ClassReg);
  genLoadStackPointers();
  gen(Opcode::MoveAwR, addressWord(&primFailCode), ScratchReg);
  gen(Opcode::PushR, ClassReg);
  gen(Opcode::CmpCqR, 0, ScratchReg);
  AbstractInstruction* fail = genJump(Opcode::JumpNonZero);
  gen(Opcode::MoveMwrR, 4, StackPtrReg, ReceiverReg);
  gen(Opcode::RetN, 4);
  return fail;
}

}  // namespace

std::int32_t compileInterpreterPrimitive(Address function) {
  const auto index = static_cast<std::uint32_t>(primitiveIndex);
  const std::uint32_t flags = primitivePropertyFlags(index);
  genSaveStateAndSwitchToNativeStack();
  const bool profiling = (flags & 8) != 0;
  AbstractInstruction* tickBefore = profiling ? genJumpIfProfileTick() : nullptr;
  AbstractInstruction* afterTickBefore = profiling ? gLabel() : nullptr;
  if ((traceFlags & 8) != 0) genAppendSelectorToPrimTraceLog();
  AbstractInstruction* retry = gen(Opcode::MoveCqR, 0, ScratchReg);
  gen(Opcode::MoveRAw, ScratchReg, addressWord(&primFailCode));
  gen(Opcode::MoveCqR, methodOrBlockNumArgs, ScratchReg);
  gen(Opcode::MoveRAw, ScratchReg, addressWord(&argumentCount));
  if ((flags & 2) != 0) {
    gen(Opcode::MoveCwR, static_cast<std::int32_t>(function), ScratchReg);
    gen(Opcode::MoveRAw, ScratchReg, addressWord(&primitiveFunctionPointer));
  }
  if ((flags & 5) != 0) {
    annotate(methodLabelReference(Opcode::MoveCwR, ClassReg), AnnotationType::AbsolutePC);
    gen(Opcode::MoveMwrR, static_cast<std::int32_t>(offsetof(KezMethod, methodObject)), ClassReg, ScratchReg);
    gen(Opcode::MoveRAw, ScratchReg, addressWord(&newMethod));
  }
  gen(Opcode::PrefetchAw, addressWord(&primFailCode));
  if ((flags & 4) != 0 || mayCompactCodeZone(index)) {
    // The entry calls the function that the prologue stored into primitiveFunctionPointer.
    annotate(genJumpToAddress(Opcode::JumpLong,
                              profiling ? ceCallPrimitiveEnterKezCodeProfiling : ceCallPrimitiveEnterKezCode),
             AnnotationType::RuntimeCall);
    primInvokeLabel = gLabel();
    if ((flags & 4) != 0) needsFrame = true;
    if (profiling) {
      AbstractInstruction* over = genJump(Opcode::Jump);
      genProfileTickCall(tickBefore, afterTickBefore, true);
      jmpTarget(over, gLabel());
    }
    return 0;
  }
  CallRT(function);
  primInvokeLabel = gLabel();
  AbstractInstruction* tickAfter = profiling ? genJumpIfProfileTick() : nullptr;
  AbstractInstruction* afterTickAfter = profiling ? gLabel() : nullptr;
  if (accessorDepthForPrimitiveIndex(index) >= 0) {
    gen(Opcode::MoveAwR, addressWord(&primFailCode), ScratchReg);
    gen(Opcode::CmpCqR, 0, ScratchReg);
    AbstractInstruction* on = genJump(Opcode::JumpZero);
    CallRT(
        static_cast<Address>(reinterpret_cast<std::uintptr_t>(&ceCheckForAndFollowForwardedPrimitiveState)));
    gen(Opcode::CmpCqR, 0, ScratchReg);
    jmpTarget(genJump(Opcode::JumpNonZero), retry);
    jmpTarget(on, gLabel());
  }
  maybeCompileAllocFillerCheck();
  AbstractInstruction* fail = genReturnOrFallThrough();
  if (profiling) {
    genProfileTickCall(tickBefore, afterTickBefore, true);
    genProfileTickCall(tickAfter, afterTickAfter, false);
  }
  jmpTarget(fail, gLabel());
  gen(Opcode::MoveMwrR, 4 * methodOrBlockNumArgs + 4, StackPtrReg, ReceiverReg);
  return 0;
}

std::int32_t compileFallbackToInterpreterPrimitive() {
  const Address function = static_cast<Address>(
      reinterpret_cast<std::uintptr_t>(primitiveTableEntry(static_cast<std::uint32_t>(primitiveIndex))));
  return compileInterpreterPrimitive(function);
}

void compileBlockFramedEntry(BlockStart& block) {
  annotateBytecode(block.entryLabel);
  gen(Opcode::PushR, FramePtrReg);
  gen(Opcode::MoveRR, StackPtrReg, FramePtrReg);
  annotate(genLabelReference(block.headerFlagLabel, Opcode::PushCw), AnnotationType::AbsolutePC);
  genPushConstant(nilObject());
  gen(Opcode::MoveMwrR, 8, ReceiverReg, ScratchReg);
  genEnsureObjInRegNotForwardedscratchReg(ScratchReg, ClassReg);
  gen(Opcode::MoveMwrR, 28, ScratchReg, ClassReg);
  genEnsureOopInRegNotForwardedscratchReg(ClassReg, ScratchReg);
  gen(Opcode::PushR, ClassReg);
  for (std::int32_t j = 0; j < block.numCopied; ++j) {
    gen(Opcode::MoveMwrR, 20 + 4 * j, ReceiverReg, ScratchReg);
    gen(Opcode::PushR, ScratchReg);
  }
  gen(Opcode::MoveRR, ClassReg, ReceiverReg);
  compileStackCheck(true);
  block.stackCheckLabel = stackCheckLabel;
  if (block.numInitialNils == 1) {
    genPushConstant(nilObject());
  } else if (block.numInitialNils > 1) {
    genMoveConstantR(nilObject(), ScratchReg);
    for (std::int32_t i = 0; i < block.numInitialNils; ++i) gen(Opcode::PushR, ScratchReg);
  }
  if ((traceFlags & 4) != 0) CallRT(ceTraceBlockActivationTrampoline);
}

void compileBlockFramelessEntry(BlockStart& block) {
  annotateBytecode(block.entryLabel);
  annotateBytecode(block.entryLabel);
  gen(Opcode::MoveMwrR, 8, ReceiverReg, ScratchReg);
  genEnsureObjInRegNotForwardedscratchReg(ScratchReg, ClassReg);
  gen(Opcode::MoveMwrR, 28, ScratchReg, ReceiverReg);
  genEnsureOopInRegNotForwardedscratchReg(ReceiverReg, ScratchReg);
  block.stackCheckLabel = nullptr;
}

namespace {

// Start pcs are compared as the closure holds them: SmallIntegers of the pc counted from 1.
std::int32_t startPCWord(const BlockStart& block) { return 2 * (block.startpc + 1) + 1; }

void compileBlockDispatchFromto(BlockStart* blocks, std::int32_t lo, std::int32_t hi) {
  while (lo != hi) {
    const std::int32_t mid = (lo + hi) / 2;
    gen(Opcode::CmpCqR, startPCWord(blocks[mid]), ScratchReg);
    if (lo == mid) {
      jmpTarget(genJump(Opcode::JumpLessOrEqual), blocks[mid].entryLabel);
      lo = mid + 1;
    } else if (hi == mid + 1) {
      jmpTarget(genJump(Opcode::JumpGreater), blocks[hi].entryLabel);
      hi = mid;
    } else {
      AbstractInstruction* upper = genJump(Opcode::JumpGreater);
      compileBlockDispatchFromto(blocks, lo, mid);
      jmpTarget(upper, gLabel());
      lo = mid + 1;
    }
  }
  jmpTarget(genJump(Opcode::Jump), blocks[lo].entryLabel);
}

}  // namespace

void compileBlockDispatch(BlockStart* blocks, std::int32_t count) {
  blockEntryNoContextSwitch = gen(Opcode::MoveCqR, 0, SendInfoReg);
  AbstractInstruction* join = genJump(Opcode::Jump);
  blockEntryLabel = gen(Opcode::MoveRR, ReceiverReg, SendInfoReg);
  jmpTarget(join, gLabel());
  if (count > 1) gen(Opcode::MoveMwrR, 12, ReceiverReg, ScratchReg);
  compileBlockDispatchFromto(blocks, 0, count - 1);
}

}  // namespace jexlet
