#include "vm/jit/bytecode_table.h"

#include "vm/interpreter/method.h"
#include "vm/jit/bytecode_generators.h"
#include "vm/jit/compiler.h"

namespace jexlet {
namespace {

using namespace bytecode_flag;

std::int32_t v3ShortForwardBranchDistance(const BytecodeDescriptor*, std::int32_t pc, std::int32_t,
                                          Oop aMethod) {
  return (byteAt(aMethod, pc) & 7) + 1;
}
std::int32_t v3LongBranchDistance(const BytecodeDescriptor*, std::int32_t pc, std::int32_t, Oop aMethod) {
  return (byteAt(aMethod, pc) & 7) * 256 + byteAt(aMethod, pc + 1) - 1024;
}
std::int32_t v3LongForwardBranchDistance(const BytecodeDescriptor*, std::int32_t pc, std::int32_t,
                                         Oop aMethod) {
  return (byteAt(aMethod, pc) & 3) * 256 + byteAt(aMethod, pc + 1);
}
std::int32_t v3BlockCodeSize(const BytecodeDescriptor*, std::int32_t pc, std::int32_t, Oop aMethod) {
  return byteAt(aMethod, pc + 2) * 256 + byteAt(aMethod, pc + 3);
}

struct Row {
  std::int32_t first, last;
  BytecodeDescriptor descriptor;
};

constexpr BytecodeDescriptor row(BytecodeGenerator generator, NeedsFramePredicate predicate,
                                 std::int8_t delta, std::uint8_t bytes, std::uint8_t flags = 0,
                                 Opcode opcode = Opcode{0}, SpanFunction span = nullptr) {
  return {generator, span, predicate, delta, opcode, bytes, flags};
}

// clang-format off
const Row rows[] = {
    {0, 15, row(genPushReceiverVariableBytecode, needsFrameNever, 1, 1)},
    {16, 31, row(genPushTemporaryVariableBytecode, needsFrameIfMod16GENumArgs, 1, 1)},
    {32, 63, row(genPushLiteralConstantBytecode, needsFrameNever, 1, 1)},
    {64, 95, row(genPushLiteralVariableBytecode, needsFrameNever, 1, 1)},
    {96, 103, row(genStoreAndPopReceiverVariableBytecode, needsFrameNever, -1, 1)},
    {104, 111, row(genStoreAndPopTemporaryVariableBytecode, nullptr, 0, 1)},
    {112, 112, row(genPushReceiverBytecode, needsFrameNever, 1, 1)},
    {113, 113, row(genPushConstantTrueBytecode, needsFrameNever, 1, 1)},
    {114, 114, row(genPushConstantFalseBytecode, needsFrameNever, 1, 1)},
    {115, 115, row(genPushConstantNilBytecode, needsFrameNever, 1, 1)},
    {116, 119, row(genPushQuickIntegerConstantBytecode, needsFrameNever, 1, 1)},
    {120, 120, row(genReturnReceiver, needsFrameIfInBlock, 0, 1, isReturn | isMappedInBlock)},
    {121, 121, row(genReturnTrue, needsFrameIfInBlock, 0, 1, isReturn | isMappedInBlock)},
    {122, 122, row(genReturnFalse, needsFrameIfInBlock, 0, 1, isReturn | isMappedInBlock)},
    {123, 123, row(genReturnNil, needsFrameIfInBlock, 0, 1, isReturn | isMappedInBlock)},
    {124, 124, row(genReturnTopFromMethod, needsFrameIfInBlock, -1, 1, isReturn | isMappedInBlock)},
    {125, 125, row(genReturnTopFromBlock, needsFrameNever, -1, 1, isReturn)},
    {126, 127, row(unknownBytecode, nullptr, 0, 1, isExtension, Opcode::Nop)},
    {128, 128, row(extendedPushBytecode, needsFrameIfExtendedPushOfTemporary, 1, 2)},
    {129, 129, row(extendedStoreBytecode, nullptr, 0, 2)},
    {130, 130, row(extendedStoreAndPopBytecode, nullptr, 0, 2)},
    {131, 131, row(genExtendedSendBytecode, nullptr, 0, 2, isMapped)},
    {132, 132, row(doubleExtendedDoAnythingBytecode, nullptr, 0, 3, isMapped)},
    {133, 133, row(genExtendedSuperBytecode, nullptr, 0, 2, isMapped)},
    {134, 134, row(genSecondExtendedSendBytecode, nullptr, 0, 2, isMapped)},
    {135, 135, row(genPopStackBytecode, needsFrameNever, -1, 1)},
    {136, 136, row(duplicateTopBytecode, needsFrameNever, 1, 1)},
    {137, 137, row(genPushActiveContextBytecode, nullptr, 0, 1)},
    {138, 138, row(genPushNewArrayBytecode, nullptr, 0, 2)},
    {139, 139, row(callPrimitiveBytecode, nullptr, 0, 3)},
    {140, 140, row(genPushRemoteTempLongBytecode, nullptr, 0, 3)},
    {141, 141, row(genStoreRemoteTempLongBytecode, nullptr, 0, 3)},
    {142, 142, row(genStoreAndPopRemoteTempLongBytecode, nullptr, 0, 3)},
    {143, 143, row(genPushClosureCopyCopiedValuesBytecode, nullptr, 0, 4, isBlockCreation, Opcode{0}, v3BlockCodeSize)},
    {144, 151, row(genShortUnconditionalJump, nullptr, 0, 1, 0, Opcode{0}, v3ShortForwardBranchDistance)},
    {152, 159, row(genShortJumpIfFalse, nullptr, 0, 1, isBranchFalse | isMapped, Opcode{0}, v3ShortForwardBranchDistance)},
    {160, 163, row(genLongUnconditionalBackwardJump, nullptr, 0, 2, isMapped, Opcode{0}, v3LongBranchDistance)},
    {164, 167, row(genLongUnconditionalForwardJump, nullptr, 0, 2, 0, Opcode{0}, v3LongBranchDistance)},
    {168, 171, row(genLongJumpIfTrue, nullptr, 0, 2, isBranchTrue | isMapped, Opcode{0}, v3LongForwardBranchDistance)},
    {172, 175, row(genLongJumpIfFalse, nullptr, 0, 2, isBranchFalse | isMapped, Opcode{0}, v3LongForwardBranchDistance)},
    {176, 176, row(genSpecialSelectorArithmetic, nullptr, 0, 1, isMapped, Opcode::AddRR)},
    {177, 177, row(genSpecialSelectorArithmetic, nullptr, 0, 1, isMapped, Opcode::SubRR)},
    {178, 178, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpLess)},
    {179, 179, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpGreater)},
    {180, 180, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpLessOrEqual)},
    {181, 181, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpGreaterOrEqual)},
    {182, 182, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpZero)},
    {183, 183, row(genSpecialSelectorComparison, nullptr, 0, 1, isMapped, Opcode::JumpNonZero)},
    {184, 189, row(genSpecialSelectorSend, nullptr, 0, 1, isMapped)},
    {190, 190, row(genSpecialSelectorArithmetic, nullptr, 0, 1, isMapped, Opcode::AndRR)},
    {191, 191, row(genSpecialSelectorArithmetic, nullptr, 0, 1, isMapped, Opcode::OrRR)},
    {192, 197, row(genSpecialSelectorSend, nullptr, 0, 1, isMapped)},
    {198, 198, row(genSpecialSelectorEqualsEquals, needsFrameNever, -1, 1)},
    {199, 199, row(genSpecialSelectorClass, needsFrameIfStackGreaterThanOne, 0, 1)},
    {200, 207, row(genSpecialSelectorSend, nullptr, 0, 1, isMapped)},
    {208, 223, row(genSendLiteralSelector0ArgsBytecode, nullptr, 0, 1, isMapped)},
    {224, 239, row(genSendLiteralSelector1ArgBytecode, nullptr, 0, 1, isMapped)},
    {240, 255, row(genSendLiteralSelector2ArgsBytecode, nullptr, 0, 1, isMapped)},
};
// clang-format on

std::array<BytecodeDescriptor, 256> buildTable() {
  std::array<BytecodeDescriptor, 256> table{};
  for (const Row& each : rows) {
    for (std::int32_t bytecode = each.first; bytecode <= each.last; ++bytecode)
      table[bytecode] = each.descriptor;
  }
  return table;
}

}  // namespace

const std::array<BytecodeDescriptor, 256> generatorTable = buildTable();

bool isUnconditionalBranch(const BytecodeDescriptor* descriptor) {
  return descriptor->generator == genShortUnconditionalJump ||
         descriptor->generator == genLongUnconditionalForwardJump ||
         descriptor->generator == genLongUnconditionalBackwardJump;
}

std::int32_t spanOf(const BytecodeDescriptor* descriptor, std::int32_t pc, std::int32_t numExtensions,
                    Oop aMethod) {
  return descriptor->spanFunction == nullptr
             ? 0
             : descriptor->spanFunction(descriptor, pc, numExtensions, aMethod);
}

std::uint8_t byteAt(Oop aMethod, std::int32_t pc) {
  return *pointerAt<std::uint8_t>(bits(aMethod) + baseHeaderSize + static_cast<Address>(pc));
}

bool needsFrameNever(std::int32_t) { return false; }
bool needsFrameIfMod16GENumArgs(std::int32_t) { return (byte0 % 16) >= methodOrBlockNumArgs; }
bool needsFrameIfInBlock(std::int32_t) { return inBlock; }
bool needsFrameIfStackGreaterThanOne(std::int32_t stackDelta) { return stackDelta > 1; }
// A temporary that is not an argument lives only in a frame.
bool needsFrameIfExtendedPushOfTemporary(std::int32_t) {
  return (byte1 >> 6) == 1 && (byte1 & 0x3F) >= methodOrBlockNumArgs;
}

}  // namespace jexlet
