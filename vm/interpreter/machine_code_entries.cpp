#include "vm/interpreter/machine_code_entries.h"

#include <cassert>

#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_cache.h"
#include "vm/interpreter/object_memory_calls.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/returns.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/pics.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/send_sites.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

namespace jexlet {

void callEnilopmart(Address routine) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  reinterpret_cast<void (*)()>(static_cast<std::uintptr_t>(routine))();
  error("should not be reached");
}

namespace {

// Trampolines call with the native stack aligned to 16 bytes, so an entry that keeps a frame
// pointer finds it 8 bytes past a boundary.
[[maybe_unused]] bool isAlignedRunTimeEntry(const void* entryFramePointer) {
  return (reinterpret_cast<std::uintptr_t>(entryFramePointer) & 15) == 8;
}

void pushOop(Oop value) { *--stackPointer = value; }
void pushWord(Address value) { *--stackPointer = Oop{value}; }
Address popWord() { return bits(*stackPointer++); }

// The receiver's class for a not-understood Message: the tag's class for immediates, nil for a
// forwarder, the object itself for class index 31.
Oop classForMessageTo(Oop receiver) {
  if (isImmediate(receiver)) return classForClassTag(classTagOf(receiver));
  if (classIndexOf(receiver) == ClassIndex::Forwarder) return nilObject();
  if (bits(classIndexOf(receiver)) == 31) return receiver;
  return fetchClassOfNonImm(receiver);
}

// Either machine code or an interpreted activation whose return address is the machine-code
// caller's; neither comes back.
[[noreturn]] void runNewMethodForMachineCode() {
  if (isOopCompiledMethod(newMethod) && methodHasKezCode(newMethod)) {
    executeNewMethod();
    // A primitive answered, or the interpreted activation was built: continue in the executive.
    jumpToReenterInterpreter();
  }
  interpretMethodFromMachineCode();
  error("should not be reached");
}

// The shared send lookup: answers 0 with newMethod set, or lookupNotUnderstood or
// lookupCannotInterpret with lkupClass set.
std::int32_t lookupSendFromMachineCode(Oop& selector, std::uint32_t numArgs, std::uint32_t classTag,
                                       bool isSuper) {
  argumentCount = static_cast<std::int32_t>(numArgs);
  for (;;) {
    if (lookupInMethodCacheSelclassTag(selector, classTag)) {
      maybeCompileOnCacheHit(selector);
      return 0;
    }
    if (isOopForwarded(selector)) {
      selector = followForwarded(selector);
      continue;
    }
    if (!isSuper && classTag == bits(ClassIndex::Forwarder)) {
      Oop& receiver = stackPointer[numArgs + 1];
      receiver = followForwarded(receiver);
      classTag = classTagOf(receiver);
      continue;
    }
    messageSelector = selector;
    return lookupMethodNoMNUEtcInClass(classForClassTag(classTag));
  }
}

// The class tag of the superclass of the sending method's class.
std::uint32_t superclassTagForSend() {
  const Oop home = isMachineCodeFrame(framePointer) ? mframeHomeMethod(framePointer)->methodObject
                                                    : frameMethodObject(framePointer);
  const Oop superclass = fetchPointerFollowingofObject(ClassSlot::superclass, methodClassOf(home));
  const std::int32_t tag = classTagForClass(superclass);
  return tag < 0 ? 0 : static_cast<std::uint32_t>(tag);
}

// Searches the receiver's class chain for the not-understood selector; noObject when none.
Oop notUnderstoodMethodFor(Oop aClass) {
  const Oop mnuSelector = splObj(SpecialObject::SelectorDoesNotUnderstand);
  const Oop savedSelector = messageSelector;
  const Oop savedMethod = newMethod;
  messageSelector = mnuSelector;
  Oop found = noObject;
  if (aClass != nilObject() && lookupMethodNoMNUEtcInClass(aClass) == 0) found = newMethod;
  messageSelector = savedSelector;
  newMethod = savedMethod;
  return found;
}

void linkNotUnderstoodSend(Address returnAddress, Oop selector, Oop receiver, std::uint32_t numArgs,
                           std::uint32_t entryOffset) {
  Oop mnuMethod = notUnderstoodMethodFor(classForMessageTo(receiver));
  if (mnuMethod != noObject && isOopCompiledMethod(mnuMethod) && !methodHasKezCode(mnuMethod) &&
      literalCountOf(mnuMethod) <= maxLiteralCountForCompile) {
    kezselector(mnuMethod, splObj(SpecialObject::SelectorDoesNotUnderstand));
  }
  const Address pic =
      kezMNUPICSelectormethodOperandnumArgs(selector, mnuMethod == noObject ? Oop{0} : mnuMethod, numArgs);
  if (pic > minKezMethodAddress())
    linkSendAtintooffsetreceiver(returnAddress, kezMethodAt(pic), entryOffset, receiver);
}

}  // namespace

[[noreturn]] void handleMNUInMachineCodeToclassForMessage(std::int32_t code, Oop receiver, Oop aClass) {
  instructionPointer = popWord();
  createActualMessageTo(aClass);
  messageSelector = splObj(code == lookupNotUnderstood ? SpecialObject::SelectorDoesNotUnderstand
                                                       : SpecialObject::SelectorCannotInterpret);
  for (;;) {
    const std::int32_t tag = classTagForClass(lkupClass);
    if (tag >= 0 && lookupInMethodCacheSelclassTag(messageSelector, static_cast<std::uint32_t>(tag))) {
      maybeCompileOnCacheHit(messageSelector);
      break;
    }
    const std::int32_t again = lookupMethodNoMNUEtcInClass(lkupClass);
    if (again == 0) break;
    if (again == lookupNotUnderstood && code == lookupNotUnderstood)
      error("Recursive not understood error encountered");
    pushWord(instructionPointer);
    handleMNUInMachineCodeToclassForMessage(again, receiver, lkupClass);
  }
  if (isOopCompiledMethod(newMethod) && methodHasKezCode(newMethod)) {
    pushWord(instructionPointer);
    executeKezMethodfromUnlinkedSendWithReceiver(kezMethodAt(bits(rawHeaderOf(newMethod))), receiver);
  }
  interpretMethodFromMachineCode();
  error("should not be reached");
}

// Entering machine code.

void callRegisterArgKezMethodatreceiver(KezMethod* km, std::uint32_t entryOffset, Oop receiver) {
  const std::uint32_t n = km->numArgs;
  Oop* const sp = stackPointer;
  const Oop returnAddress = sp[0];
  const Oop first = n >= 1 ? sp[n] : Oop{0};
  const Oop last = n >= 2 ? sp[1] : Oop{0};
  Oop* base = sp + n + 1;
  *base = returnAddress;
  *--base = Oop{addressOfKezMethod(km) + entryOffset};
  *--base = receiver;
  if (n >= 1) *--base = first;
  if (n >= 2) *--base = last;
  stackPointer = base;
  callEnilopmart(n == 0   ? ceCallKezCodePopReceiverReg
                 : n == 1 ? ceCallKezCodePopReceiverArg0Regs
                          : ceCallKezCodePopReceiverArg1Arg0Regs);
}

namespace {
[[noreturn]] void executeKezMethodAt(KezMethod* km, std::uint32_t entryOffset, Oop receiver) {
  if (km->numArgs <= 2u) callRegisterArgKezMethodatreceiver(km, entryOffset, receiver);
  pushWord(addressOfKezMethod(km) + entryOffset);
  pushOop(receiver);
  callEnilopmart(ceCallKezCodePopReceiverReg);
}
}  // namespace

void executeKezMethodfromUnlinkedSendWithReceiver(KezMethod* km, Oop receiver) {
  executeKezMethodAt(km, kmNoCheckEntryOffset, receiver);
}

void executeKezMethodfromLinkedSendWithReceiver(KezMethod* km, Oop receiver) {
  executeKezMethodAt(km, kmEntryOffset, receiver);
}

void executeKezMethodfromLinkedSendWithReceiverandCacheTag(KezMethod* km, Oop receiver,
                                                           std::uint32_t cacheTag) {
  pushWord(addressOfKezMethod(km) + kmEntryOffset);
  if (km->numArgs > 2u) {
    pushOop(receiver);
    pushWord(cacheTag);
    callEnilopmart(ceCallKezCodePopReceiverAndClassRegs);
  }
  pushWord(cacheTag);
  callEnilopmart(ceCallPICArgs[km->numArgs]);
}

void callKezBlockAtwithClosure(Address entry, Oop closure) {
  if (instructionPointer >= heapBase) {
    wordAt(framePointer + FrameOffset::savedIP) = instructionPointer;
    instructionPointer = ceReturnToInterpreterTrampoline;
  }
  pushWord(instructionPointer);
  pushWord(entry);
  pushOop(closure);
  callEnilopmart(ceCallKezCodePopReceiverReg);
}

void enterKezCodeWithValue(Address resumePC, Oop value) {
  pushWord(resumePC);
  pushOop(value);
  callEnilopmart(ceEnterKezCodePopReceiverReg);
}

namespace {

// The frame a machine-code method builds for itself, up to its stack check.
void pushKezFrameForNewMethod(KezMethod* km, Oop receiver) {
  pushWord(framePointer);
  framePointer = addressOf(stackPointer);
  pushWord(addressOfKezMethod(km));
  pushOop(nilObject());
  pushOop(receiver);
  const Oop header = km->methodHeader;
  for (std::uint32_t i = km->numArgs; i < temporaryCountOfMethodHeader(header); ++i) pushOop(nilObject());
  if (methodHeaderHasPrimitive(header)) storeFailureCodeIntoErrorTemporary(newMethod, header, stackPointer);
}

}  // namespace

bool buildKezFrameForNewMethod() {
  if (!isOopCompiledMethod(newMethod) || !methodHasKezCode(newMethod)) return false;
  KezMethod* km = kezMethodOf(newMethod);
  if (stackCheckOffsetOf(*km) == 0) return false;
  if (instructionPointer >= heapBase) {
    wordAt(framePointer + FrameOffset::savedIP) = instructionPointer;
    instructionPointer = ceReturnToInterpreterTrampoline;
  }
  const Oop receiver = stackPointer[km->numArgs];
  pushWord(instructionPointer);
  pushKezFrameForNewMethod(km, receiver);
  instructionPointer = addressOfKezMethod(km) + stackCheckOffsetOf(*km);
  return true;
}

void activateKezgedNewMethod(bool inInterpreter) {
  KezMethod* km = kezMethodAt(bits(rawHeaderOf(newMethod)));
  const std::uint32_t n = km->numArgs;
  const Oop receiver = stackPointer[n];
  pushWord(instructionPointer);
  if (stackCheckOffsetOf(*km) == 0) executeKezMethodfromUnlinkedSendWithReceiver(km, receiver);
  pushKezFrameForNewMethod(km, receiver);
  const Oop header = km->methodHeader;
  const Address resume = addressOfKezMethod(km) + stackCheckOffsetOf(*km);
  if (addressOf(stackPointer) >= stackLimit.load(std::memory_order_relaxed))
    enterKezCodeWithValue(resume, receiver);
  instructionPointer = resume;
  const bool switched =
      handleStackOverflowOrEventAllowContextSwitch(canContextSwitchIfActivatingheader(newMethod, header));
  returnToExecutivepostContextSwitch(inInterpreter, switched);
  // Back here only from the interpreter, after the check switched to a process that runs interpreted
  // code: neither caller can go on in the frame it was building, so the executive takes up the new one.
  jumpToReenterInterpreter();
}

void interpretMethodFromMachineCode() {
  if (primitiveFunctionPointer != nullptr) {
    stackPage.load()->headFP = framePointer;
    if (isQuickPrimitiveFunction(primitiveFunctionPointer)) {
      const Oop answer = quickPrimitiveAnswer(primitiveFunctionPointer, stackPointer[argumentCount]);
      stackPointer += argumentCount + 1;
      primFailCode = PrimitiveFailureCode::None;
      returntoExecutive(answer, false);
    }
    if (slowPrimitiveResponse()) returntoExecutive(*stackPointer++, false);
  }
  activateNewMethod();
  jumpToReenterInterpreter();
}

// Sends.

extern "C" void ceSendsupertonumArgs(Oop selector, std::uint32_t superFlag, Oop receiver,
                                     std::uint32_t numArgs) {
  assert(isAlignedRunTimeEntry(__builtin_frame_address(0)));
  const bool isSuper = superFlag != 0;
  const std::uint32_t classTag = isSuper ? superclassTagForSend() : classTagOf(receiver);
  const Address returnAddress = bits(stackPointer[0]);
  // The site's own selector: a forwarded one is followed before it is linked again.
  const std::int32_t code = lookupSendFromMachineCode(selector, numArgs, classTag, isSuper);
  receiver = stackPointer[numArgs + 1];
  if (code == lookupNotUnderstood) {
    // A super send never goes to a PIC, which would look up from the receiver's class.
    if (!isSuper) linkNotUnderstoodSend(returnAddress, selector, receiver, numArgs, kmEntryOffset);
    handleMNUInMachineCodeToclassForMessage(lookupNotUnderstood, receiver, classForClassTag(classTag));
  }
  if (code == lookupCannotInterpret)
    handleMNUInMachineCodeToclassForMessage(lookupCannotInterpret, receiver, classForClassTag(classTag));
  if (isOopCompiledMethod(newMethod) && methodHasKezCode(newMethod)) {
    KezMethod* target = kezMethodAt(bits(rawHeaderOf(newMethod)));
    if (target->selector == nilObject()) setSelectorOfto(target, selector);
    if (target->selector != selector) {
      const Address recompiled = kezselector(newMethod, selector);
      if (recompiled != 0) target = kezMethodAt(recompiled);
    }
    if (target->selector == selector) {
      linkSendAtintooffsetreceiver(returnAddress, target, isSuper ? kmNoCheckEntryOffset : kmEntryOffset,
                                   receiver);
    } else if (!isSuper) {
      patchToOpenPICFornumArgsreceiver(selector, numArgs, receiver);
    }
  }
  instructionPointer = popWord();
  runNewMethodForMachineCode();
}

namespace {

// Looks the send up for the receiver of class tag `classTag` and runs what it finds, linking
// nothing. The Message of a failed lookup names the receiver's class, as the interpreter's does.
[[noreturn]] void sendUnlinkedFromMachineCode(Oop selector, std::uint32_t numArgs, std::uint32_t classTag) {
  const std::int32_t code = lookupSendFromMachineCode(selector, numArgs, classTag, false);
  if (code != 0)
    handleMNUInMachineCodeToclassForMessage(code, stackPointer[numArgs + 1], classForClassTag(classTag));
  instructionPointer = popWord();
  runNewMethodForMachineCode();
}

}  // namespace

extern "C" void ceSendFromInLineCacheMiss(Address openPIC) {
  const KezMethod* pic = kezMethodAt(openPIC);
  const std::uint32_t numArgs = pic->numArgs;
  const Oop receiver = stackPointer[numArgs + 1];
  sendUnlinkedFromMachineCode(pic->selector, numArgs, classTagOf(receiver));
}

extern "C" void ceSendAborttonumArgs(Oop selector, Oop receiver, std::uint32_t numArgs) {
  sendUnlinkedFromMachineCode(selector, numArgs, classTagOf(receiver));
}

extern "C" void ceSendMustBeBoolean(Oop value) {
  const Address returnAddress = popWord();
  pushOop(value);
  pushWord(returnAddress);
  ceSendAborttonumArgs(splObj(SpecialObject::SelectorMustBeBoolean), value, 0);
}

extern "C" void ceMNUFromPICMNUMethodreceiver(Oop mnuMethod, Oop receiver) {
  const KezMethod* pic = kezMethodAt(popWord() - mnuOffset());
  argumentCount = pic->numArgs;
  messageSelector = pic->selector;
  if (mnuMethod == Oop{0}) {
    // No lookup has run for this receiver yet.
    sendUnlinkedFromMachineCode(pic->selector, pic->numArgs, classTagOf(receiver));
  }
  instructionPointer = popWord();
  createActualMessageTo(classForMessageTo(receiver));
  messageSelector = splObj(SpecialObject::SelectorDoesNotUnderstand);
  if (isOopCompiledMethod(mnuMethod) && methodHasKezCode(mnuMethod)) {
    pushWord(instructionPointer);
    executeKezMethodfromUnlinkedSendWithReceiver(kezMethodAt(bits(rawHeaderOf(mnuMethod))), receiver);
  }
  newMethod = mnuMethod;
  const std::uint32_t index = primitiveIndexOf(mnuMethod);
  primitiveFunctionPointer = index <= lastTablePrimitiveIndex ? primitiveTableEntry(index) : nullptr;
  interpretMethodFromMachineCode();
  error("should not be reached");
}

extern "C" void ceInterpretMethodFromPICreceiver(Oop aMethod, Oop receiver) {
  const KezMethod* pic = kezMethodAt(popWord() - missOffset);
  if (kindOf(*pic) == KezMethodKind::OpenPIC && methodShouldBeKezged(aMethod) && !methodHasKezCode(aMethod)) {
    kezselector(aMethod, pic->selector);
  }
  if (methodHasKezCode(aMethod)) {
    executeKezMethodfromUnlinkedSendWithReceiver(kezMethodAt(bits(rawHeaderOf(aMethod))), receiver);
  }
  messageSelector = pic->selector;
  newMethod = aMethod;
  const std::uint32_t index = primitiveIndexOf(aMethod);
  primitiveFunctionPointer = index <= lastTablePrimitiveIndex ? primitiveTableEntry(index) : nullptr;
  argumentCount = pic->numArgs;
  instructionPointer = popWord();
  interpretMethodFromMachineCode();
  error("should not be reached");
}

// Checks.

extern "C" void ceStackOverflow(std::uint32_t mayContextSwitch) {
  popWord();
  instructionPointer = frameStackCheckPoint(framePointer);
  messageSelector = newMethod = method = nilObject();
  returnToExecutivepostContextSwitch(false,
                                     handleStackOverflowOrEventAllowContextSwitch(mayContextSwitch != 0));
  error("should not be reached");
}

extern "C" void ceCheckForInterrupts() {
  returnToExecutivepostContextSwitch(false, checkForEventsMayContextSwitch(true));
  error("should not be reached");
}

extern "C" void ceSheduleScavenge() {
  if (freeStart + largestInlineAllocationBytes > eden.limit)
    error("no room in eden for allocateSmallNewSpaceSlots:format:classIndex:");
  needGCFlag = true;
  forceInterruptCheck();
}

// After a primitive called from machine code; a newMethod of 0 means the primitive failed.
extern "C" void ceCheckProfileTick() {
  if (newMethod == noObject) newMethod = nilObject();
  checkProfileTick(newMethod);
}

// Contexts.

extern "C" Oop ceContextinstVar(Oop object, std::uint32_t index) {
  if (!isContext(object)) return fetchPointerofObject(index, object);
  instructionPointer = popWord();
  const Oop value = externalInstVarofContext(index, object);
  pushWord(instructionPointer);
  return value;
}

extern "C" Oop ceContextinstVarvalue(Oop object, std::uint32_t index, Oop value) {
  if (!isContext(object)) {
    storePointerofObjectwithValue(index, object, value);
    return object;
  }
  instructionPointer = popWord();
  externalInstVarofContextput(index, object, value);
  pushWord(instructionPointer);
  return object;
}

extern "C" Oop ceActiveContext() {
  // The routine's return address is on top of the stack; the frame's values lie above it.
  return ensureFrameIsMarriedSP(framePointer, addressOf(stackPointer) + 4);
}

// Primitives.

extern "C" std::uint32_t ceCheckForAndFollowForwardedPrimitiveState() {
  return checkForAndFollowForwardedPrimitiveState() ? 1 : 0;
}

extern "C" Oop ceActivateFailingPrimitiveMethod(Oop aMethod) {
  if (checkForAndFollowForwardedPrimitiveState()) {
    primFailCode = PrimitiveFailureCode::None;
    primitiveFunctionPointer();
    if (!failed()) return *stackPointer;
  }
  newMethod = aMethod;
  if (methodHasKezCode(aMethod)) activateKezgedNewMethod(false);
  activateNewMethod();
  jumpToReenterInterpreter();
}

extern "C" void ceResumeAfterPrimitive() {
  returnToExecutivepostContextSwitch(false, true);
  jumpToReenterInterpreter();
}

// Returns.

extern "C" void ceReturnToInterpreter(Oop result) {
  assert(isAlignedRunTimeEntry(__builtin_frame_address(0)));
  StackPage* page = stackPage.load();
  setStackPageAndLimit(page);
  markStackPageMostRecentlyUsed(page);
  method = frameMethodObject(framePointer);
  instructionPointer = wordAt(framePointer + FrameOffset::savedIP);
  pushOop(result);
  jumpToReenterInterpreter();
}

// The machine code has popped its frame; the page still holds it as its base frame, whose stack is
// gone with it (its context keeps the arguments alone, which is all a frame that cannot return needs).
extern "C" void ceBaseFrameReturn(Oop result) {
  instructionPointer = 0;
  const Address fp = stackPage.load()->baseFP;
  if (baseFrameReturn(fp, frameReceiverOffset(fp), result) == ReturnOutcome::SendPrepared)
    makePreparedSendFromRunTime();
  resumeCurrentFrameWithResultOnTop();
}

// The return address is that of the block's call of ceNonLocalReturnTrampoline, with nothing to run
// after it: an unwind send that answers makes that call again.
extern "C" void ceNonLocalReturn(Oop result) {
  const ReturnOutcome outcome = nonLocalReturn(result);
  if (outcome == ReturnOutcome::UnwindSendPrepared) instructionPointer -= callInstructionBytes;
  if (outcome != ReturnOutcome::Resumed) makePreparedSendFromRunTime();
  resumeCurrentFrameWithResultOnTop();
}

extern "C" void ceCannotResume(Oop result) {
  const Oop context = frameContext(framePointer);
  pushOop(context);
  pushOop(result);
  pushWord(ceCannotResumeTrampoline);
  ceSendAborttonumArgs(splObj(SpecialObject::SelectorCannotReturn), context, 1);
}

void resumeCurrentFrameWithResultOnTop() {
  if (isMachineCodeFrame(framePointer)) {
    const Oop result = *stackPointer++;
    enterKezCodeWithValue(instructionPointer, result);
  }
  jumpToReenterInterpreter();
}

void makePreparedSendFromRunTime() {
  const auto numArgs = static_cast<std::uint32_t>(argumentCount);
  if (!isMachineCodeFrame(framePointer)) {
    findNewMethodInClassTag(classTagOf(stackPointer[numArgs]));
    executeNewMethod();
    jumpToReenterInterpreter();
  }
  pushWord(instructionPointer);
  ceSendAborttonumArgs(messageSelector, stackPointer[numArgs + 1], numArgs);
}

// Tracing.

extern "C" void ceTraceLinkedSend(Oop receiver) {
  const KezMethod* km = kezMethodAt(bits(stackPointer[0]) - traceLinkedSendOffset());
  traceActivation(fetchClassOf(receiver), km->selector, km->methodObject, receiver, false);
}

extern "C" void ceTraceBlockActivation() {
  if (traceFlags & trace_flag::blockActivations) {
    const Oop home = mframeHomeMethod(framePointer)->methodObject;
    traceActivation(integerObjectOf(trace_event::blockActivation), home, home, frameReceiver(framePointer),
                    true);
  }
}

extern "C" void ceTraceStoreOfinto(Oop, Oop) {}

extern "C" Oop ceRemember(Oop object) {
  remember(object);
  return object;
}

}  // namespace jexlet
