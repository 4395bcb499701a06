// The run time's entries from machine code. Each is called by a generated trampoline on the native
// stack, cdecl, with whole-word arguments, while stackPointer and framePointer are the machine
// code's: the word at stackPointer is the return address into the calling code, and below it lie
// the send's arguments and receiver. Most entries never return: they continue in machine code
// through an enilopmart or restart the bytecode loop by a long jump, so none may keep anything with
// a destructor alive. The few that return hand their result back to the machine code.
#pragma once

#include <cstdint>

#include "vm/jit/code_zone.h"
#include "vm/memory/oop.h"
#include "vm/memory/well_known.h"

namespace jexlet {

extern "C" {
// Sends.
[[noreturn]] void ceSendsupertonumArgs(Oop selector, std::uint32_t superFlag, Oop receiver,
                                       std::uint32_t numArgs);
[[noreturn]] void ceSendFromInLineCacheMiss(Address openPIC);
[[noreturn]] void ceSendAborttonumArgs(Oop selector, Oop receiver, std::uint32_t numArgs);
[[noreturn]] void ceSendMustBeBoolean(Oop value);
[[noreturn]] void ceMNUFromPICMNUMethodreceiver(Oop mnuMethod, Oop receiver);
[[noreturn]] void ceInterpretMethodFromPICreceiver(Oop aMethod, Oop receiver);
// Checks.
[[noreturn]] void ceStackOverflow(std::uint32_t mayContextSwitch);
[[noreturn]] void ceCheckForInterrupts();
void ceSheduleScavenge();
void ceCheckProfileTick();
// Contexts.
Oop ceContextinstVar(Oop object, std::uint32_t index);
Oop ceContextinstVarvalue(Oop object, std::uint32_t index, Oop value);
Oop ceActiveContext();
// Primitives.
std::uint32_t ceCheckForAndFollowForwardedPrimitiveState();
Oop ceActivateFailingPrimitiveMethod(Oop aMethod);
// After a primitive called from machine code changed what runs (a process switch, or an activation
// it made): continues there, in the interpreter or in machine code. Runs on the native stack.
[[noreturn]] void ceResumeAfterPrimitive();
// Returns.
[[noreturn]] void ceReturnToInterpreter(Oop result);
[[noreturn]] void ceBaseFrameReturn(Oop result);
[[noreturn]] void ceNonLocalReturn(Oop result);
[[noreturn]] void ceCannotResume(Oop result);
// Tracing.
void ceTraceLinkedSend(Oop receiver);
void ceTraceBlockActivation();
void ceTraceStoreOfinto(Oop value, Oop object);
// The store check's entry: remembers object and answers it.
Oop ceRemember(Oop object);
}

// The codes of a lookup that found nothing (lookupMethodNoMNUEtcInClass): the special-object index
// of the selector to send instead.
inline constexpr std::int32_t lookupNotUnderstood =
    static_cast<std::int32_t>(SpecialObject::SelectorDoesNotUnderstand);
inline constexpr std::int32_t lookupCannotInterpret =
    static_cast<std::int32_t>(SpecialObject::SelectorCannotInterpret);

// Enters machine code through one of the enilopmarts; every native frame above the executive is
// abandoned, so nothing with a destructor may be live in the caller.
[[noreturn]] void callEnilopmart(Address routine);

// Entering machine code from the run time; none of these comes back.
[[noreturn]] void executeKezMethodfromUnlinkedSendWithReceiver(KezMethod* km, Oop receiver);
[[noreturn]] void executeKezMethodfromLinkedSendWithReceiver(KezMethod* km, Oop receiver);
[[noreturn]] void executeKezMethodfromLinkedSendWithReceiverandCacheTag(KezMethod* km, Oop receiver,
                                                                        std::uint32_t cacheTag);
[[noreturn]] void callRegisterArgKezMethodatreceiver(KezMethod* km, std::uint32_t entryOffset, Oop receiver);
// Evaluates a block in machine code from the closure-value primitives: the closure and its
// arguments are on the stack, and the block returns to the primitive's caller, interpreted or not.
[[noreturn]] void callKezBlockAtwithClosure(Address entry, Oop closure);
// Continues machine code at resumePC with value in the receiver register.
[[noreturn]] void enterKezCodeWithValue(Address resumePC, Oop value);
// Builds the frame of newMethod's machine code over its receiver and arguments, to be resumed after
// its stack check by the executive; false, with nothing changed, when the method has no machine code
// or its machine code makes no frame.
bool buildKezFrameForNewMethod();
// Builds a machine-code frame for newMethod and enters it.
[[noreturn]] void activateKezgedNewMethod(bool inInterpreter);
// Runs newMethod, which has no machine code, for a machine-code caller whose return address is in
// instructionPointer.
[[noreturn]] void interpretMethodFromMachineCode();
[[noreturn]] void handleMNUInMachineCodeToclassForMessage(std::int32_t code, Oop receiver, Oop aClass);
// After a return made by the run time: continues the current frame, whose result is on top of the
// stack, in machine code or in the interpreter.
[[noreturn]] void resumeCurrentFrameWithResultOnTop();
// Makes the send that a return prepared (cannot-return, unwind) from the run time.
[[noreturn]] void makePreparedSendFromRunTime();
// Where a machine-code frame resumes after its stack check.
Address frameStackCheckPoint(Address fp);

}  // namespace jexlet
