// The bytecode set: 256 one-byte opcodes, some followed by operand bytes. Most opcodes come in
// runs that hold their operand in the opcode itself ("push temporary 3" is 16 + 3), so a run is
// named by its first opcode and its length. Jump distances count from the end of the whole
// instruction.
//
// Nothing here touches memory, so the image builder shares it with the bytecode loop and the JIT.
#pragma once

#include <cstdint>

namespace jexlet {

struct BytecodeRun {
  std::uint32_t first;
  std::uint32_t count;

  constexpr bool contains(std::uint32_t bytecode) const {
    return bytecode >= first && bytecode < first + count;
  }
  constexpr std::uint32_t operandOf(std::uint32_t bytecode) const { return bytecode - first; }
  constexpr std::uint32_t withOperand(std::uint32_t operand) const { return first + operand; }
};

namespace bytecode {

// Runs whose operand is in the opcode.
inline constexpr BytecodeRun pushReceiverVariable{0, 16};
inline constexpr BytecodeRun pushTemporary{16, 16};
inline constexpr BytecodeRun pushLiteralConstant{32, 32};
inline constexpr BytecodeRun pushLiteralVariable{64, 32};
inline constexpr BytecodeRun popIntoReceiverVariable{96, 8};
inline constexpr BytecodeRun popIntoTemporary{104, 8};
inline constexpr BytecodeRun shortJump{144, 8};         // forward 1 to 8 bytes
inline constexpr BytecodeRun shortJumpIfFalse{152, 8};  // forward 1 to 8 bytes
inline constexpr BytecodeRun longJump{160, 8};          // (bc - 164) * 256 + operand byte
inline constexpr BytecodeRun longJumpIfTrue{168, 4};    // (bc - 168) * 256 + operand byte
inline constexpr BytecodeRun longJumpIfFalse{172, 4};
inline constexpr BytecodeRun specialSelectorSend{176, 32};
inline constexpr BytecodeRun sendLiteralSelector0Args{208, 16};
inline constexpr BytecodeRun sendLiteralSelector1Arg{224, 16};
inline constexpr BytecodeRun sendLiteralSelector2Args{240, 16};

// Single opcodes.
inline constexpr std::uint32_t pushReceiver = 112;
inline constexpr std::uint32_t pushTrue = 113;
inline constexpr std::uint32_t pushFalse = 114;
inline constexpr std::uint32_t pushNil = 115;
inline constexpr std::uint32_t pushMinusOne = 116;
inline constexpr std::uint32_t pushZero = 117;
inline constexpr std::uint32_t pushOne = 118;
inline constexpr std::uint32_t pushTwo = 119;
inline constexpr std::uint32_t returnReceiver = 120;
inline constexpr std::uint32_t returnTrue = 121;
inline constexpr std::uint32_t returnFalse = 122;
inline constexpr std::uint32_t returnNil = 123;
inline constexpr std::uint32_t returnTop = 124;
inline constexpr std::uint32_t blockReturnTop = 125;
inline constexpr std::uint32_t unassigned126 = 126;
inline constexpr std::uint32_t unassigned127 = 127;
inline constexpr std::uint32_t extendedPush = 128;         // k: kind << 6 | index
inline constexpr std::uint32_t extendedStore = 129;        // k: kind << 6 | index
inline constexpr std::uint32_t extendedStoreAndPop = 130;  // k: kind << 6 | index
inline constexpr std::uint32_t singleExtendedSend = 131;   // k: args << 5 | literal
inline constexpr std::uint32_t doubleExtended = 132;       // k: operation << 5 | count; i: index
inline constexpr std::uint32_t singleExtendedSuper = 133;  // k: args << 5 | literal
inline constexpr std::uint32_t secondExtendedSend = 134;   // k: args << 6 | literal
inline constexpr std::uint32_t pop = 135;
inline constexpr std::uint32_t duplicateTop = 136;
inline constexpr std::uint32_t pushThisContext = 137;
inline constexpr std::uint32_t pushNewArray = 138;           // k: pop flag << 7 | size
inline constexpr std::uint32_t callPrimitive = 139;          // low byte, high byte
inline constexpr std::uint32_t pushRemoteTemp = 140;         // i: element, t: temporary
inline constexpr std::uint32_t storeRemoteTemp = 141;        // i, t
inline constexpr std::uint32_t storeAndPopRemoteTemp = 142;  // i, t
inline constexpr std::uint32_t pushClosure = 143;            // k: copied << 4 | args; h, l: size

// The variable kinds of 128, 129 and 130; a store into LiteralConstant is illegal.
enum class ExtendedKind : std::uint32_t {
  ReceiverVariable = 0,
  Temporary = 1,
  LiteralConstant = 2,
  LiteralVariable = 3
};
inline constexpr std::uint32_t extendedKindShift = 6;
inline constexpr std::uint32_t extendedIndexLimit = 64;

// The operations of 132. Its count field is the argument count of a send.
enum class DoubleExtendedOperation : std::uint32_t {
  Send = 0,
  SuperSend = 1,
  PushReceiverVariable = 2,
  PushLiteralConstant = 3,
  PushLiteralVariable = 4,
  StoreReceiverVariable = 5,
  StoreAndPopReceiverVariable = 6,
  StoreLiteralVariable = 7,
};
constexpr std::uint32_t bits(ExtendedKind kind) { return static_cast<std::uint32_t>(kind); }
constexpr std::uint32_t bits(DoubleExtendedOperation operation) {
  return static_cast<std::uint32_t>(operation);
}
inline constexpr std::uint32_t doubleExtendedOperationShift = 5;
inline constexpr std::uint32_t doubleExtendedCountLimit = 32;
inline constexpr std::uint32_t doubleExtendedIndexLimit = 256;

// 131 and 133: up to 7 arguments and 32 literals; 134: up to 3 arguments and 64 literals.
inline constexpr std::uint32_t singleExtendedArgsShift = 5;
inline constexpr std::uint32_t singleExtendedArgsLimit = 8;
inline constexpr std::uint32_t singleExtendedLiteralLimit = 32;
inline constexpr std::uint32_t secondExtendedArgsShift = 6;
inline constexpr std::uint32_t secondExtendedArgsLimit = 4;
inline constexpr std::uint32_t secondExtendedLiteralLimit = 64;

inline constexpr std::uint32_t newArrayPopFlag = 0x80;
inline constexpr std::uint32_t newArraySizeLimit = 128;

inline constexpr std::uint32_t closureCopiedShift = 4;
inline constexpr std::uint32_t closureCopiedLimit = 16;
inline constexpr std::uint32_t closureArgsLimit = 16;
inline constexpr std::uint32_t closureBodyLimit = 65536;

// Long jumps reach 1023 bytes forward and 1024 back; the conditional ones go forward only.
inline constexpr std::int32_t longJumpBias = 4;
inline constexpr std::int32_t longJumpMax = 1023;
inline constexpr std::int32_t longJumpMin = -1024;
inline constexpr std::int32_t longConditionalJumpMax = 1023;
inline constexpr std::int32_t shortJumpMax = 8;

// The instruction lengths, operand bytes included; 0 for the undefined opcodes.
constexpr std::uint32_t instructionLength(std::uint32_t bc) {
  if (bc == unassigned126 || bc == unassigned127) return 0;
  if (bc < extendedPush || bc >= specialSelectorSend.first) return 1;
  if (bc >= longJump.first) return 2;
  if (bc >= shortJump.first) return 1;
  switch (bc) {
    case doubleExtended:
    case callPrimitive:
    case pushRemoteTemp:
    case storeRemoteTemp:
    case storeAndPopRemoteTemp: return 3;
    case pushClosure: return 4;
    case pop:
    case duplicateTop:
    case pushThisContext: return 1;
    default: return 2;
  }
}

}  // namespace bytecode

// The special selectors, by their place in the special-selectors array (special object 23, which
// holds each selector followed by its argument count). Bytecode 176 + n sends selector n.
enum class SpecialSelector : std::uint32_t {
  Add,
  Subtract,
  LessThan,
  GreaterThan,
  LessOrEqual,
  GreaterOrEqual,
  Equal,
  NotEqual,
  Multiply,
  Divide,
  Modulo,
  MakePoint,
  BitShift,
  FlooredDivide,
  BitAnd,
  BitOr,
  At,
  AtPut,
  Size,
  Next,
  NextPut,
  AtEnd,
  Identical,  // never sent
  Class,      // never sent
  Selector24,
  Value,
  ValueWithArg,
  Selector27,
  New,
  NewWithArg,
  X,
  Y,
};
inline constexpr std::uint32_t numSpecialSelectors = 32;

constexpr std::uint32_t bits(SpecialSelector selector) { return static_cast<std::uint32_t>(selector); }
constexpr std::uint32_t bytecodeFor(SpecialSelector selector) {
  return bytecode::specialSelectorSend.withOperand(bits(selector));
}

}  // namespace jexlet
