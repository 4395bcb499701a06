#include <algorithm>
#include <cstring>
#include <optional>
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
// compiler fetch it again. Positions are pointers: a 32-bit program's objects are far below 2 GB.
struct Bits {
  std::uint64_t buffer;
  std::uint32_t count;
  const std::uint8_t* cursor;  // the next source byte to take
  const std::uint8_t* end;     // just past the source

  void fill() {
    // Four bytes at a time while the source has them, which leaves at least 32 bits.
    if (end - cursor > 4) [[likely]] {
      if (count <= 32) {
        std::uint32_t word;
        std::memcpy(&word, cursor, 4);
        buffer |= std::uint64_t{word} << count;
        count += 32;
        cursor += 4;
      }
      return;
    }
    while (count <= 56 && cursor < end) {
      buffer |= std::uint64_t{*cursor++} << count;
      count += 8;
    }
  }
  bool next(std::uint32_t wanted, std::uint32_t& bits) {
    if (wanted > 16) return false;
    if (count < wanted) {
      fill();
      if (count < wanted) return false;
    }
    bits = static_cast<std::uint32_t>(buffer) & ((1u << wanted) - 1);
    buffer >>= wanted;
    count -= wanted;
    return true;
  }
};

// The walk through the table, for the codes that the lookup does not hold whole. A first level of
// no bits is refused when a symbol is decoded through it: that symbol would take no input, and a
// match of length 0 would then be decoded for ever without writing anything.
[[gnu::noinline]] bool walkTable(Bits& bits, std::span<const std::uint32_t> table, std::uint32_t& value) {
  if (table.empty()) return false;
  std::uint32_t bitCount = table[0] >> 24;
  if (bitCount == 0) return false;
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

template <class Lookup>
[[gnu::always_inline]] inline bool decodeSymbol(Bits& bits, std::span<const std::uint32_t> table,
                                                const Lookup& lookup, std::uint32_t& value) {
  if (bits.count < Lookup::bits) bits.fill();
  if (bits.count >= Lookup::bits) [[likely]] {
    const auto& entry = lookup.entries[static_cast<std::uint32_t>(bits.buffer) & ((1u << Lookup::bits) - 1)];
    if (entry.used != 0) [[likely]] {
      bits.buffer >>= entry.used;
      bits.count -= entry.used;
      value = entry.value;
      return true;
    }
  }
  return walkTable(bits, table, value);
}

// The image hands the same tables over block after block, so the lookups of the last ones are kept.
template <class Lookup>
class LookupCache {
 public:
  const Lookup& of(std::span<const std::uint32_t> table) {
    if (!lookup || !std::equal(table.begin(), table.end(), key.begin(), key.end())) {
      key.assign(table.begin(), table.end());
      lookup.emplace(table);
    }
    return *lookup;
  }

 private:
  std::vector<std::uint32_t> key;
  std::optional<Lookup> lookup;
};

}  // namespace

bool Inflater::decompressBlock(std::span<const std::uint32_t> literalTable,
                               std::span<const std::uint32_t> distanceTable) {
  static LookupCache<Lookup> literalLookups, distanceLookups;
  const std::ptrdiff_t max = static_cast<std::ptrdiff_t>(collection.size()) - 1;
  const Lookup& literals = literalLookups.of(literalTable);
  const Lookup& distances = distanceLookups.of(distanceTable);
  // A source position before the array cannot come back: nothing is read at all then.
  const std::uint8_t* const begin = source.data();
  const bool readable = sourcePos >= -1 && sourcePos < static_cast<std::int64_t>(source.size());
  const std::uint8_t* const first = readable ? begin + sourcePos + 1 : begin;
  Bits bits{bitBuf, bitPos, first, readable ? begin + source.size() : begin};
  std::uint8_t* const output = collection.data();
  std::ptrdiff_t limit = static_cast<std::ptrdiff_t>(readLimit);
  std::uint32_t blockState = state;
  // The last source byte as taking each byte only when needed would have left it.
  const std::uint8_t* const lastAllowed = begin + sourceLimit;
  const auto withinLimit = [&] {
    if (bits.cursor <= lastAllowed) [[likely]]
      return true;
    const std::ptrdiff_t back = std::min<std::ptrdiff_t>(bits.count / 8, bits.cursor - first);
    return bits.cursor - 1 - back <= lastAllowed;
  };
  bool ok = true;
  while (limit < max && withinLimit()) {
    const std::uint64_t savedBuffer = bits.buffer;
    const std::uint32_t savedCount = bits.count;
    const std::uint8_t* const savedCursor = bits.cursor;
    std::uint32_t value;
    if (!decodeSymbol(bits, literalTable, literals, value)) [[unlikely]] {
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
      if (!bits.next(lengthExtra, extra)) [[unlikely]] {
        ok = false;
        break;
      }
      length += extra;
    }
    std::uint32_t distance;
    if (!decodeSymbol(bits, distanceTable, distances, distance)) [[unlikely]] {
      ok = false;
      break;
    }
    const std::uint32_t distanceExtra = distance >> 16 & 0xFF;
    distance &= 0xFFFF;
    if (distanceExtra > 0) {
      if (!bits.next(distanceExtra, extra)) [[unlikely]] {
        ok = false;
        break;
      }
      distance += extra;
    }
    if (limit + static_cast<std::ptrdiff_t>(length) >= max) {
      bits.buffer = savedBuffer, bits.count = savedCount, bits.cursor = savedCursor;
      break;
    }
    // A distance that reaches before the first byte produced.
    if (limit + 1 < static_cast<std::ptrdiff_t>(distance)) [[unlikely]] {
      ok = false;
      break;
    }
    std::uint8_t* out = output + limit + 1;
    const std::uint8_t* from = out - distance;
    limit += length;
    // Sixteen or eight bytes at a time when the copy does not overlap them and may run on a little.
    if (distance >= 16 && limit + 16 <= max) {
      for (std::uint32_t i = 0; i < length; i += 16) std::memcpy(out + i, from + i, 16);
    } else if (distance >= 8 && limit + 8 <= max) {
      for (std::uint32_t i = 0; i < length; i += 8) std::memcpy(out + i, from + i, 8);
    } else {
      for (std::uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
  }
  // Whole bytes read ahead and not used go back, so that the fields are those of taking each
  // byte only when it is needed.
  while (bits.count >= 8 && bits.cursor > first) {
    bits.count -= 8;
    --bits.cursor;
  }
  if (bits.count < 64) bits.buffer &= (std::uint64_t{1} << bits.count) - 1;
  bitBuf = static_cast<std::uint32_t>(bits.buffer);
  bitPos = bits.count;
  sourcePos = readable ? bits.cursor - 1 - begin : sourcePos;
  readLimit = limit;
  state = blockState;
  return ok;
}

}  // namespace jexlet::zip
