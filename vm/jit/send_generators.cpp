// A send site: the operands where the calling convention wants them, then the 5-byte load of the
// inline-cache tag and the 5-byte call that linking rewrites.
#include "vm/jit/bytecode_generators.h"
#include "vm/jit/compiler.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/spaces.h"

namespace jexlet {
namespace {

using namespace reg;

std::int32_t genMarshalledSend(Oop selector, std::int32_t numArgs, const Address* routines) {
  // The selector becomes a literal in the machine code, so a young one must mark the method as
  // having a young referent.
  if (isYoung(selector)) hasYoungReferent = true;
  // Index 3 serves every count above 2, so the routine can learn the real one only from
  // SendInfoReg: 5 arguments call routines[3] with 5 there.
  if (numArgs > static_cast<std::int32_t>(numRegArgs)) gen(Opcode::MoveCqR, numArgs, SendInfoReg);
  gen(Opcode::MoveCwR, static_cast<std::int32_t>(bits(selector)), ClassReg);
  annotate(genCall(routines[numArgs < 3 ? numArgs : 3]), AnnotationType::SendCall);
  optStatus = false;
  ssPushRegister(ReceiverReg);
  return 0;
}

}  // namespace

void marshallSendArguments(std::int32_t numArgs) {
  ssFlushTo(simStackPtr - numArgs - 1);
  const std::int32_t receiverIndex = simStackPtr - numArgs;
  if (numArgs <= static_cast<std::int32_t>(numRegArgs)) {
    if (numArgs == 2) {
      // Arguments load from the top down, so Arg0Reg need only be free of the receiver here: the
      // second argument leaves it in the pop below. Arg1Reg must be free of both receiver and
      // first argument. ReceiverReg is loaded last, when no argument can still depend on it.
      ssAllocateRequiredRegupThrough(Arg0Reg, simStackPtr - 2);
      ssAllocateRequiredRegupThrough(Arg1Reg, simStackPtr - 1);
      popToReg(ssValue(0), Arg1Reg);
    } else if (numArgs == 1) {
      ssAllocateRequiredRegupThrough(Arg0Reg, simStackPtr - 1);
    }
    if (numArgs >= 1) popToReg(ssValue(numArgs - 1), Arg0Reg);
    popToReg(ssValue(numArgs), ReceiverReg);
  } else {
    SimStackEntry* receiver = ssValue(numArgs);
    bool receiverRegInUse = false;
    for (std::int32_t i = receiverIndex + 1; i <= simStackPtr; ++i) {
      if ((ssValue(simStackPtr - i)->registerMask() & registerMaskFor(ReceiverReg)) != 0)
        receiverRegInUse = true;
    }
    // With more arguments the receiver must end up both in ReceiverReg and on the stack beneath
    // them. Loading it early would destroy an argument still based on that register, so then
    // everything is pushed first and the receiver is reread, 12 bytes above the stack pointer for
    // 3 arguments.
    if (receiver->spilled || receiverRegInUse) {
      ssFlushTo(simStackPtr);
      gen(Opcode::MoveMwrR, 4 * numArgs, StackPtrReg, ReceiverReg);
    } else {
      storeToReg(receiver, ReceiverReg);
      receiver->kind = StackEntryKind::Register;
      receiver->registerr = ReceiverReg;
      ssFlushTo(simStackPtr);
    }
  }
  ssPop(numArgs + 1);
  optStatus = false;
}

std::int32_t genMarshalledSendnumArgs(Oop selector, std::int32_t numArgs) {
  return genMarshalledSend(selector, numArgs, sendTrampolines);
}

std::int32_t genMarshalledSendSupernumArgs(Oop selector, std::int32_t numArgs) {
  return genMarshalledSend(selector, numArgs, superSendTrampolines);
}

std::int32_t genSendnumArgs(Oop selector, std::int32_t numArgs) {
  marshallSendArguments(numArgs);
  return genMarshalledSendnumArgs(selector, numArgs);
}

std::int32_t genSendSupernumArgs(Oop selector, std::int32_t numArgs) {
  marshallSendArguments(numArgs);
  return genMarshalledSendSupernumArgs(selector, numArgs);
}

}  // namespace jexlet
