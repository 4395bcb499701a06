#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip {

// For each pattern of the next `bits` input bits, the leaf the table's walk reaches and the bits
// it takes, when that is within the pattern; other patterns take the walk itself.
struct Inflater::Lookup {
  static constexpr std::uint32_t bits = 10;
  struct Entry {
    std::uint32_t value;
    std::uint8_t used;  // 0: walk the table
  };
  std::vector<Entry> entries;

  explicit Lookup(std::span<const std::uint32_t> table) : entries(std::size_t{1} << bits, Entry{0, 0}) {
    if (table.empty()) return;
    for (std::uint32_t pattern = 0; pattern < entries.size(); ++pattern) {
      std::uint32_t count = table[0] >> 24, start = 2, used = 0;
      while (count <= 16 && used + count <= bits) {
        const std::uint64_t index = std::uint64_t{start} + (pattern >> used & ((1u << count) - 1)) - 1;
        used += count;
        if (index >= table.size()) break;
        const std::uint32_t entry = table[index];
        if ((entry & 0x3F000000) == 0) {
          if (used > 0) entries[pattern] = {entry, static_cast<std::uint8_t>(used)};
          break;
        }
        count = entry >> 24;
        start = entry & 0xFFFF;
      }
    }
  }
};

namespace {

// The decoder's working state, kept in locals so that writing the output does not make the
// compiler fetch it again.
struct Bits {
  std::uint64_t buffer;
  std::uint32_t count;
  std::int64_t position;  // of the last source byte taken
  const std::uint8_t* source;
  std::int64_t sourceSize;

  void fill() {
    // Four bytes at a time while the source has them.
    if (count <= 32 && position + 4 < sourceSize && position + 1 >= 0) {
      std::uint32_t word;
      std::memcpy(&word, source + position + 1, 4);
      buffer |= std::uint64_t{word} << count;
      count += 32;
      position += 4;
    }
    while (count <= 56 && position + 1 < sourceSize && position + 1 >= 0) {
      buffer |= std::uint64_t{source[++position]} << count;
      count += 8;
    }
  }
  bool next(std::uint32_t wanted, std::uint32_t& bits) {
    if (wanted > 16) return false;
    if (count < wanted) {
      fill();
      if (count < wanted) return false;
    }
    bits = static_cast<std::uint32_t>(buffer & ((1u << wanted) - 1));
    buffer >>= wanted;
    count -= wanted;
    return true;
  }
};

template <class Lookup>
bool decodeSymbol(Bits& bits, std::span<const std::uint32_t> table, const Lookup& lookup,
                  std::uint32_t& value) {
  if (bits.count < Lookup::bits) bits.fill();
  if (bits.count >= Lookup::bits) {
    const auto& entry = lookup.entries[bits.buffer & ((1u << Lookup::bits) - 1)];
    if (entry.used != 0) {
      bits.buffer >>= entry.used;
      bits.count -= entry.used;
      value = entry.value;
      return true;
    }
  }
  if (table.empty()) return false;
  std::uint32_t bitCount = table[0] >> 24;
  std::uint32_t start = 2;
  while (true) {
    std::uint32_t taken;
    if (!bits.next(bitCount, taken)) return false;
    const std::uint64_t index = std::uint64_t{start} + taken - 1;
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

}  // namespace

bool Inflater::decompressBlock(std::span<const std::uint32_t> literalTable,
                               std::span<const std::uint32_t> distanceTable) {
  const std::int64_t max = static_cast<std::int64_t>(collection.size()) - 1;
  const std::int64_t firstSourcePos = sourcePos;
  const Lookup literals{literalTable}, distances{distanceTable};
  Bits bits{bitBuf, bitPos, sourcePos, source.data(), static_cast<std::int64_t>(source.size())};
  std::uint8_t* const output = collection.data();
  std::int64_t limit = readLimit;
  std::uint32_t blockState = state;
  // The source position as taking each byte only when needed would have left it.
  const auto taken = [&] {
    return bits.position - std::min<std::int64_t>(bits.count / 8, bits.position - firstSourcePos);
  };
  bool ok = true;
  while (limit < max && taken() <= sourceLimit) {
    const Bits saved = bits;
    std::uint32_t value;
    if (!decodeSymbol(bits, literalTable, literals, value)) {
      ok = false;
      break;
    }
    if (value < 256) {
      output[++limit] = static_cast<std::uint8_t>(value);
      continue;
    }
    if (value == 256) {
      blockState &= 1;
      break;
    }
    std::uint32_t length = value & 0xFFFF, extra;
    const std::int32_t lengthExtra = static_cast<std::int32_t>(value >> 16 & 0xFF) - 1;
    if (lengthExtra > 0) {
      if (!bits.next(lengthExtra, extra)) {
        ok = false;
        break;
      }
      length += extra;
    }
    std::uint32_t distance;
    if (!decodeSymbol(bits, distanceTable, distances, distance)) {
      ok = false;
      break;
    }
    const std::uint32_t distanceExtra = distance >> 16 & 0xFF;
    distance &= 0xFFFF;
    if (distanceExtra > 0) {
      if (!bits.next(distanceExtra, extra)) {
        ok = false;
        break;
      }
      distance += extra;
    }
    if (limit + length >= max) {
      bits = saved;
      break;
    }
    // A distance that reaches before the first byte produced.
    if (limit - distance + 1 < 0) {
      ok = false;
      break;
    }
    std::uint8_t* out = output + limit + 1;
    const std::uint8_t* from = out - distance;
    for (std::uint32_t i = 0; i < length; ++i) out[i] = from[i];
    limit += length;
  }
  // Whole bytes read ahead and not used go back, so that the fields are those of taking each
  // byte only when it is needed.
  while (bits.count >= 8 && bits.position > firstSourcePos) {
    bits.count -= 8;
    --bits.position;
  }
  if (bits.count < 64) bits.buffer &= (std::uint64_t{1} << bits.count) - 1;
  bitBuf = static_cast<std::uint32_t>(bits.buffer);
  bitPos = bits.count;
  sourcePos = bits.position;
  readLimit = limit;
  state = blockState;
  return ok;
}

}  // namespace jexlet::zip
