// The fixed deflate code and decoding tables built as the image builds them, for checking and
// timing the zip module's inflater.
#pragma once

#include <algorithm>
#include <vector>

#include "plugins/ZipPlugin/zip.h"

namespace jexlet::zip::fixed {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

inline std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
  std::uint32_t result = 0;
  for (std::uint32_t i = 0; i < length; ++i, code >>= 1) result = result << 1 | (code & 1);
  return result;
}

// Canonical codes for the bit lengths, bit-reversed since they are sent from the lowest bit.
inline Words canonicalCodes(const Words& lengths) {
  Words counts(17, 0), next(17, 0), codes(lengths.size(), 0);
  for (std::uint32_t length : lengths) ++counts[length];
  counts[0] = 0;
  for (std::uint32_t bits = 1, code = 0; bits <= 16; ++bits)
    next[bits] = code = (code + counts[bits - 1]) << 1;
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0) codes[symbol] = reversed(next[lengths[symbol]]++, lengths[symbol]);
  return codes;
}

// A decoding table as the image builds one: each level is indexed with the bits that the shortest
// code still to be told apart needs, so that every symbol takes exactly its code's bits.
struct Symbol {
  std::uint32_t code, length, leaf;  // the code with its first bit highest
};

inline std::uint32_t addLevel(Words& table, const std::vector<Symbol>& symbols, std::uint32_t consumed) {
  std::uint32_t shortest = 99;
  for (const Symbol& symbol : symbols) shortest = std::min(shortest, symbol.length);
  const std::uint32_t bits = shortest - consumed;
  const std::uint32_t start = table.size() + 1;
  table.resize(table.size() + (1u << bits), 0);
  std::vector<std::vector<Symbol>> longer(1u << bits);
  for (const Symbol& symbol : symbols) {
    const std::uint32_t chunk = symbol.code >> (symbol.length - consumed - bits) & ((1u << bits) - 1);
    const std::uint32_t index = reversed(chunk, bits);
    if (symbol.length == consumed + bits)
      table[start - 1 + index] = symbol.leaf;
    else
      longer[index].push_back(symbol);
  }
  for (std::uint32_t index = 0; index < longer.size(); ++index)
    if (!longer[index].empty()) {
      const std::uint32_t pointer = addLevel(table, longer[index], consumed + bits);
      table[start - 1 + index] = pointer;
    }
  return bits << 24 | start;
}

inline Words decodingTable(const Words& lengths, const Words& leaves) {
  const Words codes = canonicalCodes(lengths);
  std::vector<Symbol> symbols;
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0)
      symbols.push_back({reversed(codes[symbol], lengths[symbol]), lengths[symbol], leaves[symbol]});
  Words table{0};
  table[0] = addLevel(table, symbols, 0) >> 24 << 24;
  return table;
}

struct FixedCode {
  Words literalLengths = Words(288, 8), distanceLengths = Words(30, 5);
  Words literalLeaves = Words(288, 0), distanceLeaves = Words(30, 0);

  FixedCode() {
    std::fill(literalLengths.begin() + 144, literalLengths.begin() + 256, 9);
    std::fill(literalLengths.begin() + 256, literalLengths.begin() + 280, 7);
    for (std::uint32_t symbol = 0; symbol < 257; ++symbol) literalLeaves[symbol] = symbol;
    for (std::uint32_t code = 257; code < 286; ++code)
      literalLeaves[code] = code == 285
                                ? 1u << 16 | 258
                                : (extraLengthBits[code - 257] + 1u) << 16 | (baseLength[code - 257] + 3u);
    for (std::uint32_t code = 0; code < 30; ++code)
      distanceLeaves[code] = std::uint32_t{extraDistanceBits[code]} << 16 | (baseDistance[code] + 1u);
  }
  Words literalTable() const { return decodingTable(literalLengths, literalLeaves); }
  Words distanceTable() const { return decodingTable(distanceLengths, distanceLeaves); }
};

}  // namespace jexlet::zip::fixed
