// The image's view of modules: listing them, and the call into the FFI module's entry.

#include <cstring>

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
        exportPrimitive("primitiveBitAndLargeIntegers", primitiveBitAndLargeIntegers, noRetry),
        exportPrimitive("primitiveBitOrLargeIntegers", primitiveBitOrLargeIntegers, noRetry),
        exportPrimitive("primitiveBitShiftLargeIntegers", primitiveBitShiftLargeIntegers, noRetry),
        exportPrimitive("primitiveBitXorLargeIntegers", primitiveBitXorLargeIntegers, noRetry),
        exportPrimitive("primitiveDivLargeIntegers", primitiveDivLargeIntegers, noRetry),
        exportPrimitive("primitiveDivideLargeIntegers", primitiveDivideLargeIntegers, noRetry),
        exportPrimitive("primitiveEqualLargeIntegers", primitiveEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveGreaterOrEqualLargeIntegers", primitiveGreaterOrEqualLargeIntegers,
                        noRetry),
        exportPrimitive("primitiveGreaterThanLargeIntegers", primitiveGreaterThanLargeIntegers, noRetry),
        exportPrimitive("primitiveLessOrEqualLargeIntegers", primitiveLessOrEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveLessThanLargeIntegers", primitiveLessThanLargeIntegers, noRetry),
        exportPrimitive("primitiveModLargeIntegers", primitiveModLargeIntegers, noRetry),
        exportPrimitive("primitiveMultiplyLargeIntegers", primitiveMultiplyLargeIntegers, noRetry),
        exportPrimitive("primitiveNotEqualLargeIntegers", primitiveNotEqualLargeIntegers, noRetry),
        exportPrimitive("primitiveQuoLargeIntegers", primitiveQuoLargeIntegers, noRetry),
        exportPrimitive("primitiveRemLargeIntegers", primitiveRemLargeIntegers, noRetry),
        exportPrimitive("primitiveSubtractLargeIntegers", primitiveSubtractLargeIntegers, noRetry),
        exportPrimitive("primitiveCompareBytes", primitiveCompareBytes, noRetry),
    },
};

}  // namespace jexlet
