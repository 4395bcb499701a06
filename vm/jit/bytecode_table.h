// One descriptor for each of the 256 bytecodes tells the compiler how to generate it, how long it
// is, whether it forces a frame on a method that could otherwise run without one, and how to find
// its branch target or block size. The method-map walks read the same table, so the compiler and
// the pc mapping agree on which bytecodes have a machine-code point.
#pragma once

#include <array>
#include <cstdint>

#include "vm/jit/abstract_instruction.h"
#include "vm/memory/oop.h"

namespace jexlet {

struct BytecodeDescriptor;

using BytecodeGenerator = std::int32_t (*)();
// The signed distance from the bytecode's end to its target, or a block creation's body size.
using SpanFunction = std::int32_t (*)(const BytecodeDescriptor* descriptor, std::int32_t pc,
                                      std::int32_t numExtensions, Oop aMethod);
// Given the frameless stack delta so far, whether the bytecode needs a frame.
using NeedsFramePredicate = bool (*)(std::int32_t stackDelta);

namespace bytecode_flag {
inline constexpr std::uint8_t isBranchTrue = 0x01;
inline constexpr std::uint8_t isBranchFalse = 0x02;
inline constexpr std::uint8_t isReturn = 0x04;
inline constexpr std::uint8_t isBlockCreation = 0x08;
inline constexpr std::uint8_t isMapped = 0x10;
inline constexpr std::uint8_t isMappedInBlock = 0x20;
inline constexpr std::uint8_t isExtension = 0x40;
}  // namespace bytecode_flag

struct BytecodeDescriptor {
  BytecodeGenerator generator;
  SpanFunction spanFunction;
  // Null: the bytecode always needs a frame.
  NeedsFramePredicate needsFrameFunction;
  std::int8_t stackDelta;
  Opcode opcode;  // the jump or arithmetic opcode of a generic generator
  std::uint8_t numBytes;
  std::uint8_t flags;

  bool is(std::uint8_t flag) const { return (flags & flag) != 0; }
  bool isConditionalBranch() const { return is(bytecode_flag::isBranchTrue | bytecode_flag::isBranchFalse); }
  bool isUnknown() const { return opcode == Opcode::Nop && is(bytecode_flag::isExtension); }
};

extern const std::array<BytecodeDescriptor, 256> generatorTable;

inline const BytecodeDescriptor* descriptorFor(std::int32_t bytecode) {
  return &generatorTable[bytecode & 0xFF];
}

// Whether a bytecode ends its sequence: a return, or a jump that never falls through.
bool isUnconditionalBranch(const BytecodeDescriptor* descriptor);
// The span of a branch or block creation at pc of aMethod.
std::int32_t spanOf(const BytecodeDescriptor* descriptor, std::int32_t pc, std::int32_t numExtensions,
                    Oop aMethod);
// The bytes of aMethod counted from its first slot, as the compiler counts pcs.
std::uint8_t byteAt(Oop aMethod, std::int32_t pc);

// The frame predicates read the compilation's state (the argument count, whether a block is
// being compiled and the current bytecode).
bool needsFrameNever(std::int32_t);
bool needsFrameIfMod16GENumArgs(std::int32_t);
bool needsFrameIfInBlock(std::int32_t);
bool needsFrameIfStackGreaterThanOne(std::int32_t stackDelta);
bool needsFrameIfExtendedPushOfTemporary(std::int32_t);

}  // namespace jexlet
