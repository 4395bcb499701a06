// A compiled method's slot 0 is its header, a SmallInteger whose bits describe the method. Bit
// numbers here count in the tagged word, so the tag is bit 0:
//
//   31 alternate bytecode set | 30 interpreted flag | 29 free for the image | 28-25 argument count
//   24-19 temporary count (arguments included) | 18 large frame | 17 has primitive | 16-1 literal count
//
// Literals fill slots 1 to L, the last being the method-class association; the bytecodes start at
// byte 4 + 4L. A primitive method opens with the call-primitive bytecode and its 16-bit index, and
// may then store the failure code into its last temporary with a long store.
//
// Nothing here touches memory, so the image builder shares it; the interpreter reads real methods.
#pragma once

#include "vm/interpreter/bytecode_set.h"
#include "vm/memory/oop.h"
#include "vm/memory/well_known.h"

namespace jexlet {

struct MethodHeaderField {
  std::uint32_t shift;
  std::uint32_t width;

  constexpr std::uint32_t mask() const { return ((1u << width) - 1) << shift; }
  constexpr std::uint32_t limit() const { return 1u << width; }
  constexpr std::uint32_t of(std::uint32_t word) const { return (word >> shift) & ((1u << width) - 1); }
  constexpr std::uint32_t with(std::uint32_t value) const { return (value << shift) & mask(); }
};

namespace method_header {
inline constexpr MethodHeaderField literalCount{1, 16};
inline constexpr MethodHeaderField hasPrimitive{17, 1};
inline constexpr MethodHeaderField largeFrame{18, 1};
inline constexpr MethodHeaderField temporaryCount{19, 6};
inline constexpr MethodHeaderField argumentCount{25, 4};
inline constexpr MethodHeaderField imageFlag{29, 1};
inline constexpr MethodHeaderField interpretedFlag{30, 1};
inline constexpr MethodHeaderField alternateBytecodeSet{31, 1};
}  // namespace method_header

// A frame holds the arguments, temporaries and stack of one activation; its context keeps them
// after the fixed slots, so the two context sizes bound them.
inline constexpr std::uint32_t smallFrameSlots = ContextSlot::smallCount - ContextSlot::firstTemporary;
inline constexpr std::uint32_t largeFrameSlots = ContextSlot::largeCount - ContextSlot::firstTemporary;

inline constexpr std::uint32_t sizeOfCallPrimitiveBytecode = 3;
inline constexpr std::uint32_t sizeOfLongStoreTempBytecode = 2;
constexpr std::uint32_t longStoreBytecodeForHeader(Oop) { return bytecode::extendedStore; }

struct MethodHeaderFields {
  std::uint32_t literalCount = 0;
  std::uint32_t argumentCount = 0;
  std::uint32_t temporaryCount = 0;  // arguments included
  bool hasPrimitive = false;
  bool largeFrame = false;
  bool alternateBytecodeSet = false;
};

// The fields must fit their widths; the builder checks them before it asks.
constexpr Oop methodHeaderFor(const MethodHeaderFields& fields) {
  return Oop{smallIntegerTag | method_header::literalCount.with(fields.literalCount) |
             method_header::hasPrimitive.with(fields.hasPrimitive ? 1 : 0) |
             method_header::largeFrame.with(fields.largeFrame ? 1 : 0) |
             method_header::temporaryCount.with(fields.temporaryCount) |
             method_header::argumentCount.with(fields.argumentCount) |
             method_header::alternateBytecodeSet.with(fields.alternateBytecodeSet ? 1 : 0)};
}

constexpr std::uint32_t literalCountOfMethodHeader(Oop header) {
  return method_header::literalCount.of(bits(header));
}
constexpr std::uint32_t startPCOfMethodHeader(Oop header) {
  return wordSize * literalCountOfMethodHeader(header) + wordSize;
}
constexpr std::uint32_t argumentCountOfMethodHeader(Oop header) {
  return method_header::argumentCount.of(bits(header));
}
constexpr std::uint32_t temporaryCountOfMethodHeader(Oop header) {
  return method_header::temporaryCount.of(bits(header));
}
constexpr bool methodHeaderHasPrimitive(Oop header) {
  return method_header::hasPrimitive.of(bits(header)) != 0;
}
constexpr bool methodHeaderIndicatesLargeFrame(Oop header) {
  return method_header::largeFrame.of(bits(header)) != 0;
}
constexpr bool headerIndicatesAlternateBytecodeSet(Oop header) {
  return method_header::alternateBytecodeSet.of(bits(header)) != 0;
}

// Quick primitives answer without activating their method: the receiver, a constant, or one of the
// receiver's first 256 instance variables.
namespace quick_primitive {
inline constexpr std::uint32_t returnSelf = 256;
inline constexpr std::uint32_t returnTrue = 257;
inline constexpr std::uint32_t returnFalse = 258;
inline constexpr std::uint32_t returnNil = 259;
inline constexpr std::uint32_t returnMinusOne = 260;
inline constexpr std::uint32_t returnZero = 261;
inline constexpr std::uint32_t returnOne = 262;
inline constexpr std::uint32_t returnTwo = 263;
inline constexpr std::uint32_t returnInstVarFirst = 264;
inline constexpr std::uint32_t instVarLimit = 256;
inline constexpr std::uint32_t first = returnSelf;
inline constexpr std::uint32_t end = returnInstVarFirst + instVarLimit;  // 520, one past the last
}  // namespace quick_primitive

// The primitive of unwind-protect methods: returns through their activations are told to the image,
// and activating one never switches processes.
inline constexpr std::uint32_t unwindProtectPrimitive = 198;

// The largest number the call-primitive bytecode can carry.
inline constexpr std::uint32_t maxPrimitiveOperand = 0xFFFF;

constexpr bool isQuickPrimitiveIndex(std::uint32_t index) {
  return index >= quick_primitive::first && index < quick_primitive::end;
}
constexpr std::uint32_t quickPrimitiveInstVarIndexFor(std::uint32_t index) {
  return index - quick_primitive::returnInstVarFirst;
}

}  // namespace jexlet
