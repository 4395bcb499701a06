#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip {

bool Inflater::nextBits(std::uint32_t count, std::uint32_t& bits) {
  if (count > 16) return false;
  while (bitPos < count) {
    if (sourcePos + 1 >= static_cast<std::int64_t>(source.size()) || sourcePos + 1 < 0) return false;
    bitBuf += std::uint32_t{source[++sourcePos]} << bitPos;
    bitPos += 8;
  }
  bits = bitBuf & ((1u << count) - 1);
  bitBuf >>= count;
  bitPos -= count;
  return true;
}

bool Inflater::decode(std::span<const std::uint32_t> table, std::uint32_t& value) {
  if (table.empty()) return false;
  std::uint32_t bitCount = table[0] >> 24;
  std::uint32_t start = 2;
  while (true) {
    std::uint32_t bits;
    if (bitCount > 16 || !nextBits(bitCount, bits)) return false;
    const std::uint64_t index = std::uint64_t{start} + bits - 1;
    if (index >= table.size()) return false;
    const std::uint32_t entry = table[index];
    if ((entry & 0x3F000000) == 0) {
      value = entry;
      return true;
    }
    bitCount = entry >> 24;
    start = entry & 0xFFFF;
  }
}

bool Inflater::decompressBlock(std::span<const std::uint32_t> literalTable,
                               std::span<const std::uint32_t> distanceTable) {
  const std::int64_t max = static_cast<std::int64_t>(collection.size()) - 1;
  while (readLimit < max && sourcePos <= sourceLimit) {
    const std::uint32_t savedBuf = bitBuf, savedPos = bitPos;
    const std::int64_t savedSource = sourcePos;
    std::uint32_t value;
    if (!decode(literalTable, value)) return false;
    if (value < 256) {
      collection[++readLimit] = static_cast<std::uint8_t>(value);
      continue;
    }
    if (value == 256) {
      state &= 1;
      break;
    }
    std::uint32_t length = value & 0xFFFF, extra;
    const std::int32_t lengthExtra = static_cast<std::int32_t>(value >> 16 & 0xFF) - 1;
    if (lengthExtra > 0) {
      if (!nextBits(lengthExtra, extra)) return false;
      length += extra;
    }
    std::uint32_t distance;
    if (!decode(distanceTable, distance)) return false;
    const std::uint32_t distanceExtra = distance >> 16 & 0xFF;
    distance &= 0xFFFF;
    if (distanceExtra > 0) {
      if (!nextBits(distanceExtra, extra)) return false;
      distance += extra;
    }
    if (readLimit + length >= max) {
      bitBuf = savedBuf;
      bitPos = savedPos;
      sourcePos = savedSource;
      break;
    }
    // A distance that reaches before the first byte produced.
    if (readLimit - distance + 1 < 0) return false;
    for (std::uint32_t i = 1; i <= length; ++i)
      collection[readLimit + i] = collection[readLimit - distance + i];
    readLimit += length;
  }
  return true;
}

}  // namespace jexlet::zip
