#include "tests/vm/jit/machine_code_runner.h"

#include <gtest/gtest.h>

#include "vm/host.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/inline_primitives.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/remembered_set.h"
#include "vm/memory/spaces.h"

namespace jexlet::test {

namespace {

using O = Opcode;
using namespace reg;

// What the generated entry reads and writes; machine code addresses them absolutely.
struct Words {
  Registers in;
  Registers out;
  std::uint32_t exit;
  Address savedSP;
  Address exitSP;
  std::array<Oop, 3> stack;
  std::uint32_t storeChecks;
  std::uint32_t scavengeRequests;
};
Words words;

std::array<AbstractInstruction, 6000> instructions;
AbstractInstruction* recordLabel;

std::int32_t addressWord(const void* variable) { return static_cast<std::int32_t>(addressOf(variable)); }

void genSetExit(Exit exit) {
  gen(O::MoveCwR, static_cast<std::int32_t>(exit), EAX);
  gen(O::MoveRAw, EAX, addressWord(&words.exit));
}

// Stands in for the call of the interpreter's primitive: it pushes the register arguments as the
// real call does, then leaves.
std::int32_t leaveForInterpreterPrimitive() {
  genPushRegisterArgs();
  genSetExit(Exit::InterpreterPrimitive);
  genJump(O::Jump, recordLabel);
  return 0;
}

Oop rememberReceiver(Oop receiver) {
  ++words.storeChecks;
  remember(receiver);
  return receiver;
}

void countScavengeRequest() { ++words.scavengeRequests; }

// Calls a cdecl function on a 16-byte aligned stack.
void genAlignedCall(void* function, bool passReceiver) {
  gen(O::PushR, EBP);
  gen(O::MoveRR, ESP, EBP);
  gen(O::AndCqR, -16, ESP);
  if (passReceiver) {
    gen(O::SubCqR, 12, ESP);
    gen(O::PushR, EDX);
  }
  genCall(addressOf(function));
  gen(O::MoveRR, EBP, ESP);
  gen(O::PopR, EBP);
}

Address assemble(Address at) {
  computeMaximumSizes();
  const std::uint32_t size = generateInstructionsAt(at);
  if (at + size > memory + kezCodeSize) error("the test's code does not fit the zone");
  outputInstructionsAt(at);
  return at + size;
}

// The store check answers the receiver in EDX and may change EAX and ECX, which it does.
Address generateStoreCheckStandIn(Address at) {
  resetInstructions(instructions);
  genAlignedCall(reinterpret_cast<void*>(rememberReceiver), true);
  gen(O::MoveRR, EAX, EDX);
  gen(O::MoveCwR, 0x0BAD0BAD, EAX);
  gen(O::MoveCwR, 0x0BAD0BAD, ECX);
  gen(O::RetN, 0);
  return assemble(at);
}

// The scavenge request keeps every register.
Address generateScavengeStandIn(Address at) {
  resetInstructions(instructions);
  for (const std::int32_t r : {EAX, ECX, EDX}) gen(O::PushR, r);
  genAlignedCall(reinterpret_cast<void*>(countScavengeRequest), false);
  for (const std::int32_t r : {EDX, ECX, EAX}) gen(O::PopR, r);
  gen(O::RetN, 0);
  return assemble(at);
}

constexpr Address alignedTo8(Address address) { return (address + 7) & ~Address{7}; }

Address codeStart;
Address scratchNext;
constexpr std::uint32_t scratchBytes = 4096;

}  // namespace

MachineCodeRunner::MachineCodeRunner() {
  if (!jxMakeMemoryExecutableFromTo(memory, memory + kezCodeSize - 1))
    error("the code zone is not executable");
  words = {};
  ceStoreCheckTrampoline = memory;
  ceSheduleScavengeTrampoline = alignedTo8(generateStoreCheckStandIn(ceStoreCheckTrampoline));
  scratchNext = alignedTo8(generateScavengeStandIn(ceSheduleScavengeTrampoline));
  codeStart = alignedTo8(scratchNext + scratchBytes);
  genFallbackToInterpreterPrimitive = leaveForInterpreterPrimitive;
  // A method without bytecodes of its own unless a test gives one.
  initialPC = 0;
  endPC = -1;
}

MachineCodeRunner::~MachineCodeRunner() { genFallbackToInterpreterPrimitive = nullptr; }

Address MachineCodeRunner::scratchArea(std::uint32_t bytes) {
  const Address area = scratchNext;
  scratchNext = alignedTo8(scratchNext + bytes);
  if (scratchNext > codeStart) error("the test's scratch area is full");
  return area;
}

std::uint32_t MachineCodeRunner::storeChecks() const { return words.storeChecks; }
std::uint32_t MachineCodeRunner::scavengeRequests() const { return words.scavengeRequests; }

MachineRun MachineCodeRunner::run(const std::function<void()>& generate, Registers in, std::int32_t numArgs,
                                  const std::function<void(Address)>& beforeRun) {
  resetInstructions(instructions);
  methodOrBlockNumArgs = numArgs;
  regArgsHaveBeenPushed = false;

  for (const std::int32_t r : {EBX, ESI, EDI, EBP}) gen(O::PushR, r);
  gen(O::MoveRAw, ESP, addressWord(&words.savedSP));
  gen(O::MoveAwR, addressWord(&words.in.receiver), EDX);
  gen(O::MoveAwR, addressWord(&words.in.arg0), ESI);
  gen(O::MoveAwR, addressWord(&words.in.arg1), EDI);
  AbstractInstruction* pushReturnAddress = gen(O::PushCw, 0);
  AbstractInstruction* enter = genJump(O::Jump);

  recordLabel = gLabel();
  gen(O::MoveRAw, EDX, addressWord(&words.out.receiver));
  gen(O::MoveRAw, ESI, addressWord(&words.out.arg0));
  gen(O::MoveRAw, EDI, addressWord(&words.out.arg1));
  gen(O::MoveRAw, ESP, addressWord(&words.exitSP));
  for (std::int32_t i = 0; i < 3; ++i) {
    gen(O::MoveMwrR, 4 * (i + 1), ESP, EAX);
    gen(O::MoveRAw, EAX, addressWord(&words.stack[static_cast<std::size_t>(i)]));
  }
  AbstractInstruction* finish = gen(O::MoveAwR, addressWord(&words.savedSP), ESP);
  for (const std::int32_t r : {EBP, EDI, ESI, EBX}) gen(O::PopR, r);
  gen(O::RetN, 0);

  AbstractInstruction* returned = gLabel();
  addLabelReference(returned, pushReturnAddress);
  gen(O::MoveRAw, EDX, addressWord(&words.out.receiver));
  gen(O::MoveRAw, ESI, addressWord(&words.out.arg0));
  gen(O::MoveRAw, EDI, addressWord(&words.out.arg1));
  gen(O::MoveRAw, ESP, addressWord(&words.exitSP));
  genSetExit(Exit::Returned);
  genJump(O::Jump, finish);

  AbstractInstruction* target = gLabel();
  genSetExit(Exit::Target);
  genJump(O::Jump, recordLabel);

  jmpTarget(enter, gLabel());
  generate();
  genSetExit(Exit::Body);
  genJump(O::Jump, recordLabel);

  assemble(codeStart);
  if (beforeRun) beforeRun(target->address);
  words.in = in;
  words.out = {};
  words.exit = 0;
  words.stack = {};
  reinterpret_cast<void (*)()>(codeStart)();

  MachineRun result;
  result.exit = static_cast<Exit>(words.exit);
  result.registers = words.out;
  // The entry pushed one return address; a return pops it.
  const Address entrySP = words.savedSP - 4;
  result.pushedWords =
      static_cast<std::int32_t>(entrySP - words.exitSP) / 4 + (result.exit == Exit::Returned ? 1 : 0);
  result.stack = words.stack;
  return result;
}

}  // namespace jexlet::test
