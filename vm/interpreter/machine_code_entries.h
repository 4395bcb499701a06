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
// Returns.
[[noreturn]] void ceReturnToInterpreter(Oop result);
[[noreturn]] void ceBaseFrameReturn(Oop result);
[[noreturn]] void ceNonLocalReturn(Oop result);
[[noreturn]] void ceCannotResume();
// Tracing.
void ceTraceLinkedSend(Oop receiver);
void ceTraceBlockActivation();
void ceTraceStoreOfinto(Oop value, Oop object);
// The store check's entry: remembers object and answers it.
Oop ceRemember(Oop object);
}

// Entering machine code from the run time; none of these comes back.
[[noreturn]] void executeKezMethodfromUnlinkedSendWithReceiver(KezMethod* km, Oop receiver);
[[noreturn]] void executeKezMethodfromLinkedSendWithReceiver(KezMethod* km, Oop receiver);
[[noreturn]] void executeKezMethodfromLinkedSendWithReceiverandCacheTag(KezMethod* km, Oop receiver,
                                                                       std::uint32_t cacheTag);
// Continues machine code at the return address on top of the stack with value in the receiver
// register.
[[noreturn]] void enterKezCodeWithValue(Address resumePC, Oop value);

}  // namespace jexlet
