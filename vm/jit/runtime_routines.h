// Machine code runs on the Smalltalk stack: EBP and ESP hold the frame and stack pointers of the
// active stack page. It never calls a native function directly. Every call into the run time goes
// through a small generated routine, a trampoline, that saves the Smalltalk pointers in the
// interpreter's framePointer and stackPointer, switches to the native stack captured when the
// executive started, and calls the function cdecl (arguments pushed last first, result in EAX).
// The other way, native code enters machine code only through the enilopmarts, which reload the
// Smalltalk pointers, pop what the interpreter pushed into registers and return into the code;
// they never come back, so whoever calls one abandons its native frames.
//
// The routines are generated once, at load, at the bottom of the code zone. Each starts on an
// 8-byte boundary; the gaps are NOPs. While a run-time function runs, stackPointer addresses the
// return address into the machine code that called its trampoline.
#pragma once

#include <cstdint>

#include "vm/export.h"
#include "vm/memory/oop.h"

namespace jexlet {

// Sends pass at most this many arguments in registers.
inline constexpr std::int32_t numRegArgs = 2;

// The native stack and frame pointers the trampolines switch to, rounded down to 16 bytes, since
// compiled native code may keep aligned SSE data on its stack. Native code always keeps EBP, so the
// trampolines always restore it.
JX_EXPORT Address CStackPointer;
JX_EXPORT Address CFramePointer;
JX_EXPORT std::uint32_t cFramePointerInUse;

// The routine table, in generation (and address) order; its last entry is the end marker
// "methodZoneBase".
struct TrampolineEntry {
  const char* name;
  Address address;
};
inline constexpr std::uint32_t numTrampolines = 52;
inline TrampolineEntry trampolineAddresses[numTrampolines];
inline std::uint32_t trampolineTableIndex;  // words used: two per entry

// Routines that machine code calls, indexed by argument count (3 for every count above 2).
inline Address sendTrampolines[4];
inline Address superSendTrampolines[4];
inline Address methodAbortTrampolines[4];
inline Address picAbortTrampolines[4];
inline Address picMissTrampolines[4];
inline Address ceStoreCheckTrampoline;
inline Address ceSheduleScavengeTrampoline;
inline Address ceSmallActiveContextInMethodTrampoline;
inline Address ceSmallActiveContextInBlockTrampoline;
inline Address ceLargeActiveContextInMethodTrampoline;
inline Address ceLargeActiveContextInBlockTrampoline;
inline Address ceSendMustBeBooleanAddFalseTrampoline;
inline Address ceSendMustBeBooleanAddTrueTrampoline;
inline Address ceNonLocalReturnTrampoline;
inline Address ceFetchContextInstVarTrampoline;
inline Address ceStoreContextInstVarTrampoline;
// A primitive that may call back or compact the zone is entered through ceCallPrimitiveEnterKezCode,
// which calls primitiveFunctionPointer and continues at cePrimReturnEnterKezCode, its return point.
inline Address cePrimReturnEnterKezCode;
inline Address cePrimReturnEnterKezCodeProfiling;
inline Address ceCallPrimitiveEnterKezCode;
inline Address ceCallPrimitiveEnterKezCodeProfiling;
inline Address ceTraceLinkedSendTrampoline;
inline Address ceTraceBlockActivationTrampoline;
inline Address ceTraceStoreTrampoline;
// A debugging switch: above 0, compiled stores into receiver variables call ceTraceStoreTrampoline
// with the value and the receiver first.
inline std::int32_t traceStores;
// A debugging switch: primitives called from machine code run this many bytes below the captured
// native stack pointer.
inline std::int32_t debugPrimCallStackOffset;
inline Address ceCheckFeaturesFunction;
inline Address ceCheckForInterruptsTrampoline;

// Routines that the interpreter and tools use.
inline Address ceGetSP;
inline Address ceCaptureCStackPointers;
inline Address ceEnterKezCodePopReceiverReg;
inline Address ceCallKezCodePopReceiverReg;
inline Address ceCallKezCodePopReceiverAndClassRegs;
inline Address ceCallKezCodePopReceiverArg0Regs;
inline Address ceCallKezCodePopReceiverArg1Arg0Regs;
inline Address ceCallPICArgs[3];
// The same three under the names that tools read in the executable's export table.
inline Address ceCall0ArgsPIC, ceCall1ArgsPIC, ceCall2ArgsPIC;

// Return addresses with a meaning of their own: a machine-code frame whose caller is interpreted,
// every page's base frame, and a frame rebuilt after a cannot-return.
inline Address ceReturnToInterpreterTrampoline;
inline Address ceBaseFrameReturnTrampoline;
inline Address ceCannotResumeTrampoline;

// The start addresses of ceSend0Args and of ceSuperSendNArgs; every send routine starts between them.
inline Address firstSend;
inline Address lastSend;

// The object references compiled into the routines: the address just after each 32-bit literal.
inline constexpr std::uint32_t maxRuntimeObjectRefs = 6;
inline Address objectReferencesInRuntime[maxRuntimeObjectRefs];
inline std::uint32_t runtimeObjectRefIndex;

// Generates every routine at methodZoneBase, which ends after the last one.
void generateRunTimeRoutines();

// The two stack switches, appended to the instructions being assembled; the primitive-call code of
// methods and the open PIC's miss path use them as the trampolines do.
void genSmalltalkToCStackSwitch();
void genLoadStackPointers();

// With the object memory's allocation-filler check on, appends the test that a primitive left
// eden's first free word holding its own address; otherwise it fails with WroteBeyondObject (17).
// ScratchReg and ClassReg are destroyed.
void maybeCompileAllocFillerCheck();

// A native call's argument: an abstract register, whose value is pushed, or a constant.
struct CallArgument {
  enum class Kind : std::uint8_t { None, Register, Constant };
  Kind kind = Kind::None;
  std::int32_t value = 0;
};
constexpr CallArgument registerArgument(std::int32_t abstractRegister) {
  return {CallArgument::Kind::Register, abstractRegister};
}
constexpr CallArgument constantArgument(std::int32_t constant) {
  return {CallArgument::Kind::Constant, constant};
}

// Appends the cdecl call of function with up to four arguments, the stack aligned to 16 bytes. With
// saveRegs the six general registers survive the call, except resultReg; a resultReg other than
// ScratchReg (0 for none) receives EAX.
void compileCallFornumArgsargargargargresultRegsaveRegs(Address function, std::uint32_t numArgs,
                                                        CallArgument a0, CallArgument a1, CallArgument a2,
                                                        CallArgument a3, std::int32_t resultReg,
                                                        bool saveRegs);

// "ceSend" and 2 give "ceSend2Args"; a negative count gives "ceSendNArgs". The string is kept.
const char* trampolineNamenumArgs(const char* name, std::int32_t numArgs);

// Appends the push of the active context for the push-active-context bytecode: the frame's argument
// count into SendInfoReg and the call of the matching context routine.
void genGetActiveContextNumArgslargeinBlock(std::uint32_t numArgs, bool large, bool inBlock);

// The offset from a method's header of the return address of its entry's linked-send trace call.
std::uint32_t traceLinkedSendOffset();

// The name and start of the routine holding address, for backtraces; 0 or nullptr outside them.
Address codeEntryFor(Address address);
const char* codeEntryNameFor(Address address);

}  // namespace jexlet
