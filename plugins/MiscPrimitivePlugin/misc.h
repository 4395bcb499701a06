// String searching, collation, hashing and translation, the run-length coding of bitmaps and the
// widening of 8-bit samples: each gives exactly the answer of the image method it stands for.
// Indices are 1-based as in the image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace jexlet::misc {

using Bytes = std::span<const std::uint8_t>;

// 1 before, 2 equal, 3 after, under the collating order.
int compareString(Bytes string1, Bytes string2, Bytes order);
// 0 when there is none.
std::uint32_t findSubstring(Bytes key, Bytes body, std::uint32_t start, Bytes matchTable);
std::uint32_t findFirstInString(Bytes string, Bytes inclusionMap, std::uint32_t start);
std::uint32_t indexOfAscii(std::int32_t value, Bytes string, std::uint32_t start);
std::uint32_t stringHash(Bytes string, std::uint32_t initialHash);
void translate(std::span<std::uint8_t> string, Bytes table);

// The index of the last byte written, or nothing when the coding does not fit.
std::optional<std::uint32_t> compressToByteArray(std::span<const std::uint32_t> bitmap,
                                                 std::span<std::uint8_t> bytes);
// False when a run would pass the end of either; earlier runs stay stored.
bool decompressFromByteArray(std::span<std::uint32_t> bitmap, Bytes bytes, std::uint32_t index);

void convert8BitSigned(Bytes bytes, std::span<std::int16_t> samples);

}  // namespace jexlet::misc
