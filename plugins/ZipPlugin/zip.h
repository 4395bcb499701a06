// The inner loops of deflate and inflate and the two checksums. The image keeps the streams and
// builds the trees and decoding tables; these work on views of its arrays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace jexlet::zip {

inline constexpr std::uint32_t minMatch = 3, maxMatch = 258, windowSize = 32768, windowMask = 32767;
inline constexpr std::uint32_t hashSize = 32768, hashMask = 32767, hashShift = 5, maxDistance = 32767;
inline constexpr std::uint32_t literalCodes = 286, distanceCodes = 30;

// A length minus 3 to its code. 258 is sent as 284 with the extra value 31; 285 is never used.
extern const std::array<std::uint16_t, 256> matchLengthCodes;
// By code - 257; as length minus 3.
extern const std::array<std::uint8_t, 29> extraLengthBits;
extern const std::array<std::uint8_t, 29> baseLength;
extern const std::array<std::uint8_t, 512> distanceCodeTable;
extern const std::array<std::uint8_t, 30> extraDistanceBits;
// As distance minus 1.
extern const std::array<std::uint16_t, 30> baseDistance;

inline std::uint32_t distanceCode(std::uint32_t distance) {
  return distance <= 256 ? distanceCodeTable[distance - 1] : distanceCodeTable[256 + ((distance - 1) >> 7)];
}

// No inversion before or after.
std::uint32_t updateCrc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t updateAdler32(std::uint32_t adler, std::span<const std::uint8_t> bytes);

struct Deflater {
  std::span<const std::uint8_t> collection;
  std::uint32_t position;                       // valid input bytes; no match runs past it
  std::span<std::uint32_t> hashHead, hashTail;  // hashSize and windowSize entries
  std::uint32_t hashValue;
  std::uint32_t blockPosition;
  std::span<std::uint8_t> literals;
  std::span<std::uint32_t> distances;                  // at least as many as literals
  std::span<std::uint32_t> literalFreq, distanceFreq;  // literalCodes and distanceCodes entries
  std::uint32_t literalCount, matchCount;

  // True when the block must be flushed now, false when everything up to lastIndex was done.
  bool deflateBlock(std::uint32_t lastIndex, std::uint32_t chainLength, std::uint32_t goodMatch);

  struct Match {
    std::uint32_t length, position;
  };
  Match findMatch(std::uint32_t here, Match best, std::uint32_t chainLength, std::uint32_t goodMatch) const;
  void insertHash(std::uint32_t at);

 private:
  std::uint32_t byteAt(std::uint64_t index) const {
    return index < collection.size() ? collection[index] : 0;
  }
  bool recordLiteral(std::uint8_t literal);
  bool recordMatch(std::uint32_t length, std::uint32_t distance);
};

// Each entry below delta becomes 0, each other is lowered by it (compared as signed numbers).
void updateHashTable(std::span<std::uint32_t> table, std::int32_t delta);

struct CodeTree {
  std::span<const std::uint32_t> bitLengths, codes;  // of one size
};

struct BitWriter {
  std::span<std::uint8_t> collection;
  std::uint32_t position;
  std::uint64_t bitBuf;
  std::uint32_t bitPos;

  // False when the value does not fit its bits.
  bool put(std::uint32_t value, std::uint32_t bits);

  // Sends the tokens from `tokenPosition` up to `tokenLimit` while the output has room and moves
  // tokenPosition past them. Answers the input bytes they cover, or nothing when a token or code is
  // out of range.
  std::optional<std::uint32_t> sendBlock(std::span<const std::uint8_t> literals,
                                         std::span<const std::uint32_t> distances,
                                         std::uint32_t& tokenPosition, std::uint32_t tokenLimit,
                                         CodeTree literalTree, CodeTree distanceTree);
};

struct Inflater {
  std::span<std::uint8_t> collection;
  std::int64_t readLimit;  // 0-based index of the last byte written, -1 for none
  std::uint32_t state;
  std::uint32_t bitBuf, bitPos;
  std::span<const std::uint8_t> source;
  std::int64_t sourcePos;    // 0-based index of the last byte read
  std::int64_t sourceLimit;  // 0-based index of the last valid byte

  // False for a decoding error: a table that leads outside itself, input that runs past the source
  // or a distance that reaches before the output.
  bool decompressBlock(std::span<const std::uint32_t> literalTable,
                       std::span<const std::uint32_t> distanceTable);

 private:
  // While a block is decoded the bits are held in a wider buffer, filled ahead; at the end whole
  // bytes not yet used go back to the source, so the fields are as if each byte had been taken
  // only when needed.
  struct Lookup;
};

}  // namespace jexlet::zip
