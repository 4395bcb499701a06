#include "vm/interpreter/callbacks.h"

#include "vm/host.h"
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/interpreter/machine_code_entries.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/primitive_calls.h"
#include "vm/interpreter/processes.h"
#include "vm/interpreter/trace_log.h"
#include "vm/jit/runtime_routines.h"
#include "vm/memory/allocation.h"
#include "vm/memory/class_table.h"
#include "vm/memory/collector_hooks.h"
#include "vm/memory/remembered_set.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

namespace jexlet {
namespace {

constexpr std::int32_t callbackSwitchSource = 4;

// What each callbackEnter level keeps while the image runs above it; index 0 is unused. The
// processes and methods are registered as roots while their level is active.
struct CallbackLevel {
  JumpBuffer landing;
  JumpBuffer savedReenterInterpreter;
  Address savedCStackPointer;
  Address savedCFramePointer;
  Oop suspendedProcess;
  Oop suspendedMethod;
  bool interruptedInterpreted;
};
CallbackLevel levels[maxCallbackDepth + 1];

[[noreturn]] void jumpThrough(JumpBuffer* buffer, std::int32_t value) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  jxLongJump(buffer, value);
}

// Looks the callback selector up for the receiver of callbacks; false when there is no method, or
// one with a primitive.
bool lookUpCallbackMethod(Oop receiver) {
  const Oop selector = splObj(SpecialObject::SelectorInvokeCallback);
  if (traceFlags & trace_flag::primitives) recordPrimTrace(selector);
  messageSelector = selector;
  if (!lookupInMethodCacheSelclassTag(selector, classTagOf(receiver)) &&
      lookupMethodNoMNUEtcInClass(fetchClassOf(receiver)) != 0) {
    return false;
  }
  return primitiveIndexOf(newMethod) == 0;
}

// Runs the callback method, whose receiver and arguments are on the stack, in a new entry of the
// executive. Its frame returns into the frame that made the call-out. No event check may run before
// that entry: a process switch would re-enter the executive that made the call-out, whose native
// stack and re-entry buffer lie above the foreign code's live frames. A pending check stays forced
// and runs in the callback's own executive.
[[noreturn]] void activateCallbackMethod(std::uint32_t numArgs) {
  argumentCount = static_cast<std::int32_t>(numArgs);
  primitiveFunctionPointer = nullptr;
  maybeCompileOnCacheHit(messageSelector);
  if (!buildKezFrameForNewMethod()) buildFrameForNewMethod();
  writeBackActiveStackPage();
  handleStackOverflow();
  enterSmalltalkExecutiveImplementation();
  error("the executive returned to a callback");
}

// The frame that resumes the sender becomes the running one, with the sender's own stack.
void resumeSender(Oop sender) {
  StackPage* page;
  if (isMarriedOrWidowedContext(sender)) {
    const Address fp = frameOfMarriedContext(sender);
    page = stackPageFor(fp);
    if (fp != page->headFP) {
      markStackPageNextMostRecentlyUsed(page);
      StackPage* newPage = newStackPage();
      moveFramesInthroughtoPage(page, checkedFindFrameAboveinPage(fp, page), newPage);
      markStackPageMostRecentlyUsed(newPage);
    }
  } else {
    page = makeBaseFrameFor(sender);
  }
  setStackPageAndLimit(page);
  markStackPageMostRecentlyUsed(page);
  framePointer = page->headFP;
  Address ip = wordAt(page->headSP);
  if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(framePointer + FrameOffset::savedIP);
  instructionPointer = ip;
  stackPointer = pointerAt<Oop>(page->headSP + 4);
  method = frameMethodObject(framePointer);
}

void forgetSenderAndPc(Oop context) {
  storePointerUncheckedofObjectwithValue(ContextSlot::sender, context, nilObject());
  storePointerUncheckedofObjectwithValue(ContextSlot::pc, context, nilObject());
}

// Ends the activation of context and everything above it, and resumes its sender. False, with
// nothing changed, when either is not live.
bool unwindToSenderOf(Oop context) {
  if (!isLiveContext(context)) return false;
  const Oop sender = externalInstVarofContext(ContextSlot::sender, context);
  if (!isLiveContext(sender)) return false;
  push(Oop{instructionPointer});
  writeBackActiveStackPage();
  if (!isMarriedOrWidowedContext(context)) {
    forgetSenderAndPc(context);
  } else {
    const Address fp = frameOfMarriedContext(context);
    if (fp == framePointer && frameCallerFP(fp) != 0) {
      // Only the running frame ends; its caller is the sender.
      Address ip = frameCallerSavedIP(fp);
      const Address caller = frameCallerFP(fp);
      if (ip == ceReturnToInterpreterTrampoline) ip = wordAt(caller + FrameOffset::savedIP);
      stackPointer = pointerAt<Oop>(frameCallerSP(fp));
      framePointer = caller;
      instructionPointer = ip;
      method = frameMethodObject(caller);
      return true;
    }
    if (fp == framePointer) {
      freeStackPage(stackPage.load());
    } else {
      externalDivorceFrameandContext(fp, context);
      forgetSenderAndPc(context);
    }
  }
  resumeSender(sender);
  return true;
}

}  // namespace

bool sendInvokeCallbackContext(CallbackContext* record) {
  const Oop receiver = splObj(SpecialObject::ClassUlvex);
  if (!lookUpCallbackMethod(receiver)) return false;
  const std::uint32_t numArgs = argumentCountOf(newMethod);
  if (numArgs != 1 && numArgs != 4) return false;
  record->savedCStackPointer = CStackPointer;
  record->savedCFramePointer = CFramePointer;
  record->savedReenterInterpreter = reenterInterpreter;
  push(receiver);
  if (numArgs == 4) {
    push(positive32BitIntegerFor(record->thunkAddress));
    push(positive32BitIntegerFor(record->stackArguments));
    push(positive32BitIntegerFor(record->integerRegisterArguments));
  }
  push(positive32BitIntegerFor(addressOf(record)));
  activateCallbackMethod(numArgs);
}

bool sendInvokeCallbackStackRegistersJmpbuf(std::uint32_t thunk, std::uint32_t stack, std::uint32_t registers,
                                            std::uint32_t jumpBuffer) {
  const Oop receiver = splObj(SpecialObject::ClassUlvex);
  argumentCount = 4;
  if (!lookUpCallbackMethod(receiver) || argumentCountOf(newMethod) != 4) return false;
  push(receiver);
  for (const std::uint32_t word : {thunk, stack, registers, jumpBuffer}) push(positive32BitIntegerFor(word));
  activateCallbackMethod(4);
}

bool returnAsThroughCallbackContext(Oop returnType, CallbackContext* record, Oop context) {
  if (!isIntegerObject(returnType) || !unwindToSenderOf(context)) return false;
  CStackPointer = record->savedCStackPointer;
  CFramePointer = record->savedCFramePointer;
  reenterInterpreter = record->savedReenterInterpreter;
  jumpThrough(&record->returnJump, integerValueOf(returnType));
}

bool reestablishContextPriorToCallback(Oop context) { return unwindToSenderOf(context); }

bool callbackEnter(std::int32_t* level) {
  if (primitiveFunctionPointer == nullptr || jmpDepth >= maxCallbackDepth) return false;
  const std::int32_t depth = ++jmpDepth;
  CallbackLevel& entry = levels[depth];
  entry.interruptedInterpreted = instructionPointer >= heapBase;
  entry.suspendedProcess = activeProcess();
  entry.suspendedMethod = newMethod;
  addGCRoot(&entry.suspendedProcess);
  addGCRoot(&entry.suspendedMethod);
  transferTofrom(wakeHighestPriority(), callbackSwitchSource);
  forceInterruptCheck();
  entry.savedCStackPointer = CStackPointer;
  entry.savedCFramePointer = CFramePointer;
  entry.savedReenterInterpreter = reenterInterpreter;
  if (jxSetJump(&entry.landing) == 0) {
    *level = depth;
    enterSmalltalkExecutiveImplementation();
    error("the executive returned to a callback");
  }
  // Back from callbackLeave: the depth is read again, since the jump kept no register.
  CallbackLevel& left = levels[jmpDepth];
  CStackPointer = left.savedCStackPointer;
  CFramePointer = left.savedCFramePointer;
  reenterInterpreter = left.savedReenterInterpreter;
  putToSleepyieldingIf(activeProcess(), preemptionYields);
  transferTofrom(left.suspendedProcess, callbackSwitchSource);
  newMethod = left.suspendedMethod;
  argumentCount = static_cast<std::int32_t>(argumentCountOf(newMethod));
  if (left.interruptedInterpreted && instructionPointer >= heapBase) {
    wordAt(framePointer + FrameOffset::savedIP) = instructionPointer;
    instructionPointer = ceReturnToInterpreterTrampoline;
  }
  removeGCRoot(&left.suspendedProcess);
  removeGCRoot(&left.suspendedMethod);
  left.suspendedProcess = left.suspendedMethod = Oop{0};
  --jmpDepth;
  return true;
}

bool callbackLeave(std::int32_t level) {
  if (primitiveFunctionPointer == nullptr || level != jmpDepth || level <= 0) return false;
  jumpThrough(&levels[level].landing, 1);
}

}  // namespace jexlet
