// A compiled method with a numbered primitive can have the primitive's machine code right after its
// entry instead of a call of the interpreter's primitive function. The code runs before any frame
// exists: with at most two arguments the receiver is in ReceiverReg and the arguments in Arg0Reg and
// Arg1Reg, nothing is pushed, and success is a plain return with the result in ReceiverReg.
//
// Failure leaves by one of two exits, chosen per case: to the interpreter's primitive function (the
// call a method without inline code gets), whose own failure then runs the method body; or straight
// to the method body. Cases the inline code does not handle, or handles differently from the
// interpreter, take the first; cases where the interpreter would fail anyway may take the second.
// Every failure exit leaves the argument registers as they were on entry. A generator that pushes
// the register arguments itself pushes them on every exit to the body, and says so in
// regArgsHaveBeenPushed.
//
// The table says which primitives have a generator, for which argument count and under which
// condition; the compiler consults it and calls the interpreter's function for all others.
#pragma once

#include <cstdint>

namespace jexlet {

using PrimitiveGenerator = std::int32_t (*)();

struct PrimitiveDescriptor {
  PrimitiveGenerator primitiveGenerator;
  std::int32_t primNumArgs;  // -1 for any
  bool (*enabled)();         // null for always
};

inline constexpr std::uint32_t primitiveGeneratorTableSize = 224;

// The descriptor for a primitive index, or null when the interpreter's function is to be called. A
// quick primitive (256 to 519) answers a descriptor of its quick generator, for any argument count.
const PrimitiveDescriptor* primitiveGeneratorOrNil(std::uint32_t primitiveIndex);
// Whether the descriptor's generator is to be used for a method of numArgs arguments.
bool primitiveGeneratorApplies(const PrimitiveDescriptor& descriptor, std::int32_t numArgs);

// The generators of quick primitives: the interpreter answers these methods without a frame or a
// send, and so does machine code. Each leaves the result in ReceiverReg for the method's return.
PrimitiveGenerator quickPrimitiveGeneratorFor(std::uint32_t primitiveIndex);
std::int32_t genQuickReturnSelf();
std::int32_t genQuickReturnConst();
std::int32_t genQuickReturnInstVar();

// Conditions of the table.
bool mclassIsSmallInteger();
bool mclassIsFloat();
bool processorHasMultiplyAndMClassIsSmallInteger();
bool processorHasDivQuoRemAndMClassIsSmallInteger();
bool processorHasDoublePrecisionFloatingPointSupport();

// SmallInteger receivers (the entry has checked the class tag).
std::int32_t genPrimitiveAdd();
std::int32_t genPrimitiveSubtract();
std::int32_t genPrimitiveMultiply();
std::int32_t genPrimitiveDivide();
std::int32_t genPrimitiveMod();
std::int32_t genPrimitiveDiv();
std::int32_t genPrimitiveQuo();
std::int32_t genPrimitiveBitAnd();
std::int32_t genPrimitiveBitOr();
std::int32_t genPrimitiveBitXor();
std::int32_t genPrimitiveBitShift();
std::int32_t genPrimitiveLessThan();
std::int32_t genPrimitiveGreaterThan();
std::int32_t genPrimitiveLessOrEqual();
std::int32_t genPrimitiveGreaterOrEqual();
std::int32_t genPrimitiveEqual();
std::int32_t genPrimitiveNotEqual();

// Floats (a SmallInteger receiver for AsFloat, a boxed Float for the others).
std::int32_t genPrimitiveAsFloat();
std::int32_t genPrimitiveFloatAdd();
std::int32_t genPrimitiveFloatSubtract();
std::int32_t genPrimitiveFloatMultiply();
std::int32_t genPrimitiveFloatDivide();
std::int32_t genPrimitiveFloatLessThan();
std::int32_t genPrimitiveFloatGreaterThan();
std::int32_t genPrimitiveFloatLessOrEqual();
std::int32_t genPrimitiveFloatGreaterOrEqual();
std::int32_t genPrimitiveFloatEqual();
std::int32_t genPrimitiveFloatNotEqual();
std::int32_t genPrimitiveFloatSquareRoot();

// Indexing and instantiation.
std::int32_t genPrimitiveAt();
std::int32_t genPrimitiveAtPut();
std::int32_t genPrimitiveSize();
std::int32_t genPrimitiveStringAt();
std::int32_t genPrimitiveStringAtPut();
std::int32_t genPrimitiveNew();
std::int32_t genPrimitiveNewWithArg();
std::int32_t genPrimitiveNewMethod();

// Identity, classes, hashes and Characters.
std::int32_t genPrimitiveIdentical();
std::int32_t genPrimitiveNotIdentical();
std::int32_t genPrimitiveClass();
std::int32_t genPrimitiveIdentityHash();
std::int32_t genPrimitiveBehaviorHash();
std::int32_t genPrimitiveAsCharacter();
std::int32_t genPrimitiveCharacterValue();

// Control.
std::int32_t genFastPrimFail();
std::int32_t genPrimitiveClosureValue();

// How failing inline code reaches the interpreter's primitive: the compiler's
// compileFallbackToInterpreterPrimitive, which the tests of inline code alone replace by an exit of
// their own.
inline std::int32_t (*genFallbackToInterpreterPrimitive)() = nullptr;

}  // namespace jexlet
