// The primitives of the numbered table and of the VM's own named table that this layer defines.
// Each follows the convention of vm/interpreter/primitive_state.h.
#pragma once

namespace jexlet {

// SmallIntegers.
void primitiveAdd();
void primitiveSubtract();
void primitiveLessThan();
void primitiveGreaterThan();
void primitiveLessOrEqual();
void primitiveGreaterOrEqual();
void primitiveEqual();
void primitiveNotEqual();
void primitiveMultiply();
void primitiveDivide();
void primitiveMod();
void primitiveDiv();
void primitiveQuo();
void primitiveBitAnd();
void primitiveBitOr();
void primitiveBitXor();
void primitiveBitShift();

// Indexed access.
void primitiveAt();
void primitiveAtPut();
void primitiveSize();
void primitiveStringAt();
void primitiveStringAtPut();
void primitiveStringReplace();
void primitiveShortAt();
void primitiveShortAtPut();
void primitiveConstantFill();
void primitiveIntegerAt();
void primitiveIntegerAtPut();
void primitiveCompareBytes();

// Modules.
void primitiveListBuiltinModule();
void primitiveListExternalModule();
void primitiveCalloutToFFI();

}  // namespace jexlet

namespace jexlet {

// Integers of up to 64 bits.
void primitiveRemLargeIntegers();
void primitiveAddLargeIntegers();
void primitiveSubtractLargeIntegers();
void primitiveLessThanLargeIntegers();
void primitiveGreaterThanLargeIntegers();
void primitiveLessOrEqualLargeIntegers();
void primitiveGreaterOrEqualLargeIntegers();
void primitiveEqualLargeIntegers();
void primitiveNotEqualLargeIntegers();
void primitiveMultiplyLargeIntegers();
void primitiveDivideLargeIntegers();
void primitiveModLargeIntegers();
void primitiveDivLargeIntegers();
void primitiveQuoLargeIntegers();
void primitiveBitAndLargeIntegers();
void primitiveBitOrLargeIntegers();
void primitiveBitXorLargeIntegers();
void primitiveBitShiftLargeIntegers();

// Floats.
void primitiveFloatAt();
void primitiveFloatAtPut();
void primitiveAsFloat();
void primitiveFloatAdd();
void primitiveFloatSubtract();
void primitiveFloatLessThan();
void primitiveFloatGreaterThan();
void primitiveFloatLessOrEqual();
void primitiveFloatGreaterOrEqual();
void primitiveFloatEqual();
void primitiveFloatNotEqual();
void primitiveFloatMultiply();
void primitiveFloatDivide();
void primitiveTruncated();
void primitiveFractionalPart();
void primitiveTimesTwoPower();
void primitiveSquareRoot();
void primitiveSine();
void primitiveArctan();
void primitiveLogN();
void primitiveExp();

}  // namespace jexlet
