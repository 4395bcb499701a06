// Inflate and CRC-32 of the zip module against zlib's, on the same data in the same run.

#include <zlib.h>

#include <random>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/ZipPlugin/zip.h"

namespace jexlet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Text of words with now and then a random byte: about three to one for deflate.
Bytes sampleText(std::size_t size) {
  static const char* words[] = {"deflate ", "inflate ", "window ", "match ",
                                "literal ", "\n",       "stream ", "block "};
  std::mt19937 random{1};
  Bytes text;
  text.reserve(size);
  while (text.size() < size) {
    if (random() % 20 == 0) text.push_back(static_cast<std::uint8_t>(random()));
    for (const char* c = words[random() % 8]; *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
  }
  text.resize(size);
  return text;
}

std::uint32_t reversed(std::uint32_t code, std::uint32_t length) {
  std::uint32_t result = 0;
  for (std::uint32_t i = 0; i < length; ++i, code >>= 1) result = result << 1 | (code & 1);
  return result;
}

struct Symbol {
  std::uint32_t code, length, leaf;
};

// A decoding table as the image builds one: each level indexed with the bits the shortest code
// still to be told apart needs.
std::uint32_t addLevel(Words& table, const std::vector<Symbol>& symbols, std::uint32_t consumed) {
  std::uint32_t shortest = 99;
  for (const Symbol& symbol : symbols) shortest = std::min(shortest, symbol.length);
  const std::uint32_t bits = shortest - consumed, start = static_cast<std::uint32_t>(table.size()) + 1;
  table.resize(table.size() + (1u << bits), 0);
  std::vector<std::vector<Symbol>> longer(1u << bits);
  for (const Symbol& symbol : symbols) {
    const std::uint32_t index =
        reversed(symbol.code >> (symbol.length - consumed - bits) & ((1u << bits) - 1), bits);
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

Words decodingTable(const Words& lengths, const Words& leaves) {
  Words counts(17, 0), next(17, 0);
  for (std::uint32_t length : lengths) ++counts[length];
  counts[0] = 0;
  for (std::uint32_t bits = 1, code = 0; bits <= 16; ++bits)
    next[bits] = code = (code + counts[bits - 1]) << 1;
  std::vector<Symbol> symbols;
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0) symbols.push_back({next[lengths[symbol]]++, lengths[symbol], leaves[symbol]});
  Words table{0};
  table[0] = addLevel(table, symbols, 0) >> 24 << 24;
  return table;
}

struct FixedTables {
  Words literal, distance;
  FixedTables() {
    Words lengths(288, 8), leaves(288, 0), distanceLengths(30, 5), distanceLeaves(30, 0);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    for (std::uint32_t symbol = 0; symbol < 257; ++symbol) leaves[symbol] = symbol;
    for (std::uint32_t code = 257; code < 286; ++code)
      leaves[code] = code == 285
                         ? 1u << 16 | 258
                         : (zip::extraLengthBits[code - 257] + 1u) << 16 | (zip::baseLength[code - 257] + 3u);
    for (std::uint32_t code = 0; code < 30; ++code)
      distanceLeaves[code] =
          std::uint32_t{zip::extraDistanceBits[code]} << 16 | (zip::baseDistance[code] + 1u);
    literal = decodingTable(lengths, leaves);
    distance = decodingTable(distanceLengths, distanceLeaves);
  }
};

Bytes compressFixed(const Bytes& input) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_FIXED);
  Bytes output(input.size() + 1024);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  return output;
}

}  // namespace
}  // namespace jexlet

int main() {
  using namespace jexlet;
  bench::Report report;
  const Bytes text = sampleText(8 << 20);
  const double megabytes = text.size() / 1048576.0;

  std::uint32_t ours = 0, theirs = 0;
  const double crcOurs = bench::bestSeconds([&] { ours = ~zip::updateCrc32(~0u, text); });
  const double crcZlib =
      bench::bestSeconds([&] { theirs = crc32(0, text.data(), static_cast<uInt>(text.size())); });
  if (ours != theirs) return 2;
  report.figure("CRC-32 (MB/s)", megabytes / crcOurs, "MB/s", "zlib crc32", megabytes / crcZlib,
                bench::atLeast(0.7));

  const Bytes compressed = compressFixed(text);
  const FixedTables tables;
  Bytes output(text.size() + 1);
  // Block after block, the image's way: it reads each block's three header bits itself.
  const double inflateOurs = bench::bestSeconds([&] {
    zip::Inflater inflater{output, -1,         0,  0,
                           0,      compressed, -1, static_cast<std::int64_t>(compressed.size()) - 1};
    while (inflater.readLimit + 1 < static_cast<std::int64_t>(text.size())) {
      while (inflater.bitPos < 3) {
        inflater.bitBuf |= std::uint32_t{compressed[++inflater.sourcePos]} << inflater.bitPos;
        inflater.bitPos += 8;
      }
      inflater.bitBuf >>= 3;
      inflater.bitPos -= 3;
      if (!inflater.decompressBlock(tables.literal, tables.distance)) break;
    }
  });
  if (!std::equal(text.begin(), text.end(), output.begin())) return 3;
  Bytes zlibOutput(text.size());
  const double inflateZlib = bench::bestSeconds([&] {
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = zlibOutput.data();
    stream.avail_out = static_cast<uInt>(zlibOutput.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
  });
  report.figure("inflate, fixed codes (MB/s out)", megabytes / inflateOurs, "MB/s", "zlib inflate",
                megabytes / inflateZlib, bench::atLeast(0.7));
  return report.exitCode();
}
