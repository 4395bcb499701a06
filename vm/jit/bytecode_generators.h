// The generators of the bytecode table: each turns the current bytecode (its bytes in byte0 to
// byte3, its pc in bytecodePC) into abstract instructions over the simulated stack, and answers 0
// or a negative compile result.
#pragma once

#include <cstdint>

#include "vm/memory/oop.h"

namespace jexlet {

std::int32_t genPushReceiverVariableBytecode();
std::int32_t genPushTemporaryVariableBytecode();
std::int32_t genPushLiteralConstantBytecode();
std::int32_t genPushLiteralVariableBytecode();
std::int32_t genStoreAndPopReceiverVariableBytecode();
std::int32_t genStoreAndPopTemporaryVariableBytecode();
std::int32_t genPushReceiverBytecode();
std::int32_t genPushConstantTrueBytecode();
std::int32_t genPushConstantFalseBytecode();
std::int32_t genPushConstantNilBytecode();
std::int32_t genPushQuickIntegerConstantBytecode();
std::int32_t genReturnReceiver();
std::int32_t genReturnTrue();
std::int32_t genReturnFalse();
std::int32_t genReturnNil();
std::int32_t genReturnTopFromMethod();
std::int32_t genReturnTopFromBlock();
std::int32_t unknownBytecode();
std::int32_t extendedPushBytecode();
std::int32_t extendedStoreBytecode();
std::int32_t extendedStoreAndPopBytecode();
std::int32_t genExtendedSendBytecode();
std::int32_t doubleExtendedDoAnythingBytecode();
std::int32_t genExtendedSuperBytecode();
std::int32_t genSecondExtendedSendBytecode();
std::int32_t genPopStackBytecode();
std::int32_t duplicateTopBytecode();
std::int32_t genPushActiveContextBytecode();
std::int32_t genPushNewArrayBytecode();
std::int32_t callPrimitiveBytecode();
std::int32_t genPushRemoteTempLongBytecode();
std::int32_t genStoreRemoteTempLongBytecode();
std::int32_t genStoreAndPopRemoteTempLongBytecode();
std::int32_t genPushClosureCopyCopiedValuesBytecode();
std::int32_t genShortUnconditionalJump();
std::int32_t genShortJumpIfFalse();
std::int32_t genLongUnconditionalBackwardJump();
std::int32_t genLongUnconditionalForwardJump();
std::int32_t genLongJumpIfTrue();
std::int32_t genLongJumpIfFalse();
std::int32_t genSpecialSelectorArithmetic();
std::int32_t genSpecialSelectorComparison();
std::int32_t genSpecialSelectorSend();
std::int32_t genSpecialSelectorEqualsEquals();
std::int32_t genSpecialSelectorClass();
std::int32_t genSendLiteralSelector0ArgsBytecode();
std::int32_t genSendLiteralSelector1ArgBytecode();
std::int32_t genSendLiteralSelector2ArgsBytecode();

// Sends (the send site and the marshalling of its operands).
void marshallSendArguments(std::int32_t numArgs);
std::int32_t genMarshalledSendnumArgs(Oop selector, std::int32_t numArgs);
std::int32_t genMarshalledSendSupernumArgs(Oop selector, std::int32_t numArgs);
std::int32_t genSendnumArgs(Oop selector, std::int32_t numArgs);
std::int32_t genSendSupernumArgs(Oop selector, std::int32_t numArgs);

}  // namespace jexlet
