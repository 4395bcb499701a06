// Every value of the image is one 32-bit word, an object pointer. Its two low bits say what it is:
//
//   ...00  the address of an object's header, a multiple of 8
//   ....1  a SmallInteger: 31 bits of two's complement above the tag
//   ...10  a Character: 30 bits of code above the tag
//
// Images store these encodings and the JIT compiles them into machine code, so none can change.
#pragma once

#include <cstdint>

namespace jexlet {

enum class Oop : std::uint32_t {};

// Addresses are unsigned words: the heap may lie above 2 GB.
using Address = std::uint32_t;

// What allocation and searches answer when they have no object. It is not nil.
inline constexpr Oop noObject{0};

constexpr std::uint32_t bits(Oop oop) { return static_cast<std::uint32_t>(oop); }

inline constexpr std::uint32_t wordSize = 4;
inline constexpr std::uint32_t shiftForWord = 2;

inline constexpr std::uint32_t numTagBits = 2;
inline constexpr std::uint32_t tagMask = 3;
inline constexpr std::uint32_t smallIntegerTag = 1;
inline constexpr std::uint32_t characterTag = 2;

inline constexpr std::int32_t minSmallInteger = -(1 << 30);
inline constexpr std::int32_t maxSmallInteger = (1 << 30) - 1;

constexpr bool isImmediate(Oop oop) { return (bits(oop) & tagMask) != 0; }
constexpr bool isNonImmediate(Oop oop) { return !isImmediate(oop); }

constexpr bool isIntegerObject(Oop oop) { return (bits(oop) & smallIntegerTag) != 0; }
constexpr bool isIntegerValue(std::int64_t value) {
  return value >= minSmallInteger && value <= maxSmallInteger;
}
constexpr Oop integerObjectOf(std::int32_t value) {
  return Oop{static_cast<std::uint32_t>(value) << 1 | smallIntegerTag};
}
constexpr std::int32_t integerValueOf(Oop oop) { return static_cast<std::int32_t>(bits(oop)) >> 1; }

constexpr bool isCharacterObject(Oop oop) { return (bits(oop) & tagMask) == characterTag; }
constexpr bool isCharacterValue(std::uint32_t code) { return code < (1u << 30); }
constexpr Oop characterObjectOf(std::uint32_t code) { return Oop{code << numTagBits | characterTag}; }
constexpr Oop characterForAscii(std::uint32_t code) { return characterObjectOf(code); }
constexpr std::uint32_t characterValueOf(Oop oop) { return bits(oop) >> numTagBits; }

}  // namespace jexlet
