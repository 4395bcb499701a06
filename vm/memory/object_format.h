// The shape of an object, as numbers. An object is a two-word header followed by its slots:
//
//   word 0   31 reserved | 30 pinned | 29 remembered | 28-24 format | 23 immutable | 22 reserved | 21-0 class
//   index word 1   31-24 slot count | 23 marked | 22 reserved | 21-0 identity hash
//
// A slot count of 255 says that two more words lie before the header: the real count, then
// 0xFF000000. Bodies are padded to an even number of words and never have fewer than two, so that
// any object can become a forwarder or a free chunk.
//
// Nothing here touches memory, so the image builder shares it; object.h reads real objects.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

// From Longs on, the low bits of a format count the unused units of the last slot.
enum class ObjectFormat : std::uint32_t {
  Empty = 0,
  Fixed = 1,
  Array = 2,
  FixedAndIndexable = 3,
  Weak = 4,       // strong fixed slots, then weak indexable ones
  Ephemeron = 5,  // slot 0 is the key
  Forwarder = 7,
  Immediate = 7,  // in a class's format word only
  DoubleLongs = 9,
  Longs = 10,           // to 11
  Shorts = 12,          // to 15
  Bytes = 16,           // to 23
  CompiledMethod = 24,  // to 31: header and literals, then bytes
};

// An object names its class by an index into the class table. These have a fixed meaning; those
// below 32 also mark the VM's own objects, which have no class.
enum class ClassIndex : std::uint32_t {
  FreeChunk = 0,
  SmallInteger = 1,
  Character = 2,
  OddSmallInteger = 3,  // the tag of a SmallInteger whose value is odd
  SegmentBridge = 3,
  LastUnenumerable = 7,
  Forwarder = 8,
  HiddenPointers = 16,
  HiddenWords = 18,
  ItsOwnClass = 31,
  LargeNegativeInteger = 32,
  LargePositiveInteger = 33,
  Float = 34,
  Message = 35,
  MethodContext = 36,
  BlockClosure = 37,
  Array = 51,
  ByteString = 52,
};

constexpr std::uint32_t bits(ObjectFormat format) { return static_cast<std::uint32_t>(format); }
constexpr std::uint32_t bits(ClassIndex index) { return static_cast<std::uint32_t>(index); }

struct ObjectHeader {
  std::uint32_t classWord;
  std::uint32_t sizeWord;
};
inline constexpr std::uint32_t baseHeaderSize = sizeof(ObjectHeader);
inline constexpr std::uint32_t allocationUnit = 8;
inline constexpr std::uint32_t minObjectBytes = 16;
static_assert(baseHeaderSize == 8);

// In classWord.
inline constexpr std::uint32_t classIndexMask = 0x3FFFFF;
inline constexpr std::uint32_t immutableBit = 1u << 23;
inline constexpr std::uint32_t formatShift = 24;
inline constexpr std::uint32_t formatMask = 31;
inline constexpr std::uint32_t rememberedBitShift = 29;
inline constexpr std::uint32_t rememberedBit = 1u << rememberedBitShift;
inline constexpr std::uint32_t pinnedBit = 1u << 30;

// In sizeWord.
inline constexpr std::uint32_t identityHashHalfWordMask = 0x3FFFFF;
inline constexpr std::uint32_t markedBit = 1u << 23;
inline constexpr std::uint32_t numSlotsHalfShift = 24;
inline constexpr std::uint32_t numSlotsMask = 255;
inline constexpr std::uint32_t overflowMarker = numSlotsMask << numSlotsHalfShift;

// A header with no hash and no flags. numSlots is at most 255.
constexpr ObjectHeader headerForSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format,
                                                      ClassIndex index) {
  return {bits(format) << formatShift | bits(index), numSlots << numSlotsHalfShift};
}

// In 64 bits: a slot count read from a segment or an image may be any 32-bit number, and four
// times it does not fit 32 bits.
constexpr std::uint64_t bodyBytesForSlots(std::uint64_t numSlots) {
  return (numSlots == 0 ? 2 : numSlots + (numSlots & 1)) * wordSize;
}
// For an object in the heap, whose size fits 32 bits.
constexpr std::uint32_t smallObjectBytesForSlots(std::uint32_t numSlots) {
  return static_cast<std::uint32_t>(baseHeaderSize + bodyBytesForSlots(numSlots));
}

// The format of `length` bytes in the family Bytes or CompiledMethod.
constexpr ObjectFormat byteFormatFor(ObjectFormat family, std::uint32_t length) {
  return ObjectFormat{bits(family) + (-length & (wordSize - 1))};
}

// The format with its count of unused units cleared.
constexpr ObjectFormat familyOf(ObjectFormat format) {
  using enum ObjectFormat;
  if (format >= CompiledMethod) return CompiledMethod;
  if (format >= Bytes) return Bytes;
  if (format >= Shorts) return Shorts;
  return format >= Longs ? Longs : format;
}

// A class's format slot is a SmallInteger: its instances' format above their count of fixed slots.
inline constexpr std::uint32_t fixedFieldsFieldWidth = 16;
inline constexpr std::uint32_t fixedFieldsOfClassFormatMask = 0xFFFF;

}  // namespace jexlet
