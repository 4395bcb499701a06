// The image's view of modules: listing them, and the call into the FFI module's entry.

#include <cstring>

#include "vm/interpreter/event_checks.h"
#include "vm/memory/segments.h"
#include "vm/primitives/module_loader.h"
#include "vm/primitives/primitives.h"
#include "vm/primitives/stack_access.h"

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

void primitiveListBuiltinModule() { answerModuleName(ioListBuiltinModule); }
void primitiveListExternalModule() { answerModuleName(ioListLoadedModule); }

void primitiveCalloutToFFI() {
  if (const PrimitiveFunction callout = ffiCalloutFunction()) return callout();
  primitiveFail();
}

extern const ExportTable vm_exports = {
    "",
    {
        exportFunction("moduleUnloaded", moduleUnloaded),
        exportPrimitive("primitiveAddLargeIntegers", primitiveAddLargeIntegers, noRetry),
        exportPrimitive("primitiveAllInstances", primitiveAllInstances, noRetry),
        exportPrimitive("primitiveAllObjects", primitiveAllObjects, noRetry),
        exportPrimitive("primitiveBitAndLargeIntegers", primitiveBitAndLargeIntegers, noRetry),
        exportPrimitive("primitiveBitOrLargeIntegers", primitiveBitOrLargeIntegers, noRetry),
        exportPrimitive("primitiveBitShiftLargeIntegers", primitiveBitShiftLargeIntegers, noRetry),
        exportPrimitive("primitiveBitXorLargeIntegers", primitiveBitXorLargeIntegers, noRetry),
        exportPrimitive("primitiveCompareBytes", primitiveCompareBytes, noRetry),
        exportPrimitive("primitiveDisablePowerManager", primitiveDisablePowerManager, noRetry),
        exportPrimitive("primitiveCrashVM", primitiveCrashVM, noRetry),
        exportPrimitive("primitiveDivideLargeIntegers", primitiveDivideLargeIntegers, noRetry),
        exportPrimitive("primitiveDivLargeIntegers", primitiveDivLargeIntegers, noRetry),
        exportPrimitive("primitiveEqualLargeIntegers", primitiveEqualLargeIntegers, noRetry),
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
        exportPrimitive("primitiveMakeEphemeron", primitiveMakeEphemeron, noRetry),
        exportPrimitive("primitiveMethodXray", primitiveMethodXray, noRetry),
        exportPrimitive("primitiveMillisecondClockMask", primitiveMillisecondClockMask, noRetry),
        exportPrimitive("primitiveModLargeIntegers", primitiveModLargeIntegers, noRetry),
        exportPrimitive("primitiveMinimumUnusedHeadroom", primitiveMinimumUnusedHeadroom, noRetry),
        exportPrimitive("primitiveMultiplyLargeIntegers", primitiveMultiplyLargeIntegers, noRetry),
        exportPrimitive("primitiveNotEqualLargeIntegers", primitiveNotEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveOriginalMillisecondClock", primitiveOriginalMillisecondClock, noRetry),
        exportPrimitive("primitiveQuoLargeIntegers", primitiveQuoLargeIntegers, noRetry),
        exportPrimitive("primitiveRemLargeIntegers", primitiveRemLargeIntegers, noRetry),
        exportPrimitive("primitiveScreenDepth", primitiveScreenDepth, noRetry),
        exportPrimitive("primitiveSetLogDirectory", primitiveSetLogDirectory, noRetry),
        exportPrimitive("primitiveSetWindowLabel", primitiveSetWindowLabel, noRetry),
        exportPrimitive("primitiveSetWindowSize", primitiveSetWindowSize, noRetry),
        exportPrimitive("primitiveSubtractLargeIntegers", primitiveSubtractLargeIntegers, noRetry),
        exportPrimitive("primitiveUtcWithOffset", primitiveUtcWithOffset, noRetry),
        exportPrimitive("primitiveVoidReceiver", primitiveVoidReceiver, noRetry),
        exportFunction("segmentContainingObj", segmentContainingObj),
        exportFunction("setInterruptCheckChain", setInterruptCheckChain),
    },
};

}  // namespace jexlet
