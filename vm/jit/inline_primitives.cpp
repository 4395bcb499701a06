#include "vm/jit/inline_primitives.h"

#include <array>
#include <cstddef>

#include "vm/host.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/method_header.h"
#include "vm/interpreter/primitive_state.h"
#include "vm/jit/compiler.h"
#include "vm/jit/ia32_back_end.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"
#include "vm/jit/runtime_routines.h"
#include "vm/jit/sim_stack.h"
#include "vm/memory/class_table.h"
#include "vm/memory/spaces.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

namespace {

using O = Opcode;
using namespace reg;

constexpr std::int32_t word(std::uint32_t value) { return static_cast<std::int32_t>(value); }
constexpr std::int32_t slotOffset(std::uint32_t index) { return word(baseHeaderSize + index * wordSize); }
constexpr std::int32_t tagged(std::int32_t value) { return word(bits(integerObjectOf(value))); }
std::int32_t objectWord(Oop object) { return word(bits(object)); }
std::int32_t addressWord(const void* variable) { return word(addressOf(variable)); }

// The largest value a SmallInteger holds, as the untagged bound of unsigned compares.
constexpr std::int32_t maxSmallIntegerValue = maxSmallInteger;

// Whether the method's first bytecode after the primitive call stores the failure code.
bool methodHasPrimitiveErrorTemporary() {
  return endPC >= initialPC + static_cast<std::int32_t>(sizeOfCallPrimitiveBytecode) &&
         fetchByte(initialPC + static_cast<std::int32_t>(sizeOfCallPrimitiveBytecode)) ==
             static_cast<std::int32_t>(longStoreBytecodeForHeader(methodHeaderWord));
}

std::int32_t genCallOfInterpreterPrimitive() {
  return genFallbackToInterpreterPrimitive != nullptr ? genFallbackToInterpreterPrimitive()
                                                      : compileFallbackToInterpreterPrimitive();
}

// The two failure exits of one generator. Jumps to either are collected while the inline code is
// appended; finish() then places the interpreter-primitive call and the entry to the method body.
class Exits {
 public:
  void toPrimitive(AbstractInstruction* jump) { add(primitive_, primitiveCount_, jump); }
  void toBody(AbstractInstruction* jump) { add(body_, bodyCount_, jump); }

  // The interpreter's primitive falls through to the body when it fails, with the register
  // arguments pushed and the failure code set; the exits straight to the body do the same.
  std::int32_t finish() {
    std::int32_t result = 0;
    bool pushForBody = false;
    AbstractInstruction* skip = nullptr;
    if (primitiveCount_ > 0) {
      aim(primitive_, primitiveCount_, gLabel());
      const bool pushedBefore = regArgsHaveBeenPushed;
      result = genCallOfInterpreterPrimitive();
      if (result < 0 || bodyCount_ == 0) return result;
      pushForBody = regArgsHaveBeenPushed && !pushedBefore;
      skip = genJump(O::Jump);
    }
    if (bodyCount_ > 0) {
      aim(body_, bodyCount_, gLabel());
      if (methodHasPrimitiveErrorTemporary()) {
        gen(O::MoveCqR, word(static_cast<std::uint32_t>(PrimitiveFailureCode::Generic)), ScratchReg);
        gen(O::MoveRAw, ScratchReg, addressWord(&primFailCode));
      }
      if (pushForBody) genPushRegisterArgsForNumArgs(methodOrBlockNumArgs);
    }
    if (skip != nullptr) jmpTarget(skip, gLabel());
    return result;
  }

 private:
  static constexpr std::size_t capacity = 24;
  using Jumps = std::array<AbstractInstruction*, capacity>;

  static void add(Jumps& jumps, std::size_t& count, AbstractInstruction* jump) {
    if (count >= capacity) error("too many exits in an inline primitive");
    jumps[count++] = jump;
  }
  static void aim(Jumps& jumps, std::size_t count, AbstractInstruction* target) {
    for (std::size_t i = 0; i < count; ++i) jmpTarget(jumps[i], target);
  }

  Jumps primitive_{};
  Jumps body_{};
  std::size_t primitiveCount_ = 0;
  std::size_t bodyCount_ = 0;
};

void genReturn() { gen(O::RetN, 0); }

// Answers true or false in ReceiverReg, by a jump taken for true.
void genAnswerBooleanFor(AbstractInstruction* isTrue) {
  gen(O::MoveCwR, objectWord(falseObject()), ReceiverReg);
  genReturn();
  jmpTarget(isTrue, gen(O::MoveCwR, objectWord(trueObject()), ReceiverReg));
  genReturn();
}

void genCheckSmallIntegerArgument(Exits& exits, std::int32_t argument = Arg0Reg) {
  gen(O::MoveRR, argument, ScratchReg);
  exits.toBody(genJumpNotSmallIntegerInScratchReg(ScratchReg));
}

void genFailUnlessNonImmediate(Exits& exits, std::int32_t object) {
  gen(O::MoveRR, object, ScratchReg);
  exits.toPrimitive(genJumpImmediateInScratchReg(ScratchReg));
}

// Fails unless the object in reg (not ScratchReg) has the class index.
void genFailUnlessClassIndex(Exits& exits, std::int32_t object, ClassIndex index, bool toBody) {
  genGetClassIndexOfNonImminto(object, ScratchReg);
  gen(O::CmpCqR, word(bits(index)), ScratchReg);
  AbstractInstruction* jump = genJump(O::JumpNonZero);
  toBody ? exits.toBody(jump) : exits.toPrimitive(jump);
}

bool hasSSE2() { return (processorFeatureFlags & (1u << 26)) != 0; }

// SmallInteger arithmetic

enum class Division { Exact, Truncated, Floored };

std::int32_t genSmallIntegerDivision(Division kind) {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::ArithmeticShiftRightCqR, 1, ClassReg);
  gen(O::CmpCqR, 0, ClassReg);
  exits.toBody(genJump(O::JumpZero));
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
  genDivRRQuoRem(ClassReg, ScratchReg, ScratchReg, ClassReg);
  if (kind == Division::Exact) {
    gen(O::CmpCqR, 0, ClassReg);
    exits.toBody(genJump(O::JumpNonZero));
  } else if (kind == Division::Floored) {
    // A remainder whose sign differs from the divisor's moves the quotient down by one.
    gen(O::CmpCqR, 0, ClassReg);
    AbstractInstruction* exact = genJump(O::JumpZero);
    gen(O::XorRR, Arg0Reg, ClassReg);
    AbstractInstruction* sameSign = genJump(O::JumpNonNegative);
    gen(O::SubCqR, 1, ScratchReg);
    jmpTarget(sameSign, jmpTarget(exact, gLabel()));
  }
  // Only the minimum divided by -1 leaves the range.
  gen(O::CmpCwR, maxSmallIntegerValue, ScratchReg);
  exits.toBody(genJump(O::JumpGreater));
  genConvertIntegerToSmallIntegerInScratchReg();
  gen(O::MoveRR, ScratchReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

// Comparisons. The jumps after CmpRdRd a, b compare b with a; an unordered compare takes none of the
// greater jumps, so less-than is a greater-than of the exchanged operands and NaN answers false.
enum class Comparison { Less, Greater, LessOrEqual, GreaterOrEqual, Equal, NotEqual };

Opcode integerJumpFor(Comparison comparison) {
  switch (comparison) {
    case Comparison::Less: return O::JumpLess;
    case Comparison::Greater: return O::JumpGreater;
    case Comparison::LessOrEqual: return O::JumpLessOrEqual;
    case Comparison::GreaterOrEqual: return O::JumpGreaterOrEqual;
    case Comparison::Equal: return O::JumpZero;
    case Comparison::NotEqual: return O::JumpNonZero;
  }
  return O::JumpZero;
}

// Compares the receiver's double in DPFPReg0 with the argument's in DPFPReg1; answers the jump taken
// when the comparison holds.
AbstractInstruction* genDoubleComparisonJump(Comparison comparison) {
  const std::int32_t receiver = dpfpReg(0), argument = dpfpReg(1);
  switch (comparison) {
    case Comparison::Greater: gen(O::CmpRdRd, argument, receiver); return gJumpFPGreater(nullptr);
    case Comparison::GreaterOrEqual:
      gen(O::CmpRdRd, argument, receiver);
      return gJumpFPGreaterOrEqual(nullptr);
    case Comparison::Less: gen(O::CmpRdRd, receiver, argument); return gJumpFPGreater(nullptr);
    case Comparison::LessOrEqual: gen(O::CmpRdRd, receiver, argument); return gJumpFPGreaterOrEqual(nullptr);
    case Comparison::Equal: gen(O::CmpRdRd, argument, receiver); return gJumpFPEqual(nullptr);
    case Comparison::NotEqual: gen(O::CmpRdRd, argument, receiver); return gJumpFPNotEqual(nullptr);
  }
  return nullptr;
}

// Loads the double of a boxed Float argument into DPFPReg1, or converts a SmallInteger one; any
// other argument leaves for the body.
void genLoadArgumentDouble(Exits& exits, bool acceptSmallInteger) {
  AbstractInstruction* converted = nullptr;
  if (acceptSmallInteger) {
    gen(O::MoveRR, Arg0Reg, ScratchReg);
    AbstractInstruction* notInteger = genJumpNotSmallIntegerInScratchReg(ScratchReg);
    gen(O::MoveRR, Arg0Reg, ScratchReg);
    gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
    gen(O::ConvertRRd, ScratchReg, dpfpReg(1));
    converted = genJump(O::Jump);
    jmpTarget(notInteger, gLabel());
  }
  gen(O::MoveRR, Arg0Reg, ScratchReg);
  exits.toBody(genJumpImmediateInScratchReg(ScratchReg));
  genFailUnlessClassIndex(exits, Arg0Reg, ClassIndex::Float, true);
  gen(O::MoveM64rRd, slotOffset(0), Arg0Reg, dpfpReg(1));
  if (converted != nullptr) jmpTarget(converted, gLabel());
}

std::int32_t genSmallIntegerComparison(Comparison comparison) {
  Exits exits;
  gen(O::MoveRR, Arg0Reg, ScratchReg);
  AbstractInstruction* notInteger = genJumpNotSmallIntegerInScratchReg(ScratchReg);
  gen(O::CmpRR, Arg0Reg, ReceiverReg);
  genAnswerBooleanFor(genJump(integerJumpFor(comparison)));
  jmpTarget(notInteger, gLabel());
  if (hasSSE2()) {
    genLoadArgumentDouble(exits, false);
    gen(O::MoveRR, ReceiverReg, ScratchReg);
    gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
    gen(O::ConvertRRd, ScratchReg, dpfpReg(0));
    genAnswerBooleanFor(genDoubleComparisonJump(comparison));
  } else {
    exits.toBody(genJump(O::Jump));
  }
  return exits.finish();
}

// Floats. The receiver's class index is tested too, since a method of Float may run for an
// instance of a subclass.
void genLoadReceiverDouble(Exits& exits) {
  genFailUnlessNonImmediate(exits, ReceiverReg);
  genFailUnlessClassIndex(exits, ReceiverReg, ClassIndex::Float, false);
  gen(O::MoveM64rRd, slotOffset(0), ReceiverReg, dpfpReg(0));
}

// Boxes DPFPReg0 and answers it; a full eden leaves for the interpreter's primitive, which allocates.
void genBoxAndReturn(Exits& exits) {
  exits.toPrimitive(
      genAllocFloatValueintoscratchRegscratchReg(dpfpReg(0), SendInfoReg, ClassReg, ScratchReg));
  gen(O::MoveRR, SendInfoReg, ReceiverReg);
  genReturn();
}

std::int32_t genDoubleComparison(Comparison comparison) {
  Exits exits;
  genLoadReceiverDouble(exits);
  genLoadArgumentDouble(exits, true);
  genAnswerBooleanFor(genDoubleComparisonJump(comparison));
  return exits.finish();
}

std::int32_t genDoubleArithmetic(Opcode operation) {
  Exits exits;
  genLoadReceiverDouble(exits);
  genLoadArgumentDouble(exits, true);
  if (operation == O::DivRdRd) {
    gen(O::MoveCqR, 0, ScratchReg);
    gen(O::ConvertRRd, ScratchReg, dpfpReg(2));
    gen(O::CmpRdRd, dpfpReg(2), dpfpReg(1));
    exits.toBody(gJumpFPEqual(nullptr));
  }
  gen(operation, dpfpReg(1), dpfpReg(0));
  genBoxAndReturn(exits);
  return exits.finish();
}

// Indexing. The element kinds below decide the bounds and the load or store.

// Leaves in ClassReg the zero-based index of the SmallInteger in Arg0Reg; a negative index becomes a
// large unsigned one, which every bounds test refuses.
void genZeroBasedIndexInto(std::int32_t destination) {
  gen(O::MoveRR, Arg0Reg, destination);
  gen(O::ArithmeticShiftRightCqR, 1, destination);
  gen(O::SubCqR, 1, destination);
}

// The element count of formats 10 and above from the slot count in count and the format in format;
// ScratchReg is destroyed.
void genWordCount(std::int32_t count, std::int32_t format) {
  gen(O::MoveRR, format, ScratchReg);
  gen(O::AndCqR, 1, ScratchReg);
  gen(O::SubRR, ScratchReg, count);
}
void genShortCount(std::int32_t count, std::int32_t format) {
  gen(O::LogicalShiftLeftCqR, 1, count);
  gen(O::MoveRR, format, ScratchReg);
  gen(O::AndCqR, 3, ScratchReg);
  gen(O::SubRR, ScratchReg, count);
}
void genByteCount(std::int32_t count, std::int32_t format) {
  gen(O::LogicalShiftLeftCqR, 2, count);
  gen(O::MoveRR, format, ScratchReg);
  gen(O::AndCqR, 7, ScratchReg);
  gen(O::SubRR, ScratchReg, count);
}

// The fixed-field count of the receiver's class into destination, through the class table; the
// class index comes from ScratchReg and scratch is destroyed.
void genFixedFieldsOfReceiverClassInto(std::int32_t destination, std::int32_t scratch) {
  genGetClassObjectOfClassIndexintoscratchReg(ScratchReg, destination, scratch);
  gen(O::MoveMwrR, slotOffset(ClassSlot::format), destination, destination);
  gen(O::ArithmeticShiftRightCqR, 1, destination);
  gen(O::AndCwR, word(fixedFieldsOfClassFormatMask), destination);
}

// Formats 3 and 4: a context's slots are not plain fields, so those go to the interpreter.
void genFailForContextReceiver(Exits& exits) {
  genGetClassIndexOfNonImminto(ReceiverReg, ScratchReg);
  gen(O::CmpCqR, word(bits(ClassIndex::MethodContext)), ScratchReg);
  exits.toPrimitive(genJump(O::JumpZero));
}

enum class AtResult { Object, Character };

// Answers in ReceiverReg the element (zero-based index in ClassReg, bounds checked) of the receiver,
// whose format is in SendInfoReg and slot count in Arg1Reg, for the 8-, 16- and 32-bit formats.
void genLoadBitsElement(Exits& exits, AtResult result, AbstractInstruction* words,
                        AbstractInstruction* shorts, AbstractInstruction* bytes) {
  auto answer = [&] {
    if (result == AtResult::Object) {
      genConvertIntegerToSmallIntegerInScratchReg();
    } else {
      gen(O::LogicalShiftLeftCqR, word(numTagBits), ScratchReg);
      gen(O::AddCqR, word(characterTag), ScratchReg);
    }
    gen(O::MoveRR, ScratchReg, ReceiverReg);
    genReturn();
  };
  jmpTarget(words, gLabel());
  genWordCount(Arg1Reg, SendInfoReg);
  gen(O::CmpRR, Arg1Reg, ClassReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::AddCqR, 2, ClassReg);
  gen(O::MoveXwrRR, ClassReg, ReceiverReg, ScratchReg);
  gen(O::CmpCwR, maxSmallIntegerValue, ScratchReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  answer();

  jmpTarget(shorts, gLabel());
  genShortCount(Arg1Reg, SendInfoReg);
  gen(O::CmpRR, Arg1Reg, ClassReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::MoveRR, ClassReg, ScratchReg);
  gen(O::AddRR, ClassReg, ScratchReg);
  gen(O::AddRR, ReceiverReg, ScratchReg);
  gen(O::MoveM16rR, slotOffset(0), ScratchReg, ScratchReg);
  answer();

  jmpTarget(bytes, gLabel());
  genByteCount(Arg1Reg, SendInfoReg);
  gen(O::CmpRR, Arg1Reg, ClassReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::AddCqR, slotOffset(0), ClassReg);
  gen(O::MoveXbrRR, ClassReg, ReceiverReg, ScratchReg);
  answer();
}

// The common start of at: and at:put:: an object receiver and a SmallInteger index; the format in
// SendInfoReg.
void genCheckIndexedReceiverAndIndex(Exits& exits) {
  genFailUnlessNonImmediate(exits, ReceiverReg);
  gen(O::MoveRR, Arg0Reg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(ReceiverReg, SendInfoReg, ScratchReg);
}

struct FormatJumps {
  AbstractInstruction *array, *fixedAndIndexable, *words, *shorts, *bytes;
};

// Dispatches on the format in SendInfoReg, Arrays first; formats without elements and compiled methods
// fail.
FormatJumps genDispatchOnFormat(Exits& exits) {
  FormatJumps jumps{};
  gen(O::CmpCqR, word(bits(ObjectFormat::Array)), SendInfoReg);
  jumps.array = genJump(O::JumpZero);
  gen(O::CmpCqR, word(bits(ObjectFormat::CompiledMethod)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::CmpCqR, word(bits(ObjectFormat::Bytes)), SendInfoReg);
  jumps.bytes = genJump(O::JumpAboveOrEqual);
  gen(O::CmpCqR, word(bits(ObjectFormat::Shorts)), SendInfoReg);
  jumps.shorts = genJump(O::JumpAboveOrEqual);
  gen(O::CmpCqR, word(bits(ObjectFormat::Longs)), SendInfoReg);
  jumps.words = genJump(O::JumpAboveOrEqual);
  gen(O::CmpCqR, word(bits(ObjectFormat::FixedAndIndexable)), SendInfoReg);
  jumps.fixedAndIndexable = genJump(O::JumpZero);
  gen(O::CmpCqR, word(bits(ObjectFormat::Weak)), SendInfoReg);
  // Both jumps share their target.
  jumps.fixedAndIndexable->dependent = genJump(O::JumpZero);
  exits.toPrimitive(genJump(O::Jump));
  return jumps;
}

std::int32_t genAt(AtResult result) {
  Exits exits;
  genCheckIndexedReceiverAndIndex(exits);
  genZeroBasedIndexInto(ClassReg);
  genGetNumSlotsOfinto(ReceiverReg, Arg1Reg);
  const FormatJumps formats = genDispatchOnFormat(exits);
  AbstractInstruction* fixedAndIndexable = gLabel();
  jmpTarget(formats.fixedAndIndexable, fixedAndIndexable);
  if (result == AtResult::Object) {
    genFailForContextReceiver(exits);
    genFixedFieldsOfReceiverClassInto(SendInfoReg, ClassReg);
    genZeroBasedIndexInto(ClassReg);
    gen(O::SubRR, SendInfoReg, Arg1Reg);
    gen(O::CmpRR, Arg1Reg, ClassReg);
    exits.toPrimitive(genJump(O::JumpAboveOrEqual));
    gen(O::AddRR, SendInfoReg, ClassReg);
    AbstractInstruction* load = genJump(O::Jump);
    jmpTarget(formats.array, gLabel());
    gen(O::CmpRR, Arg1Reg, ClassReg);
    exits.toPrimitive(genJump(O::JumpAboveOrEqual));
    jmpTarget(load, gLabel());
    gen(O::AddCqR, 2, ClassReg);
    gen(O::MoveXwrRR, ClassReg, ReceiverReg, ReceiverReg);
    genReturn();
  } else {
    exits.toPrimitive(genJump(O::Jump));
    jmpTarget(formats.array, fixedAndIndexable);
  }
  genLoadBitsElement(exits, result, formats.words, formats.shorts, formats.bytes);
  return exits.finish();
}

std::int32_t genSize() {
  Exits exits;
  genFailUnlessNonImmediate(exits, ReceiverReg);
  genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(ReceiverReg, SendInfoReg, ScratchReg);
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  const FormatJumps formats = genDispatchOnFormat(exits);
  AbstractInstruction* answer = gLabel();
  gen(O::CmpCwR, maxSmallIntegerValue, ClassReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  gen(O::MoveRR, ClassReg, ReceiverReg);
  genConvertIntegerToSmallIntegerInReg(ReceiverReg);
  genReturn();
  jmpTarget(formats.array, answer);
  jmpTarget(formats.fixedAndIndexable, gLabel());
  genFailForContextReceiver(exits);
  genFixedFieldsOfReceiverClassInto(SendInfoReg, Arg1Reg);
  gen(O::SubRR, SendInfoReg, ClassReg);
  genJump(O::Jump, answer);
  jmpTarget(formats.words, gLabel());
  genWordCount(ClassReg, SendInfoReg);
  genJump(O::Jump, answer);
  jmpTarget(formats.shorts, gLabel());
  genShortCount(ClassReg, SendInfoReg);
  genJump(O::Jump, answer);
  jmpTarget(formats.bytes, gLabel());
  genByteCount(ClassReg, SendInfoReg);
  genJump(O::Jump, answer);
  return exits.finish();
}

// Instantiation. With the slot count (below 255) in ClassReg and the first header word in
// SendInfoReg, allocates in eden, fills the slots with nil (pointer formats) or 0 and answers the
// object; eden reaching its threshold fails first. Arg1Reg and ScratchReg are destroyed.
void genAllocateFilledAndReturn(Exits& exits) {
  gen(O::MoveRR, ClassReg, ScratchReg);
  gen(O::AddCqR, 1, ScratchReg);
  gen(O::AndCqR, -2, ScratchReg);
  gen(O::CmpCqR, 0, ScratchReg);
  AbstractInstruction* hasSlots = genJump(O::JumpNonZero);
  gen(O::MoveCqR, 2, ScratchReg);
  jmpTarget(hasSlots, gLabel());
  gen(O::AddCqR, word(baseHeaderSize / wordSize), ScratchReg);
  gen(O::LogicalShiftLeftCqR, word(shiftForWord), ScratchReg);
  gen(O::MoveAwR, addressWord(&freeStart), Arg1Reg);
  gen(O::AddRR, Arg1Reg, ScratchReg);
  gen(O::CmpCwR, word(scavengeThreshold), ScratchReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  // Nothing fails from here on, so ReceiverReg is free.
  gen(O::MoveRAw, ScratchReg, addressWord(&freeStart));
  gen(O::MoveRMwr, SendInfoReg, 0, Arg1Reg);
  gen(O::LogicalShiftLeftCqR, word(numSlotsHalfShift), ClassReg);
  gen(O::MoveRMwr, ClassReg, 4, Arg1Reg);
  gen(O::MoveRR, SendInfoReg, ReceiverReg);
  gen(O::LogicalShiftRightCqR, word(formatShift), ReceiverReg);
  gen(O::CmpCqR, word(bits(ObjectFormat::Array)), ReceiverReg);
  AbstractInstruction* zeros = genJump(O::JumpAbove);
  gen(O::MoveCwR, objectWord(nilObject()), ReceiverReg);
  AbstractInstruction* fill = genJump(O::Jump);
  jmpTarget(zeros, gen(O::MoveCwR, 0, ReceiverReg));
  jmpTarget(fill, gLabel());
  gen(O::LoadEffectiveAddressMwrR, slotOffset(0), Arg1Reg, ClassReg);
  AbstractInstruction* loop = gen(O::MoveRMwr, ReceiverReg, 0, ClassReg);
  gen(O::MoveRMwr, ReceiverReg, 4, ClassReg);
  gen(O::AddCqR, 8, ClassReg);
  gen(O::CmpRR, ScratchReg, ClassReg);
  genJump(O::JumpBelow, loop);
  gen(O::MoveRR, Arg1Reg, ReceiverReg);
  genReturn();
}

// The class in ReceiverReg: its index (its hash) into SendInfoReg, its instance format into
// ScratchReg and its fixed-field count into ClassReg. An unregistered class fails.
void genReadClassFormat(Exits& exits) {
  genFailUnlessNonImmediate(exits, ReceiverReg);
  genGetHashFieldNonImmOfinto(ReceiverReg, SendInfoReg);
  exits.toPrimitive(genJump(O::JumpZero));
  gen(O::MoveMwrR, slotOffset(ClassSlot::format), ReceiverReg, ClassReg);
  gen(O::MoveRR, ClassReg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  gen(O::ArithmeticShiftRightCqR, 1, ClassReg);
  gen(O::MoveRR, ClassReg, ScratchReg);
  gen(O::LogicalShiftRightCqR, word(fixedFieldsFieldWidth), ScratchReg);
  gen(O::AndCqR, word(formatMask), ScratchReg);
  gen(O::AndCwR, word(fixedFieldsOfClassFormatMask), ClassReg);
}

// The first header word from the format in ScratchReg and the class index in SendInfoReg.
void genHeaderWordIntoSendInfoReg() {
  gen(O::LogicalShiftLeftCqR, word(formatShift), ScratchReg);
  gen(O::OrRR, ScratchReg, SendInfoReg);
}

// Closures

std::int32_t genClosureValue(bool noContextSwitch) {
  if (noContextSwitch && blockNoContextSwitchOffset == 0)
    return static_cast<std::int32_t>(compile_result::NotYetCompilable);
  Exits exits;
  genPushRegisterArgs();
  gen(O::MoveMwrR, slotOffset(ClosureSlot::numArgs), ReceiverReg, ScratchReg);
  gen(O::CmpCqR, tagged(methodOrBlockNumArgs), ScratchReg);
  exits.toBody(genJump(O::JumpNonZero));
  // The outer context must be a context whose method is a compiled method with machine code and
  // blocks; anything else is the interpreter's to sort out.
  gen(O::MoveMwrR, slotOffset(ClosureSlot::outerContext), ReceiverReg, ClassReg);
  genFailUnlessNonImmediate(exits, ClassReg);
  genFailUnlessClassIndex(exits, ClassReg, ClassIndex::MethodContext, false);
  gen(O::MoveMwrR, slotOffset(ContextSlot::method), ClassReg, ClassReg);
  genFailUnlessNonImmediate(exits, ClassReg);
  genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(ClassReg, SendInfoReg, ScratchReg);
  gen(O::CmpCqR, word(bits(ObjectFormat::CompiledMethod)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpLess));
  gen(O::MoveMwrR, slotOffset(0), ClassReg, ClassReg);
  gen(O::MoveRR, ClassReg, ScratchReg);
  exits.toPrimitive(genJumpSmallIntegerInScratchReg(ScratchReg));
  gen(O::MoveM16rR, word(offsetof(KezMethod, blockEntryOffset)), ClassReg, ScratchReg);
  gen(O::CmpCqR, 0, ScratchReg);
  exits.toPrimitive(genJump(O::JumpZero));
  gen(O::AddRR, ClassReg, ScratchReg);
  if (noContextSwitch) gen(O::SubCwR, word(blockNoContextSwitchOffset), ScratchReg);
  gen(O::JumpR, ScratchReg);
  return exits.finish();
}

// The table

bool processorHasDoubleAndMClassIsFloat() {
  return processorHasDoublePrecisionFloatingPointSupport() && mclassIsFloat();
}
bool processorHasDoubleAndMClassIsSmallInteger() {
  return processorHasDoublePrecisionFloatingPointSupport() && mclassIsSmallInteger();
}

constexpr PrimitiveDescriptor none{nullptr, -1, nullptr};

std::array<PrimitiveDescriptor, primitiveGeneratorTableSize> makeTable() {
  std::array<PrimitiveDescriptor, primitiveGeneratorTableSize> table;
  table.fill(none);
  auto set = [&table](std::uint32_t index, PrimitiveGenerator generator, std::int32_t numArgs,
                      bool (*enabled)() = nullptr) {
    table[index] = {generator, numArgs, enabled};
  };
  set(1, genPrimitiveAdd, 1, mclassIsSmallInteger);
  set(2, genPrimitiveSubtract, 1, mclassIsSmallInteger);
  set(3, genPrimitiveLessThan, 1, mclassIsSmallInteger);
  set(4, genPrimitiveGreaterThan, 1, mclassIsSmallInteger);
  set(5, genPrimitiveLessOrEqual, 1, mclassIsSmallInteger);
  set(6, genPrimitiveGreaterOrEqual, 1, mclassIsSmallInteger);
  set(7, genPrimitiveEqual, 1, mclassIsSmallInteger);
  set(8, genPrimitiveNotEqual, 1, mclassIsSmallInteger);
  set(9, genPrimitiveMultiply, 1, processorHasMultiplyAndMClassIsSmallInteger);
  set(10, genPrimitiveDivide, 1, processorHasDivQuoRemAndMClassIsSmallInteger);
  set(11, genPrimitiveMod, 1, processorHasDivQuoRemAndMClassIsSmallInteger);
  set(12, genPrimitiveDiv, 1, processorHasDivQuoRemAndMClassIsSmallInteger);
  set(13, genPrimitiveQuo, 1, processorHasDivQuoRemAndMClassIsSmallInteger);
  set(14, genPrimitiveBitAnd, 1, mclassIsSmallInteger);
  set(15, genPrimitiveBitOr, 1, mclassIsSmallInteger);
  set(16, genPrimitiveBitXor, 1, mclassIsSmallInteger);
  set(17, genPrimitiveBitShift, 1, mclassIsSmallInteger);
  set(40, genPrimitiveAsFloat, 0, processorHasDoubleAndMClassIsSmallInteger);
  set(41, genPrimitiveFloatAdd, 1, processorHasDoubleAndMClassIsFloat);
  set(42, genPrimitiveFloatSubtract, 1, processorHasDoubleAndMClassIsFloat);
  set(43, genPrimitiveFloatLessThan, 1, processorHasDoubleAndMClassIsFloat);
  set(44, genPrimitiveFloatGreaterThan, 1, processorHasDoubleAndMClassIsFloat);
  set(45, genPrimitiveFloatLessOrEqual, 1, processorHasDoubleAndMClassIsFloat);
  set(46, genPrimitiveFloatGreaterOrEqual, 1, processorHasDoubleAndMClassIsFloat);
  set(47, genPrimitiveFloatEqual, 1, processorHasDoubleAndMClassIsFloat);
  set(48, genPrimitiveFloatNotEqual, 1, processorHasDoubleAndMClassIsFloat);
  set(49, genPrimitiveFloatMultiply, 1, processorHasDoubleAndMClassIsFloat);
  set(50, genPrimitiveFloatDivide, 1, processorHasDoubleAndMClassIsFloat);
  set(55, genPrimitiveFloatSquareRoot, 0, processorHasDoubleAndMClassIsFloat);
  set(60, genPrimitiveAt, 1);
  set(61, genPrimitiveAtPut, 2);
  set(62, genPrimitiveSize, 0);
  set(63, genPrimitiveStringAt, 1);
  set(64, genPrimitiveStringAtPut, 2);
  set(70, genPrimitiveNew, 0);
  set(71, genPrimitiveNewWithArg, 1);
  set(75, genPrimitiveIdentityHash, 0);
  set(79, genPrimitiveNewMethod, 2);
  set(110, genPrimitiveIdentical, 1);
  set(111, genPrimitiveClass, -1);
  set(169, genPrimitiveNotIdentical, 1);
  set(170, genPrimitiveAsCharacter, -1);
  set(171, genPrimitiveCharacterValue, 0);
  set(175, genPrimitiveBehaviorHash, 0);
  set(198, genFastPrimFail, -1);
  set(199, genFastPrimFail, -1);
  for (std::int32_t n = 0; n <= 4; ++n) set(201 + static_cast<std::uint32_t>(n), genPrimitiveClosureValue, n);
  set(221, genPrimitiveClosureValue, 0);
  set(222, genPrimitiveClosureValue, 1);
  return table;
}

const std::array<PrimitiveDescriptor, primitiveGeneratorTableSize> primitiveGeneratorTable = makeTable();
PrimitiveDescriptor quickPrimitiveDescriptor = none;

bool isNoContextSwitchPrimitive() { return primitiveIndex == 221 || primitiveIndex == 222; }

}  // namespace

const PrimitiveDescriptor* primitiveGeneratorOrNil(std::uint32_t index) {
  if (index >= quick_primitive::first && index < quick_primitive::end) {
    quickPrimitiveDescriptor = {quickPrimitiveGeneratorFor(index), -1, nullptr};
    return &quickPrimitiveDescriptor;
  }
  if (index >= 1 && index < primitiveGeneratorTableSize && primitiveGeneratorTable[index].primitiveGenerator)
    return &primitiveGeneratorTable[index];
  return nullptr;
}

bool primitiveGeneratorApplies(const PrimitiveDescriptor& descriptor, std::int32_t numArgs) {
  return descriptor.primitiveGenerator != nullptr &&
         (descriptor.primNumArgs < 0 || descriptor.primNumArgs == numArgs) &&
         (descriptor.enabled == nullptr || descriptor.enabled());
}

PrimitiveGenerator quickPrimitiveGeneratorFor(std::uint32_t index) {
  if (index == quick_primitive::returnSelf) return genQuickReturnSelf;
  if (index < quick_primitive::returnInstVarFirst) return genQuickReturnConst;
  return genQuickReturnInstVar;
}

// A quick method has no frame; its return pops what a send left on the stack.
namespace {
void genQuickReturn() {
  gen(O::RetN,
      methodOrBlockNumArgs > static_cast<std::int32_t>(numRegArgs) ? 4 * methodOrBlockNumArgs + 4 : 0);
}
}  // namespace

std::int32_t genQuickReturnSelf() {
  genQuickReturn();
  return 0;
}

std::int32_t genQuickReturnConst() {
  Oop constant = nilObject();
  switch (static_cast<std::uint32_t>(primitiveIndex)) {
    case quick_primitive::returnTrue: constant = trueObject(); break;
    case quick_primitive::returnFalse: constant = falseObject(); break;
    case quick_primitive::returnNil: constant = nilObject(); break;
    case quick_primitive::returnMinusOne: constant = integerObjectOf(-1); break;
    case quick_primitive::returnZero: constant = integerObjectOf(0); break;
    case quick_primitive::returnOne: constant = integerObjectOf(1); break;
    case quick_primitive::returnTwo: constant = integerObjectOf(2); break;
    default: break;
  }
  gen(O::MoveCwR, objectWord(constant), ReceiverReg);
  genQuickReturn();
  return 0;
}

std::int32_t genQuickReturnInstVar() {
  const auto slot = static_cast<std::uint32_t>(primitiveIndex) - quick_primitive::returnInstVarFirst;
  gen(O::MoveMwrR, slotOffset(slot), ReceiverReg, ReceiverReg);
  genQuickReturn();
  return 0;
}

bool mclassIsSmallInteger() { return methodClassOf(methodObj) == classSmallInteger(); }
bool mclassIsFloat() { return methodClassOf(methodObj) == classFloat(); }
bool processorHasMultiplyAndMClassIsSmallInteger() { return mclassIsSmallInteger(); }
bool processorHasDivQuoRemAndMClassIsSmallInteger() { return mclassIsSmallInteger(); }
bool processorHasDoublePrecisionFloatingPointSupport() { return hasSSE2(); }

std::int32_t genPrimitiveAdd() {
  Exits exits;
  gen(O::MoveRR, Arg0Reg, ClassReg);
  genCheckSmallIntegerArgument(exits);
  gen(O::SubCqR, 1, ClassReg);
  gen(O::AddRR, ReceiverReg, ClassReg);
  exits.toBody(genJump(O::JumpOverflow));
  gen(O::MoveRR, ClassReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveSubtract() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::SubRR, Arg0Reg, ScratchReg);
  exits.toBody(genJump(O::JumpOverflow));
  gen(O::AddCqR, 1, ScratchReg);
  gen(O::MoveRR, ScratchReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveMultiply() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::ArithmeticShiftRightCqR, 1, ClassReg);
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::SubCqR, 1, ScratchReg);
  gen(O::IMULRR, ScratchReg, ClassReg);
  exits.toBody(genJump(O::JumpOverflow));
  gen(O::OrCqR, 1, ClassReg);
  gen(O::MoveRR, ClassReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveDivide() { return genSmallIntegerDivision(Division::Exact); }
std::int32_t genPrimitiveQuo() { return genSmallIntegerDivision(Division::Truncated); }
std::int32_t genPrimitiveDiv() { return genSmallIntegerDivision(Division::Floored); }

// On the tagged values less 1, 2a and 2b: the remainder is 2r, and a correction by 2b keeps it so.
std::int32_t genPrimitiveMod() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::SubCqR, 1, ClassReg);
  exits.toBody(genJump(O::JumpZero));
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::SubCqR, 1, ScratchReg);
  genDivRRQuoRem(ClassReg, ScratchReg, ScratchReg, SendInfoReg);
  gen(O::CmpCqR, 0, SendInfoReg);
  AbstractInstruction* exact = genJump(O::JumpZero);
  gen(O::MoveRR, SendInfoReg, ScratchReg);
  gen(O::XorRR, ClassReg, ScratchReg);
  AbstractInstruction* sameSign = genJump(O::JumpNonNegative);
  gen(O::AddRR, ClassReg, SendInfoReg);
  jmpTarget(sameSign, jmpTarget(exact, gLabel()));
  gen(O::OrCqR, 1, SendInfoReg);
  gen(O::MoveRR, SendInfoReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveBitAnd() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::AndRR, Arg0Reg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveBitOr() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::OrRR, Arg0Reg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveBitXor() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::SubCqR, 1, ClassReg);
  gen(O::XorRR, ClassReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveBitShift() {
  Exits exits;
  genCheckSmallIntegerArgument(exits);
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::ArithmeticShiftRightCqR, 1, ClassReg);
  gen(O::CmpCqR, 0, ClassReg);
  AbstractInstruction* left = genJump(O::JumpNonNegative);
  // Right: the tag bit shifts out and is put back; a count beyond 31 shifts in only the sign.
  gen(O::NegateR, ClassReg);
  gen(O::CmpCqR, 31, ClassReg);
  AbstractInstruction* inRange = genJump(O::JumpLessOrEqual);
  gen(O::MoveCqR, 31, ClassReg);
  jmpTarget(inRange, gLabel());
  gen(O::ArithmeticShiftRightRR, ClassReg, ReceiverReg);
  gen(O::OrCqR, 1, ReceiverReg);
  genReturn();
  // Left: fails when a bit would be lost.
  jmpTarget(left, gLabel());
  gen(O::CmpCqR, 31, ClassReg);
  exits.toBody(genJump(O::JumpGreaterOrEqual));
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::LogicalShiftLeftRR, ClassReg, ScratchReg);
  gen(O::ArithmeticShiftRightRR, ClassReg, ScratchReg);
  gen(O::CmpRR, ReceiverReg, ScratchReg);
  exits.toBody(genJump(O::JumpNonZero));
  gen(O::SubCqR, 1, ReceiverReg);
  gen(O::LogicalShiftLeftRR, ClassReg, ReceiverReg);
  gen(O::AddCqR, 1, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveLessThan() { return genSmallIntegerComparison(Comparison::Less); }
std::int32_t genPrimitiveGreaterThan() { return genSmallIntegerComparison(Comparison::Greater); }
std::int32_t genPrimitiveLessOrEqual() { return genSmallIntegerComparison(Comparison::LessOrEqual); }
std::int32_t genPrimitiveGreaterOrEqual() { return genSmallIntegerComparison(Comparison::GreaterOrEqual); }
std::int32_t genPrimitiveEqual() { return genSmallIntegerComparison(Comparison::Equal); }
std::int32_t genPrimitiveNotEqual() { return genSmallIntegerComparison(Comparison::NotEqual); }

std::int32_t genPrimitiveAsFloat() {
  Exits exits;
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
  gen(O::ConvertRRd, ScratchReg, dpfpReg(0));
  genBoxAndReturn(exits);
  return exits.finish();
}

std::int32_t genPrimitiveFloatAdd() { return genDoubleArithmetic(O::AddRdRd); }
std::int32_t genPrimitiveFloatSubtract() { return genDoubleArithmetic(O::SubRdRd); }
std::int32_t genPrimitiveFloatMultiply() { return genDoubleArithmetic(O::MulRdRd); }
std::int32_t genPrimitiveFloatDivide() { return genDoubleArithmetic(O::DivRdRd); }
std::int32_t genPrimitiveFloatLessThan() { return genDoubleComparison(Comparison::Less); }
std::int32_t genPrimitiveFloatGreaterThan() { return genDoubleComparison(Comparison::Greater); }
std::int32_t genPrimitiveFloatLessOrEqual() { return genDoubleComparison(Comparison::LessOrEqual); }
std::int32_t genPrimitiveFloatGreaterOrEqual() { return genDoubleComparison(Comparison::GreaterOrEqual); }
std::int32_t genPrimitiveFloatEqual() { return genDoubleComparison(Comparison::Equal); }
std::int32_t genPrimitiveFloatNotEqual() { return genDoubleComparison(Comparison::NotEqual); }

// Negative receivers and NaN fail, as the interpreter's primitive does; -0.0 answers itself.
std::int32_t genPrimitiveFloatSquareRoot() {
  Exits exits;
  genLoadReceiverDouble(exits);
  gen(O::MoveCqR, 0, ScratchReg);
  gen(O::ConvertRRd, ScratchReg, dpfpReg(1));
  gen(O::CmpRdRd, dpfpReg(1), dpfpReg(0));
  exits.toPrimitive(genJump(O::JumpFPLess));  // also taken when unordered
  gen(O::SqrtRd, dpfpReg(0));
  genBoxAndReturn(exits);
  return exits.finish();
}

std::int32_t genPrimitiveAt() { return genAt(AtResult::Object); }
std::int32_t genPrimitiveStringAt() { return genAt(AtResult::Character); }

std::int32_t genPrimitiveSize() { return genSize(); }

namespace {

// The bounds failures of at:put:, which come after the index in Arg0Reg was made zero-based; they
// share the code that tags it again on the way out to the interpreter.
class IndexRestores {
 public:
  void add(AbstractInstruction* jump) {
    if (count_ == jumps_.size()) error("too many bounds failures in at:put:");
    jumps_[count_++] = jump;
  }
  void finish(Exits& exits) {
    AbstractInstruction* restore = gen(O::AddCqR, 1, Arg0Reg);
    for (std::size_t i = 0; i < count_; ++i) jmpTarget(jumps_[i], restore);
    genConvertIntegerToSmallIntegerInReg(Arg0Reg);
    exits.toPrimitive(genJump(O::Jump));
  }

 private:
  std::array<AbstractInstruction*, 8> jumps_{};
  std::size_t count_ = 0;
};

// Stores the value in Arg1Reg into the slot whose zero-based index is in Arg0Reg and answers it.
void genStoreIndexedAndReturn(Opcode store, std::int32_t value, std::int32_t firstElementOffset) {
  gen(O::AddCqR, firstElementOffset, Arg0Reg);
  gen(store, value, Arg0Reg, ReceiverReg);
  gen(O::MoveRR, Arg1Reg, ReceiverReg);
  genReturn();
}

// Formats 2 to 4 (the format in SendInfoReg): the store check comes first, then the bounds, past
// the fixed fields for formats 3 and 4; contexts are the interpreter's.
void genAtPutPointers(IndexRestores& restores) {
  genStoreCheckReceiverRegvalueRegscratchReg(Arg1Reg);
  genZeroBasedIndexInto(Arg0Reg);
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  gen(O::CmpCqR, word(bits(ObjectFormat::Array)), SendInfoReg);
  AbstractInstruction* array = genJump(O::JumpZero);
  genGetClassIndexOfNonImminto(ReceiverReg, ScratchReg);
  gen(O::CmpCqR, word(bits(ClassIndex::MethodContext)), ScratchReg);
  restores.add(genJump(O::JumpZero));
  genFixedFieldsOfReceiverClassInto(SendInfoReg, ClassReg);
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  gen(O::SubRR, SendInfoReg, ClassReg);
  gen(O::CmpRR, ClassReg, Arg0Reg);
  restores.add(genJump(O::JumpAboveOrEqual));
  gen(O::AddRR, SendInfoReg, Arg0Reg);
  AbstractInstruction* store = genJump(O::Jump);
  jmpTarget(array, gLabel());
  gen(O::CmpRR, ClassReg, Arg0Reg);
  restores.add(genJump(O::JumpAboveOrEqual));
  jmpTarget(store, gLabel());
  genStoreIndexedAndReturn(O::MoveRXwrR, Arg1Reg, word(baseHeaderSize / wordSize));
}

// Formats 10 and 11: a non-negative SmallInteger, stored as its value.
void genAtPutWords(Exits& exits, IndexRestores& restores) {
  gen(O::CmpCqR, 0, Arg1Reg);
  exits.toPrimitive(genJump(O::JumpLess));
  genZeroBasedIndexInto(Arg0Reg);
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  genWordCount(ClassReg, SendInfoReg);
  gen(O::CmpRR, ClassReg, Arg0Reg);
  restores.add(genJump(O::JumpAboveOrEqual));
  gen(O::MoveRR, Arg1Reg, ScratchReg);
  gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
  genStoreIndexedAndReturn(O::MoveRXwrR, ScratchReg, word(baseHeaderSize / wordSize));
}

// Formats 16 to 23: a SmallInteger from 0 to 255.
void genAtPutBytes(Exits& exits, IndexRestores& restores) {
  gen(O::CmpCwR, tagged(255), Arg1Reg);
  exits.toPrimitive(genJump(O::JumpAbove));
  genZeroBasedIndexInto(Arg0Reg);
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  genByteCount(ClassReg, SendInfoReg);
  gen(O::CmpRR, ClassReg, Arg0Reg);
  restores.add(genJump(O::JumpAboveOrEqual));
  gen(O::MoveRR, Arg1Reg, ScratchReg);
  gen(O::ArithmeticShiftRightCqR, 1, ScratchReg);
  genStoreIndexedAndReturn(O::MoveRXbrR, ScratchReg, slotOffset(0));
}

}  // namespace

// 16-bit objects and compiled methods are the interpreter's, as are values a format cannot hold.
std::int32_t genPrimitiveAtPut() {
  Exits exits;
  IndexRestores restores;
  genCheckIndexedReceiverAndIndex(exits);
  gen(O::CmpCqR, word(bits(ObjectFormat::Weak)), SendInfoReg);
  AbstractInstruction* bitsFormats = genJump(O::JumpAbove);
  gen(O::CmpCqR, word(bits(ObjectFormat::Array)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpLess));
  genAtPutPointers(restores);

  jmpTarget(bitsFormats, gLabel());
  gen(O::CmpCqR, word(bits(ObjectFormat::CompiledMethod)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::MoveRR, Arg1Reg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  gen(O::CmpCqR, word(bits(ObjectFormat::Bytes)), SendInfoReg);
  AbstractInstruction* bytes = genJump(O::JumpAboveOrEqual);
  gen(O::CmpCqR, word(bits(ObjectFormat::Longs)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpLess));
  gen(O::CmpCqR, word(bits(ObjectFormat::Shorts)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  genAtPutWords(exits, restores);

  jmpTarget(bytes, gLabel());
  genAtPutBytes(exits, restores);

  restores.finish(exits);
  return exits.finish();
}

// Stores the code of a Character into a byte object; wider codes, other formats and other values
// are the interpreter's.
std::int32_t genPrimitiveStringAtPut() {
  Exits exits;
  genCheckIndexedReceiverAndIndex(exits);
  gen(O::MoveRR, Arg1Reg, ScratchReg);
  gen(O::AndCqR, word(tagMask), ScratchReg);
  gen(O::CmpCqR, word(characterTag), ScratchReg);
  exits.toPrimitive(genJump(O::JumpNonZero));
  gen(O::CmpCwR, word(bits(characterObjectOf(255))), Arg1Reg);
  exits.toPrimitive(genJump(O::JumpAbove));
  gen(O::CmpCqR, word(bits(ObjectFormat::Bytes)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpLess));
  gen(O::CmpCqR, word(bits(ObjectFormat::CompiledMethod)), SendInfoReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  genZeroBasedIndexInto(ClassReg);
  genGetNumSlotsOfinto(ReceiverReg, ScratchReg);
  gen(O::LogicalShiftLeftCqR, 2, ScratchReg);
  gen(O::AndCqR, 7, SendInfoReg);
  gen(O::SubRR, SendInfoReg, ScratchReg);
  gen(O::CmpRR, ScratchReg, ClassReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  gen(O::MoveRR, Arg1Reg, ScratchReg);
  gen(O::LogicalShiftRightCqR, word(numTagBits), ScratchReg);
  gen(O::AddCqR, slotOffset(0), ClassReg);
  gen(O::MoveRXbrR, ScratchReg, ClassReg, ReceiverReg);
  gen(O::MoveRR, Arg1Reg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveNew() {
  Exits exits;
  genReadClassFormat(exits);
  gen(O::CmpCqR, word(bits(ObjectFormat::Fixed)), ScratchReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  gen(O::CmpCwR, word(numSlotsMask), ClassReg);
  exits.toPrimitive(genJump(O::JumpAboveOrEqual));
  genHeaderWordIntoSendInfoReg();
  genAllocateFilledAndReturn(exits);
  return exits.finish();
}

std::int32_t genPrimitiveNewWithArg() {
  Exits exits;
  gen(O::MoveRR, Arg0Reg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  gen(O::CmpCqR, 0, Arg0Reg);
  exits.toPrimitive(genJump(O::JumpLess));
  genReadClassFormat(exits);
  // The size replaces the fixed-field count, which these formats do not have.
  gen(O::MoveRR, Arg0Reg, ClassReg);
  gen(O::ArithmeticShiftRightCqR, 1, ClassReg);
  gen(O::CmpCqR, word(bits(ObjectFormat::Bytes)), ScratchReg);
  AbstractInstruction* bytes = genJump(O::JumpZero);
  gen(O::CmpCqR, word(bits(ObjectFormat::Array)), ScratchReg);
  AbstractInstruction* array = genJump(O::JumpZero);
  gen(O::CmpCqR, word(bits(ObjectFormat::Longs)), ScratchReg);
  exits.toPrimitive(genJump(O::JumpNonZero));
  jmpTarget(array, gLabel());
  gen(O::CmpCwR, word(numSlotsMask - 1), ClassReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  AbstractInstruction* allocate = genJump(O::Jump);
  jmpTarget(bytes, gLabel());
  gen(O::CmpCwR, word((numSlotsMask - 1) * wordSize), ClassReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  // Format 16 + the unused bytes of the last slot; (size + 3) / 4 slots.
  gen(O::MoveCqR, word(wordSize), ScratchReg);
  gen(O::SubRR, ClassReg, ScratchReg);
  gen(O::AndCqR, word(wordSize - 1), ScratchReg);
  gen(O::AddCqR, word(bits(ObjectFormat::Bytes)), ScratchReg);
  gen(O::AddCqR, word(wordSize - 1), ClassReg);
  gen(O::LogicalShiftRightCqR, word(shiftForWord), ClassReg);
  jmpTarget(allocate, gLabel());
  genHeaderWordIntoSendInfoReg();
  genAllocateFilledAndReturn(exits);
  return exits.finish();
}

std::int32_t genPrimitiveNewMethod() { return genCallOfInterpreterPrimitive(); }

std::int32_t genPrimitiveIdentical() {
  gen(O::MoveRR, Arg0Reg, ClassReg);
  genEnsureOopInRegNotForwardedscratchReg(ClassReg, ScratchReg);
  gen(O::CmpRR, ClassReg, ReceiverReg);
  genAnswerBooleanFor(genJump(O::JumpZero));
  return 0;
}

std::int32_t genPrimitiveNotIdentical() {
  gen(O::MoveRR, Arg0Reg, ClassReg);
  genEnsureOopInRegNotForwardedscratchReg(ClassReg, ScratchReg);
  gen(O::CmpRR, ClassReg, ReceiverReg);
  genAnswerBooleanFor(genJump(O::JumpNonZero));
  return 0;
}

// The class of the receiver, or with one argument of the argument; with more the interpreter's.
std::int32_t genPrimitiveClass() {
  if (methodOrBlockNumArgs == 0) {
    genGetClassObjectOfintoscratchReginstRegIsReceiver(ReceiverReg, ClassReg, ScratchReg, true);
  } else if (methodOrBlockNumArgs == 1) {
    gen(O::MoveRR, Arg0Reg, SendInfoReg);
    genGetClassObjectOfintoscratchReginstRegIsReceiver(SendInfoReg, ClassReg, ScratchReg, false);
  } else {
    return genCallOfInterpreterPrimitive();
  }
  gen(O::MoveRR, ClassReg, ReceiverReg);
  genReturn();
  return 0;
}

namespace {

// Only a hash already assigned is answered here; the interpreter assigns new ones.
std::int32_t genAnswerAssignedHash(Exits& exits) {
  genGetHashFieldNonImmOfinto(ReceiverReg, ScratchReg);
  exits.toPrimitive(genJump(O::JumpZero));
  genConvertIntegerToSmallIntegerInScratchReg();
  gen(O::MoveRR, ScratchReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

}  // namespace

std::int32_t genPrimitiveIdentityHash() {
  Exits exits;
  genFailUnlessNonImmediate(exits, ReceiverReg);
  return genAnswerAssignedHash(exits);
}

// A class's hash is its index in the class table. Only a pointer object whose format slot holds a
// SmallInteger is a class here, as in the interpreter, which also enters a class that has no hash.
std::int32_t genPrimitiveBehaviorHash() {
  Exits exits;
  genFailUnlessNonImmediate(exits, ReceiverReg);
  genGetFormatOfintoleastSignificantHalfOfBaseHeaderIntoScratch(ReceiverReg, ClassReg, ScratchReg);
  gen(O::CmpCqR, word(static_cast<std::uint32_t>(ObjectFormat::Ephemeron)), ClassReg);
  exits.toPrimitive(genJump(O::JumpAbove));
  genGetNumSlotsOfinto(ReceiverReg, ClassReg);
  gen(O::CmpCqR, word(ClassSlot::format), ClassReg);
  exits.toPrimitive(genJump(O::JumpBelowOrEqual));
  gen(O::MoveMwrR, slotOffset(ClassSlot::format), ReceiverReg, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  return genAnswerAssignedHash(exits);
}

std::int32_t genPrimitiveAsCharacter() {
  if (methodOrBlockNumArgs > 1) return genCallOfInterpreterPrimitive();
  Exits exits;
  const std::int32_t code = methodOrBlockNumArgs == 0 ? ReceiverReg : Arg0Reg;
  gen(O::MoveRR, code, ScratchReg);
  exits.toPrimitive(genJumpNotSmallIntegerInScratchReg(ScratchReg));
  gen(O::CmpCqR, 0, code);
  exits.toPrimitive(genJump(O::JumpLess));
  gen(O::MoveRR, code, ScratchReg);
  gen(O::LogicalShiftLeftCqR, 1, ScratchReg);
  gen(O::MoveRR, ScratchReg, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genPrimitiveCharacterValue() {
  Exits exits;
  gen(O::MoveRR, ReceiverReg, ScratchReg);
  gen(O::AndCqR, word(tagMask), ScratchReg);
  gen(O::CmpCqR, word(characterTag), ScratchReg);
  exits.toPrimitive(genJump(O::JumpNonZero));
  gen(O::LogicalShiftRightCqR, 1, ReceiverReg);
  genReturn();
  return exits.finish();
}

std::int32_t genFastPrimFail() {
  primitiveIndex = 0;
  return 0;
}

std::int32_t genPrimitiveClosureValue() { return genClosureValue(isNoContextSwitchPrimitive()); }

}  // namespace jexlet
