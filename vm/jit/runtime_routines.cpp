/*
 * Generates at start-up the routines through which machine code and the run time enter each other.
 * Trampolines save the Smalltalk stack pointers, call a native function on the C stack and return
 * to machine code; enilopmarts load registers from the Smalltalk stack and enter machine code.
 * generateRunTimeRoutines assembles them one after another from methodZoneBase, which each routine
 * advances, and records them in a table that codeEntryFor and codeEntryNameFor search. Values such
 * as heapBase and the boolean objects become constants in the code, so they must be set
 * beforehand.
 */
#include "vm/jit/runtime_routines.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "vm/host.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/jit/abstract_instruction.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/pics.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/failure_code.h"
#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

extern "C" {
// Where native calls begin on the C stack. The routine ceCaptureCStackPointers stores both words,
// and the code of genSmalltalkToCStackSwitch loads them.
jexlet::Address CStackPointer;
jexlet::Address CFramePointer;
std::uint32_t cFramePointerInUse = 1;
}

namespace jexlet {

// Only the export table names these, for tools written for a VM that runs machine code on several
// threads; here they stay 0.
Address realCEEnterKezCodePopReceiverReg, realCECallKezCodePopReceiverReg,
    realCECallKezCodePopReceiverAndClassRegs, realCECallKezCodePopReceiverArg0Regs,
    realCECallKezCodePopReceiverArg1Arg0Regs, ceTryLockVMOwner, ceUnlockVMOwner;

// Machine code reads and writes these words directly.
static_assert(sizeof(stackPointer) == 4 && sizeof(framePointer) == 4 && sizeof(instructionPointer) == 4);
static_assert(sizeof(primFailCode) == 4 && sizeof(newMethod) == 4 && sizeof(argumentCount) == 4);
// The eight bytes of nextProfileTick are read as two separate words by the profiling form of the
// primitive call.
static_assert(sizeof(freeStart) == 4 && sizeof(nextProfileTick) == 8 && sizeof(CStackPointer) == 4);

namespace {

using namespace reg;
using O = Opcode;

// One buffer serves all routines, so a routine has to be assembled before startRoutine is called
// for the next.
std::array<AbstractInstruction, 160> routineInstructions;

Address addressOfWord(const void* word) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(word));
}
std::int32_t operandFor(const void* word) { return static_cast<std::int32_t>(addressOfWord(word)); }
template <typename Function>
Address functionAddress(Function* function) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(function));
}

// Object references in the routine being generated: the instruction whose last four bytes hold one.
std::array<AbstractInstruction*, maxRuntimeObjectRefs> pendingObjectRefs;
// The pending references belong to one routine: the count is reset when a routine starts and again
// once they are recorded.
std::uint32_t pendingObjectRefCount;

void startRoutine() {
  resetInstructions(routineInstructions);
  pendingObjectRefCount = 0;
}

// Keeps the instruction rather than an address, since the place of its literal is unknown until
// assembleRoutine has laid out the code.
AbstractInstruction* genObjectReference(AbstractInstruction* instruction) {
  if (pendingObjectRefCount == pendingObjectRefs.size())
    error("too many object references in run-time routines");
  pendingObjectRefs[pendingObjectRefCount++] = instruction;
  return instruction;
}

void recordRunTimeObjectReferences() {
  for (std::uint32_t i = 0; i < pendingObjectRefCount; ++i) {
    const AbstractInstruction* instruction = pendingObjectRefs[i];
    const Address end = instruction->address + instruction->machineCodeSize;
    // The literal is read back from the written code, so this must run after outputInstructionsAt.
    // Young objects are refused because a scavenge can move them.
    if (isYoung(Oop{literalBeforeFollowingAddress(end)})) {
      error(
          "attempt to generate run-time routine containing young object reference.  Cannot initialize Kezit "
          "run-time.");
    }
    if (runtimeObjectRefIndex == maxRuntimeObjectRefs)
      error("too many object references in run-time routines");
    // The recorded address is the one just after the literal. This index runs on across routines,
    // unlike the pending count.
    objectReferencesInRuntime[runtimeObjectRefIndex++] = end;
  }
  pendingObjectRefCount = 0;
}

void registerRoutine(const char* name, Address address) {
  // The index advances by two for each entry, so a value of 6 means that entry 3 is the next to
  // fill.
  const std::uint32_t index = trampolineTableIndex / 2;
  if (index >= numTrampolines) error("trampoline table overflow");
  trampolineAddresses[index] = {name, address};
  trampolineTableIndex += 2;
}

// Assembles the instructions appended since startRoutine at methodZoneBase, pads to 8 with NOPs and
// registers the routine; answers its address.
Address assembleRoutine(const char* name) {
  const Address start = methodZoneBase;
  computeMaximumSizes();
  generateInstructionsAt(start);
  Address end = outputInstructionsAt(start);
  recordRunTimeObjectReferences();
  // An end of 0x103D gets three NOPs and becomes 0x1040, so the next routine starts on a multiple
  // of 8.
  for (; end % 8 != 0; ++end) *reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(end)) = 0x90;
  // A limit of 0 counts as not set, and the comparison is then passed over.
  if (end >= limitAddress && limitAddress != 0) error("code zone too small for the run-time routines");
  // Advancing the base is what reserves the routine's space: the next routine, or the first method
  // after the last routine, starts here.
  methodZoneBase = end;
  registerRoutine(name, start);
  return start;
}

// The stack switch, the native call, the switch back and the return into the caller's machine code.
void compileTrampolineFornumArgsargargargargsaveRegsresultReg(Address function, std::uint32_t numArgs,
                                                              CallArgument a0, CallArgument a1,
                                                              CallArgument a2, CallArgument a3, bool saveRegs,
                                                              std::int32_t resultReg) {
  genSmalltalkToCStackSwitch();
  compileCallFornumArgsargargargargresultRegsaveRegs(function, numArgs, a0, a1, a2, a3, resultReg, saveRegs);
  genLoadStackPointers();
  // The return address lies on the Smalltalk stack, which has just been restored from
  // stackPointer. A called function that changes that word or the stack's top changes where this
  // return goes.
  gen(O::RetN, 0);
}

// A whole trampoline, registered under name; with appendOpcodes it follows the instructions already
// appended (the register pushes of the send and abort forms).
Address genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
    Address function, const char* name, std::uint32_t numArgs, CallArgument a0 = {}, CallArgument a1 = {},
    CallArgument a2 = {}, CallArgument a3 = {}, bool saveRegs = false, std::int32_t resultReg = 0,
    bool appendOpcodes = false) {
  // With appendOpcodes the caller has already called startRoutine; a second call would discard the
  // instructions it appended.
  if (!appendOpcodes) startRoutine();
  compileTrampolineFornumArgsargargargargsaveRegsresultReg(function, numArgs, a0, a1, a2, a3, saveRegs,
                                                           resultReg);
  return assembleRoutine(name);
}

Address genTrampolineForcalled(Address function, const char* name) {
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(function, name,
                                                                                            0);
}

// A negative count stands for three or more arguments. The number is then unknown while generating
// and is taken from SendInfoReg at run time.
CallArgument countArgument(std::int32_t numArgs) {
  return numArgs < 0 ? registerArgument(SendInfoReg) : constantArgument(numArgs);
}
// The routine for three or more arguments (-1) finds them all on the stack already.
std::int32_t layoutArgs(std::int32_t numArgs) { return numArgs < 0 ? 3 : numArgs; }

Address genSendTrampolineFornumArgscalledargargargarg(const char* base, std::int32_t numArgs,
                                                      std::int32_t superFlag) {
  startRoutine();
  // The register arguments are pushed before the stack switch, so that they land on the Smalltalk
  // stack and are covered by the saved stackPointer.
  genPushRegisterArgsForNumArgs(layoutArgs(numArgs));
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceSendsupertonumArgs), trampolineNamenumArgs(base, numArgs), 4,
      registerArgument(ClassReg), constantArgument(superFlag), registerArgument(ReceiverReg),
      countArgument(numArgs), false, 0, true);
}

Address genMethodAbortTrampoline(std::int32_t numArgs) {
  startRoutine();
  // Two failures share a method's abort call. Zero in ReceiverReg means a stack overflow, with
  // SendInfoReg as the argument; any other value is the receiver whose class check failed.
  gen(O::CmpCqR, 0, ReceiverReg);
  AbstractInstruction* classCheckFailed = genJump(O::JumpNonZero);
  genSmalltalkToCStackSwitch();
  // No code switches back after this call, and the next instruction belongs to the other path, so
  // ceStackOverflow must not return here.
  compileCallFornumArgsargargargargresultRegsaveRegs(functionAddress(&ceStackOverflow), 1,
                                                     registerArgument(SendInfoReg), {}, {}, {}, 0, false);
  jmpTarget(classCheckFailed, gLabel());
  // At this point the return addresses of the abort call and of the send are both on the stack.
  // ceSICMiss relies on finding them on top in that order.
  genPushRegisterArgsForAbortMissNumArgs(layoutArgs(numArgs));
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceSICMiss), trampolineNamenumArgs("ceMethodAbort", numArgs), 1,
      registerArgument(ReceiverReg), {}, {}, {}, false, 0, true);
}

Address genPICAbortTrampoline(std::int32_t numArgs) {
  startRoutine();
  // Pushed ahead of the test because both paths need the arguments on the Smalltalk stack.
  genPushRegisterArgsForAbortMissNumArgs(layoutArgs(numArgs));
  // Zero comes from a PIC's not-understood entry; the interpret stub and the open PIC's hit path
  // arrive with a non-zero value. Either way SendInfoReg holds the method.
  gen(O::CmpCqR, 0, ClassReg);
  AbstractInstruction* notUnderstood = genJump(O::JumpZero);
  genSmalltalkToCStackSwitch();
  // As with a stack overflow, there is no way back from this call: returning would run into the
  // not-understood path.
  compileCallFornumArgsargargargargresultRegsaveRegs(functionAddress(&ceInterpretMethodFromPICreceiver), 2,
                                                     registerArgument(SendInfoReg),
                                                     registerArgument(ReceiverReg), {}, {}, 0, false);
  jmpTarget(notUnderstood, gLabel());
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceMNUFromPICMNUMethodreceiver), trampolineNamenumArgs("cePICAbort", numArgs), 2,
      registerArgument(SendInfoReg), registerArgument(ReceiverReg), {}, {}, false, 0, true);
}

// The end code of a closed PIC has put the PIC's address in ClassReg, and it becomes the first
// argument of the miss handler.
Address genPICMissTrampoline(std::int32_t numArgs) {
  startRoutine();
  genPushRegisterArgsForNumArgs(layoutArgs(numArgs));
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceCPICMissreceiver), trampolineNamenumArgs("cePICMiss", numArgs), 2,
      registerArgument(ClassReg), registerArgument(ReceiverReg), {}, {}, false, 0, true);
}

// Pops the return address into instructionPointer first.
Address genTrampolinePoppingReturnAddress(Address function, const char* name, std::uint32_t numArgs,
                                          CallArgument a0 = {}) {
  startRoutine();
  // Popped before the switch stores the stack pointer, so the function sees the stack without its
  // return address and finds that in instructionPointer. The final return uses whatever word the
  // function leaves on top.
  gen(O::PopR, ScratchReg);
  gen(O::MoveRAw, ScratchReg, operandFor(&instructionPointer));
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      function, name, numArgs, a0, {}, {}, {}, false, 0, true);
}

Address genMustBeBooleanTrampolineForcalled(Oop boolean, const char* name) {
  startRoutine();
  // The sum of ScratchReg and the boolean's address is the argument, so the calling code must
  // leave its value less that address. With the boolean at 0x2000, a ScratchReg of 0x30 passes
  // 0x2030. The literal is an object reference and is recorded as such.
  genObjectReference(gen(O::AddCwR, static_cast<std::int32_t>(bits(boolean)), ScratchReg));
  return genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceSendMustBeBoolean), name, 1, registerArgument(ScratchReg), {}, {}, {}, false, 0,
      true);
}

// Enilopmarts: load the Smalltalk pointers and pop the named registers; the return lands in
// machine code.
Address genEnilopmart(const char* name, std::initializer_list<std::int32_t> pops) {
  startRoutine();
  genLoadStackPointers();
  // Registers are popped in list order, so the last one named lies deepest. The word beneath them
  // must be the machine code address to enter, which the return consumes.
  for (const std::int32_t r : pops) gen(O::PopR, r);
  gen(O::RetN, 0);
  return assembleRoutine(name);
}

// Expects on the Smalltalk stack, from the top, the ClassReg value, the address to enter, the
// return address, the arguments with the last on top, and the receiver. For numArgs 1 that is five
// words. The table of names covers 0 to 2 arguments.
Address genCallPICEnilopmartNumArgs(std::uint32_t numArgs) {
  startRoutine();
  genLoadStackPointers();
  gen(O::PopR, ClassReg);
  gen(O::PopR, ScratchReg);
  gen(O::PopR, SendInfoReg);
  if (numArgs == 2) gen(O::PopR, Arg1Reg);
  if (numArgs >= 1) gen(O::PopR, Arg0Reg);
  gen(O::PopR, ReceiverReg);
  // With the return address pushed back and the operands in registers, the code entered finds the
  // same state as after a call from a send site.
  gen(O::PushR, SendInfoReg);
  gen(O::JumpR, ScratchReg);
  static constexpr const char* names[] = {"ceCallPIC0Args", "ceCallPIC1Args", "ceCallPIC2Args"};
  return assembleRoutine(names[numArgs]);
}

// Leaves the primitive's result in ReceiverReg and returns to the machine code that called it. A
// primitive that switched processes or activated an interpreted method left a bytecode address
// there instead: the run time continues with whatever now runs.
void genReturnToMethodAfterPrimitive() {
  gen(O::MoveAwR, operandFor(&instructionPointer), ClassReg);
  gen(O::CmpCwR, static_cast<std::int32_t>(heapBase), ClassReg);
  // The code zone lies below heapBase, so a smaller instructionPointer is a machine code address
  // and anything else is taken for a bytecode address. The jump is the unsigned form, as addresses
  // need.
  AbstractInstruction* inMachineCode = genJump(O::JumpBelow);
  gen(O::MoveAwR, operandFor(&CStackPointer), StackPtrReg);
  genCall(functionAddress(&ceResumeAfterPrimitive));
  jmpTarget(inMachineCode, gLabel());
  genLoadStackPointers();
  // The result is on top of the stack. It is read before its slot is reused for the return
  // address, which the return then pops, leaving the stack one word shorter.
  gen(O::MoveMwrR, 0, StackPtrReg, ReceiverReg);
  gen(O::MoveRMwr, ClassReg, 0, StackPtrReg);
  gen(O::RetN, 0);
}

// The jump-form primitive call enters at callEntry: a call, so that the primitive's return is a
// matched one, to the routine's first instructions, a jump through primitiveFunctionPointer. The
// primitive returns to the instruction after the call, the answer, which never moves.
Address genPrimReturnEnterKezCodeEnilopmart(bool profiling, Address& callEntry) {
  startRoutine();
  // Taken now because assembleRoutine moves methodZoneBase on; the call below has to reach this
  // first instruction.
  const Address start = methodZoneBase;
  gen(O::MoveAwR, operandFor(&primitiveFunctionPointer), ScratchReg);
  gen(O::JumpR, ScratchReg);
  AbstractInstruction* entry = gLabel();
  genCall(start);
  AbstractInstruction* returnPoint = gLabel();
  if (profiling) {
    gen(O::MoveAwR, operandFor(&nextProfileTick), ScratchReg);
    gen(O::MoveAwR, operandFor(reinterpret_cast<const std::uint8_t*>(&nextProfileTick) + 4), ClassReg);
    // The 64-bit tick is zero only when both halves are, so one OR decides whether the check can
    // be skipped.
    gen(O::OrRR, ClassReg, ScratchReg);
    AbstractInstruction* noTick = genJump(O::JumpZero);
    genCall(functionAddress(&ceCheckProfileTick));
    jmpTarget(noTick, gLabel());
  }
  // Must come before the failure test, because this check can itself set primFailCode.
  maybeCompileAllocFillerCheck();
  gen(O::MoveAwR, operandFor(&primFailCode), ScratchReg);
  gen(O::CmpCqR, 0, ScratchReg);
  AbstractInstruction* failedPrimitive = genJump(O::JumpNonZero);
  genReturnToMethodAfterPrimitive();
  jmpTarget(failedPrimitive, gLabel());
  gen(O::MoveAwR, operandFor(&newMethod), SendInfoReg);
  // Restarts the C stack at its aligned beginning, which the padding of the following call is
  // computed from.
  gen(O::MoveAwR, operandFor(&CStackPointer), StackPtrReg);
  compileCallFornumArgsargargargargresultRegsaveRegs(functionAddress(&ceActivateFailingPrimitiveMethod), 1,
                                                     registerArgument(SendInfoReg), {}, {}, {}, 0, false);
  // A second copy for the failure path, since activating the method can again leave either a
  // machine code or a bytecode address.
  genReturnToMethodAfterPrimitive();
  assembleRoutine(profiling ? "cePrimReturnEnterKezCodeProfiling" : "cePrimReturnEnterKezCode");
  // Labels have addresses only after assembleRoutine has placed the code, so both results are read
  // here.
  callEntry = entry->address;
  return returnPoint->address;
}

void maybeGenerateCheckFeatures() {
  startRoutine();
  // CPUID overwrites EAX, EBX, ECX and EDX. The last three are saved for the caller, while EAX
  // carries the answer.
  for (const std::int32_t r : {EDX, ECX, EBX}) gen(O::PushR, r);
  gen(O::MoveCqR, 1, EAX);
  gen(O::CPUID);
  // The feature flags of leaf 1 arrive in EDX and must be copied before EDX is popped.
  gen(O::MoveRR, EDX, EAX);
  for (const std::int32_t r : {EBX, ECX, EDX}) gen(O::PopR, r);
  gen(O::RetN, 0);
  ceCheckFeaturesFunction = assembleRoutine("ceCheckFeaturesFunction");
  // The routine runs as soon as it is written, so the code zone must be executable by now.
  processorFeatureFlags =
      reinterpret_cast<std::uint32_t (*)()>(static_cast<std::uintptr_t>(ceCheckFeaturesFunction))();
}

void genGetLeafCallStackPointer() {
  startRoutine();
  // On entry ESP points at the return address pushed by the call, and that is the value answered.
  gen(O::MoveRR, ESP, EAX);
  gen(O::RetN, 0);
  ceGetSP = assembleRoutine("ceGetSP");
}

// The native stack pointer after the return, rounded down so that the calls made from it are
// aligned to 16 bytes.
void generateCaptureCStackPointers() {
  startRoutine();
  gen(O::MoveRAw, EBP, operandFor(&CFramePointer));
  gen(O::MoveRR, ESP, EAX);
  // Adding 4 steps over the return address. An ESP of 0xBFFF1238 becomes 0xBFFF123C, which the
  // mask lowers to 0xBFFF1230.
  gen(O::AddCqR, 4, EAX);
  gen(O::AndCqR, -16, EAX);
  gen(O::MoveRAw, EAX, operandFor(&CStackPointer));
  gen(O::RetN, 0);
  ceCaptureCStackPointers = assembleRoutine("ceCaptureCStackPointers");
}

void generateSendTrampolines() {
  // Index 3 of each table is the routine for three or more arguments, generated with a count of
  // -1.
  for (std::int32_t n = 0; n < 4; ++n)
    sendTrampolines[n] = genSendTrampolineFornumArgscalledargargargarg("ceSend", n < 3 ? n : -1, 0);
  for (std::int32_t n = 0; n < 4; ++n)
    superSendTrampolines[n] = genSendTrampolineFornumArgscalledargargargarg("ceSuperSend", n < 3 ? n : -1, 1);
  // The eight send routines are assembled one after another, so these two addresses bound them.
  // Nothing else may be generated between the two loops.
  firstSend = sendTrampolines[0];
  lastSend = superSendTrampolines[3];
  for (std::int32_t n = 0; n < 4; ++n) methodAbortTrampolines[n] = genMethodAbortTrampoline(n < 3 ? n : -1);
  for (std::int32_t n = 0; n < 4; ++n) picAbortTrampolines[n] = genPICAbortTrampoline(n < 3 ? n : -1);
  for (std::int32_t n = 0; n < 4; ++n) picMissTrampolines[n] = genPICMissTrampoline(n < 3 ? n : -1);
}

void generateObjectModelTrampolines() {
  // The function's answer goes into ReceiverReg. Registers are not saved here, so the calling code
  // cannot count on the others surviving.
  ceStoreCheckTrampoline = genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceRemember), "ceStoreCheckTrampoline", 1, registerArgument(ReceiverReg), {}, {}, {},
      false, ReceiverReg);
  // With saveRegs and no result register, the six saved registers come back unchanged.
  ceSheduleScavengeTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceSheduleScavenge), "ceSheduleScavengeTrampoline", 0, {}, {}, {}, {}, true);
  // The frame's context, married when it has none; every other register survives.
  const Address context = functionAddress(&ceActiveContext);
  // The four context routines wrap the same function in the same way and differ only in name and
  // address.
  ceSmallActiveContextInMethodTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          context, "ceSmallMethodContext", 0, {}, {}, {}, {}, true, ReceiverReg);
  ceSmallActiveContextInBlockTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          context, "ceSmallBlockContext", 0, {}, {}, {}, {}, true, ReceiverReg);
  ceLargeActiveContextInMethodTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          context, "ceLargeMethodContext", 0, {}, {}, {}, {}, true, ReceiverReg);
  ceLargeActiveContextInBlockTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          context, "ceLargeBlockContext", 0, {}, {}, {}, {}, true, ReceiverReg);
  ceSendMustBeBooleanAddFalseTrampoline =
      genMustBeBooleanTrampolineForcalled(falseObject(), "ceSendMustBeBooleanAddFalseTrampoline");
  ceSendMustBeBooleanAddTrueTrampoline =
      genMustBeBooleanTrampolineForcalled(trueObject(), "ceSendMustBeBooleanAddTrueTrampoline");
}

void generateReturnAndCheckTrampolines() {
  ceNonLocalReturnTrampoline = genTrampolinePoppingReturnAddress(
      functionAddress(&ceNonLocalReturn), "ceNonLocalReturnTrampoline", 1, registerArgument(ReceiverReg));
  ceBaseFrameReturnTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceBaseFrameReturn), "ceBaseFrameReturnTrampoline", 1,
          registerArgument(ReceiverReg));
  ceCheckForInterruptsTrampoline = genTrampolinePoppingReturnAddress(functionAddress(&ceCheckForInterrupts),
                                                                     "ceCheckForInterruptsTrampoline", 0);
  // The answer replaces the second argument in SendInfoReg, whereas the store routine below
  // answers in ReceiverReg.
  ceFetchContextInstVarTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceContextinstVar), "ceFetchContextInstVarTrampoline", 2,
          registerArgument(ReceiverReg), registerArgument(SendInfoReg), {}, {}, false, SendInfoReg);
  ceStoreContextInstVarTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceContextinstVarvalue), "ceStoreContextInstVarTrampoline", 3,
          registerArgument(ReceiverReg), registerArgument(SendInfoReg), registerArgument(ClassReg), {}, false,
          ReceiverReg);
  ceReturnToInterpreterTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceReturnToInterpreter), "ceReturnToInterpreterTrampoline", 1,
          registerArgument(ReceiverReg));
  // A frame that cannot be resumed is returned into with the value in the receiver register.
  ceCannotResumeTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceCannotResume), "ceCannotResumeTrampoline", 1, registerArgument(ReceiverReg));
}

void generateEnilopmarts() {
  ceEnterKezCodePopReceiverReg = genEnilopmart("ceEnterKezCodePopReceiverReg", {ReceiverReg});
  ceCallKezCodePopReceiverReg = genEnilopmart("ceCallKezCodePopReceiverReg", {ReceiverReg});
  ceCallKezCodePopReceiverAndClassRegs =
      genEnilopmart("ceCallKezCodePopReceiverAndClassRegs", {ClassReg, ReceiverReg});
  cePrimReturnEnterKezCode = genPrimReturnEnterKezCodeEnilopmart(false, ceCallPrimitiveEnterKezCode);
  cePrimReturnEnterKezCodeProfiling =
      genPrimReturnEnterKezCodeEnilopmart(true, ceCallPrimitiveEnterKezCodeProfiling);
  ceCallKezCodePopReceiverArg0Regs =
      genEnilopmart("ceCallKezCodePopReceiverArg0Regs", {Arg0Reg, ReceiverReg});
  // The second argument is on top of the stack, so it is popped first and the receiver last.
  ceCallKezCodePopReceiverArg1Arg0Regs =
      genEnilopmart("ceCallKezCodePopReceiverArg1Arg0Regs", {Arg1Reg, Arg0Reg, ReceiverReg});
  for (std::uint32_t n = 0; n < 3; ++n) ceCallPICArgs[n] = genCallPICEnilopmartNumArgs(n);
  ceCall0ArgsPIC = ceCallPICArgs[0];
  ceCall1ArgsPIC = ceCallPICArgs[1];
  ceCall2ArgsPIC = ceCallPICArgs[2];
}

void generateTraceTrampolines() {
  // Registers are saved so that the traced code goes on with the values it had.
  ceTraceLinkedSendTrampoline =
      genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
          functionAddress(&ceTraceLinkedSend), "ceTraceLinkedSendTrampoline", 1,
          registerArgument(ReceiverReg), {}, {}, {}, true);
  ceTraceBlockActivationTrampoline =
      genTrampolineForcalled(functionAddress(&ceTraceBlockActivation), "ceTraceBlockActivationTrampoline");
  ceTraceStoreTrampoline = genTrampolineForcallednumArgsargargargargsaveRegspushLinkRegresultRegappendOpcodes(
      functionAddress(&ceTraceStoreOfinto), "ceTraceStoreTrampoline", 2, registerArgument(ScratchReg),
      registerArgument(ReceiverReg), {}, {}, true);
}

void genPassConstasArgument(std::int32_t constant) { gen(O::PushCw, constant); }

void pushArgument(const CallArgument& argument) {
  if (argument.kind == CallArgument::Kind::Register) {
    gen(O::PushR, argument.value);
  } else {
    genPassConstasArgument(argument.value);
  }
}

// Pushed in this order and popped from the last back to the first. The count of six is also
// written into the padding and the restoring loop of the call generator, so the three must change
// together. The frame and stack pointers are absent because they are reloaded from memory.
constexpr std::int32_t savedRegisters[] = {EDI, ESI, EDX, ECX, EBX, EAX};

}  // namespace

// The Smalltalk pointers must be stored before the C ones replace them in the same registers. Only
// those two registers change, so the others can still hold call arguments afterwards.
void genSmalltalkToCStackSwitch() {
  gen(O::MoveRAw, FramePtrReg, operandFor(&framePointer));
  gen(O::MoveRAw, StackPtrReg, operandFor(&stackPointer));
  gen(O::MoveAwR, operandFor(&CStackPointer), StackPtrReg);
  gen(O::MoveAwR, operandFor(&CFramePointer), FramePtrReg);
}

void maybeCompileAllocFillerCheck() {
  // Decided while generating: with a value of 0 no instruction is emitted, and setting it later
  // does not affect routines already assembled.
  if (checkAllocFiller == 0) return;
  // Eden is filled only below the scavenge threshold.
  gen(O::MoveAwR, operandFor(&freeStart), ClassReg);
  // The threshold becomes a constant in the code, taken from its value at generation time.
  gen(O::CmpCwR, static_cast<std::int32_t>(scavengeThreshold), ClassReg);
  AbstractInstruction* unfilled = genJump(O::JumpAboveOrEqual);
  // An untouched filler word holds its own address. With freeStart at 0x8000 the word there must
  // be 0x8000; any other value means a write past the last object, and the primitive is made to
  // fail.
  gen(O::MoveMwrR, 0, ClassReg, ScratchReg);
  gen(O::CmpRR, ClassReg, ScratchReg);
  AbstractInstruction* intact = genJump(O::JumpZero);
  gen(O::MoveCqR, static_cast<std::int32_t>(PrimitiveFailureCode::WroteBeyondObject), ScratchReg);
  gen(O::MoveRAw, ScratchReg, operandFor(&primFailCode));
  jmpTarget(intact, jmpTarget(unfilled, gLabel()));
}

// Loads what the stack switch saved, or what the run time has since put in those words; this is
// how a native function can change the frame to continue in.
void genLoadStackPointers() {
  gen(O::MoveAwR, operandFor(&stackPointer), StackPtrReg);
  gen(O::MoveAwR, operandFor(&framePointer), FramePtrReg);
}

void compileCallFornumArgsargargargargresultRegsaveRegs(Address function, std::uint32_t numArgs,
                                                        CallArgument a0, CallArgument a1, CallArgument a2,
                                                        CallArgument a3, std::int32_t resultReg,
                                                        bool saveRegs) {
  // Pads so that pushed words and padding fill whole 16-byte blocks, given an aligned stack at the
  // start. Two arguments get 8 bytes of padding; one argument with six saved registers makes 7
  // words and gets 4.
  const std::uint32_t words = numArgs + (saveRegs ? 6 : 0);
  if (words % 4 != 0) gen(O::SubCqR, static_cast<std::int32_t>((4 - words % 4) * 4), StackPtrReg);
  if (saveRegs) {
    for (const std::int32_t r : savedRegisters) gen(O::PushR, r);
  }
  const CallArgument arguments[] = {a0, a1, a2, a3};
  // Pushed from last to first, as the C calling convention expects. The saved registers went
  // before, so they lie above the arguments in memory.
  for (std::uint32_t i = numArgs; i > 0; --i) pushArgument(arguments[i - 1]);
  genCall(function);
  // A resultReg of 0 means that no result is wanted; the answer then stays in EAX and is
  // overwritten if registers are restored.
  const std::int32_t result = resultReg == 0 ? EAX : concreteRegister(resultReg);
  if (result != EAX) gen(O::MoveRR, EAX, result);
  if (!saveRegs) return;
  // Drops the arguments to reach the saved registers. The padding beneath them stays, which is
  // harmless only because trampolines reload the stack pointer next.
  if (numArgs > 0) gen(O::AddCqR, static_cast<std::int32_t>(4 * numArgs), StackPtrReg);
  for (std::int32_t i = 5; i >= 0; --i) {
    // The result register's saved value is skipped so that the answer survives. With a result in
    // EDX, the pops restore EAX, EBX and ECX, step over one word, then restore ESI and EDI.
    if (savedRegisters[i] == result && resultReg != 0) {
      gen(O::AddCqR, 4, StackPtrReg);
    } else {
      gen(O::PopR, savedRegisters[i]);
    }
  }
}

const char* trampolineNamenumArgs(const char* name, std::int32_t numArgs) {
  // The names live as long as the routines; a later start-up (tests make several) reuses them.
  static std::array<std::array<char, 32>, 32> names;
  // One start-up takes 20 of the 32 buffers, for five groups of four routines, so the names of the
  // latest start-up are all intact.
  static std::uint32_t next;
  char* result = names[next++ % names.size()].data();
  // "ceSend" with 2 gives "ceSend2Args" and with -1 gives "ceSendNArgs". The count has to be a
  // single digit.
  std::snprintf(result, names[0].size(), "%s%cArgs", name,
                numArgs < 0 ? 'N' : static_cast<char>('0' + numArgs));
  return result;
}

void genGetActiveContextNumArgslargeinBlock(std::uint32_t numArgs, bool large, bool inBlock) {
  gen(O::MoveCqR, static_cast<std::int32_t>(numArgs), SendInfoReg);
  // The choice is made while generating, so the method's code contains one call and no test.
  const Address routine =
      large ? (inBlock ? ceLargeActiveContextInBlockTrampoline : ceLargeActiveContextInMethodTrampoline)
            : (inBlock ? ceSmallActiveContextInBlockTrampoline : ceSmallActiveContextInMethodTrampoline);
  // Annotated, so that compaction relocates the call with its method.
  CallRT(routine);
}

std::uint32_t traceLinkedSendOffset() { return kmNoCheckEntryOffset + 5; }

namespace {

// Every routine after the three leaf routines, in the order of the routine table.
void generateTrampolines() {
  generateSendTrampolines();
  generateObjectModelTrampolines();
  generateReturnAndCheckTrampolines();
  generateEnilopmarts();
  generateTraceTrampolines();
}

}  // namespace

void generateRunTimeRoutines() {
  // Resetting both indexes lets a repeated start-up fill the tables from the beginning. The base
  // of the zone is not reset here and must already be where the routines should go.
  trampolineTableIndex = 0;
  runtimeObjectRefIndex = 0;
  maybeGenerateCheckFeatures();
  genGetLeafCallStackPointer();
  generateCaptureCStackPointers();
  generateTrampolines();
  // This last entry is no routine: its address marks the end of the one before it, which the
  // searches rely on.
  registerRoutine("methodZoneBase", methodZoneBase);
}

Address codeEntryFor(Address address) {
  const std::uint32_t entries = trampolineTableIndex / 2;
  // A routine covers the range up to the next entry's address. With entries at 0x1000 and 0x1040,
  // address 0x103F gives 0x1000. The closing entry is not itself examined as a start, and
  // addresses outside the routines give 0.
  for (std::uint32_t i = 0; i + 1 < entries; ++i) {
    if (trampolineAddresses[i].address <= address && address < trampolineAddresses[i + 1].address) {
      return trampolineAddresses[i].address;
    }
  }
  return 0;
}

const char* codeEntryNameFor(Address address) {
  const std::uint32_t entries = trampolineTableIndex / 2;
  // The same ranges as in codeEntryFor, so an address inside a routine gives its name and one
  // outside gives a null pointer.
  for (std::uint32_t i = 0; i + 1 < entries; ++i) {
    if (trampolineAddresses[i].address <= address && address < trampolineAddresses[i + 1].address) {
      return trampolineAddresses[i].name;
    }
  }
  return nullptr;
}

}  // namespace jexlet
