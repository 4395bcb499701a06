// The image's view of modules: listing them, and the call into the FFI module's entry.

#include <cstring>

#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/path_search.h"
#include "vm/interpreter/profiling.h"
#include "vm/interpreter/snapshot.h"
#include "vm/memory/segments.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"
#include "vm/primitives/vm_state.h"

namespace jexlet {
namespace {

void answerModuleName(const char* (*list)(std::int32_t)) {
  if (argumentCount != 1 || !isIntegerObject(stackTop()) || integerValueOf(stackTop()) < 1)
    return primitiveFail();
  const char* name = list(integerValueOf(stackTop()));
  if (!name) return methodReturnValue(nilObject());
  const std::uint32_t length = std::strlen(name);
  const Oop string = instantiateClassindexableSize(classString(), length);
  if (string == noObject) return primitiveFailFor(PrimitiveFailureCode::NoObjectMemory);
  std::memcpy(firstFixedField<char>(string), name, length);
  forceInterruptCheck();
  methodReturnValue(string);
}

}  // namespace

// The callback functions as external callers see them: whole words, never bool. The executable
// exports them under the names of the functions they wrap.
std::int32_t callbackEnterWord(std::int32_t* level) { return callbackEnter(level) ? 1 : 0; }
std::int32_t callbackLeaveWord(std::int32_t level) { return callbackLeave(level) ? 1 : 0; }
std::int32_t sendInvokeCallbackContextWord(CallbackContext* record) {
  return sendInvokeCallbackContext(record) ? 1 : 0;
}
std::int32_t sendInvokeCallbackStackRegistersJmpbufWord(std::uint32_t thunk, std::uint32_t stack,
                                                        std::uint32_t registers, std::uint32_t jumpBuffer) {
  return sendInvokeCallbackStackRegistersJmpbuf(thunk, stack, registers, jumpBuffer) ? 1 : 0;
}
std::int32_t returnAsThroughCallbackContextWord(std::uint32_t returnType, CallbackContext* record,
                                                std::uint32_t context) {
  return returnAsThroughCallbackContext(Oop{returnType}, record, Oop{context}) ? 1 : 0;
}
std::int32_t reestablishContextPriorToCallbackWord(std::uint32_t context) {
  return reestablishContextPriorToCallback(Oop{context}) ? 1 : 0;
}

void primitiveListBuiltinModule() { answerModuleName(ioListBuiltinModule); }
void primitiveListExternalModule() { answerModuleName(ioListLoadedModule); }

void primitiveCalloutToFFI() {
  if (const PrimitiveFunction callout = ffiCalloutFunction()) return callout();
  primitiveFail();
}

extern const ExportTable vm_exports = {
    "",
    {
        exportFunction("callbackEnter", callbackEnterWord),
        exportFunction("callbackLeave", callbackLeaveWord),
        exportFunction("dumpImage", dumpImage),
        exportFunction("moduleUnloaded", moduleUnloaded),
        exportPrimitive("primitiveAddLargeIntegers", primitiveAddLargeIntegers, noRetry),
        exportPrimitive("primitiveAllInstances", primitiveAllInstances, noRetry),
        exportPrimitive("primitiveAllObjects", primitiveAllObjects, noRetry),
        exportPrimitive("primitiveBitAndLargeIntegers", primitiveBitAndLargeIntegers, noRetry),
        exportPrimitive("primitiveBitOrLargeIntegers", primitiveBitOrLargeIntegers, noRetry),
        exportPrimitive("primitiveBitShiftLargeIntegers", primitiveBitShiftLargeIntegers, noRetry),
        exportPrimitive("primitiveBitXorLargeIntegers", primitiveBitXorLargeIntegers, noRetry),
        exportPrimitive("primitiveClockLogAddresses", primitiveClockLogAddresses, noRetry),
        exportPrimitive("primitiveCompareBytes", primitiveCompareBytes, noRetry),
        exportPrimitive("primitiveDisablePowerManager", primitiveDisablePowerManager, noRetry),
        exportPrimitive("primitiveCrashVM", primitiveCrashVM, noRetry),
        exportPrimitive("primitiveDivideLargeIntegers", primitiveDivideLargeIntegers, noRetry),
        exportPrimitive("primitiveDivLargeIntegers", primitiveDivLargeIntegers, noRetry),
        exportPrimitive("primitiveEqualLargeIntegers", primitiveEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveEventProcessingControl", primitiveEventProcessingControl, noRetry),
        exportPrimitive("primitiveGetLogDirectory", primitiveGetLogDirectory, noRetry),
        exportPrimitive("primitiveGetWindowLabel", primitiveGetWindowLabel, noRetry),
        exportPrimitive("primitiveGetWindowSize", primitiveGetWindowSize, noRetry),
        exportPrimitive("primitiveGreaterOrEqualLargeIntegers", primitiveGreaterOrEqualLargeIntegers,
                        noRetry),
        exportPrimitive("primitiveGreaterThanLargeIntegers", primitiveGreaterThanLargeIntegers, noRetry),
        exportPrimitive("primitiveHeartbeatFrequency", primitiveHeartbeatFrequency, noRetry),
        exportPrimitive("primitiveHighResClock", primitiveHighResClock, noRetry),
        exportPrimitive("primitiveImageFormatVersion", primitiveImageFormatVersion, noRetry),
        exportPrimitive("primitiveInterruptChecksPerMSec", primitiveInterruptChecksPerMSec, noRetry),
        exportPrimitive("primitiveIsWindowObscured", primitiveIsWindowObscured, noRetry),
        exportPrimitive("primitiveLessOrEqualLargeIntegers", primitiveLessOrEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveLessThanLargeIntegers", primitiveLessThanLargeIntegers, noRetry),
        exportPrimitive("primitiveLongRunningPrimitive", primitiveLongRunningPrimitive, noRetry),
        exportPrimitive("primitiveLongRunningPrimitiveSemaphore", primitiveLongRunningPrimitiveSemaphore,
                        noRetry),
        exportPrimitive("primitiveMakeEphemeron", primitiveMakeEphemeron, noRetry),
        exportPrimitive("primitiveMethodXray", primitiveMethodXray, noRetry),
        exportPrimitive("primitiveMillisecondClockMask", primitiveMillisecondClockMask, noRetry),
        exportPrimitive("primitiveModLargeIntegers", primitiveModLargeIntegers, noRetry),
        exportPrimitive("primitiveMinimumUnusedHeadroom", primitiveMinimumUnusedHeadroom, noRetry),
        exportPrimitive("primitiveMultiplyLargeIntegers", primitiveMultiplyLargeIntegers, noRetry),
        exportPrimitive("primitiveNotEqualLargeIntegers", primitiveNotEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveOriginalMillisecondClock", primitiveOriginalMillisecondClock, noRetry),
        exportPrimitive("primitivePathToUsing", primitivePathToUsing, noRetry),
        exportPrimitive("primitiveProfilePrimitive", primitiveProfilePrimitive, noRetry),
        exportPrimitive("primitiveProfileSample", primitiveProfileSample, noRetry),
        exportPrimitive("primitiveProfileSemaphore", primitiveProfileSemaphore, noRetry),
        exportPrimitive("primitiveProfileStart", primitiveProfileStart, noRetry),
        exportPrimitive("primitiveQuoLargeIntegers", primitiveQuoLargeIntegers, noRetry),
        exportPrimitive("primitiveRemLargeIntegers", primitiveRemLargeIntegers, noRetry),
        exportPrimitive("primitiveScreenDepth", primitiveScreenDepth, noRetry),
        exportPrimitive("primitiveSetGCSemaphore", primitiveSetGCSemaphore, noRetry),
        exportPrimitive("primitiveSetLogDirectory", primitiveSetLogDirectory, noRetry),
        exportPrimitive("primitiveSetWindowLabel", primitiveSetWindowLabel, noRetry),
        exportPrimitive("primitiveSetWindowSize", primitiveSetWindowSize, noRetry),
        exportPrimitive("primitiveSubtractLargeIntegers", primitiveSubtractLargeIntegers, noRetry),
        exportPrimitive("primitiveUtcWithOffset", primitiveUtcWithOffset, noRetry),
        exportPrimitive("primitiveVoidReceiver", primitiveVoidReceiver, noRetry),
        exportFunction("printFramesInPage", printFramesInPage),
        exportFunction("printFramesOnStackPageListInUse", printFramesOnStackPageListInUse),
        exportFunction("reestablishContextPriorToCallback", reestablishContextPriorToCallbackWord),
        exportFunction("returnAsThroughCallbackContext", returnAsThroughCallbackContextWord),
        exportFunction("segmentContainingObj", segmentContainingObj),
        exportFunction("sendInvokeCallbackContext", sendInvokeCallbackContextWord),
        exportFunction("sendInvokeCallbackStackRegistersJmpbuf", sendInvokeCallbackStackRegistersJmpbufWord),
        exportFunction("setInterruptCheckChain", setInterruptCheckChain),
        exportFunction("shortPrintFramesInPage", shortPrintFramesInPage),
        exportFunction("shortPrintFramesOnStackPageListInUse", shortPrintFramesOnStackPageListInUse),
    },
};

}  // namespace jexlet
