// Inflate and CRC-32 of the zip module against zlib's, on the same data in the same run.

#include <zlib.h>

#include <random>
#include <vector>

#include "bench/support/figure.h"
#include "plugins/ZipPlugin/zip.h"
#include "tests/support/fixed_deflate_code.h"

namespace jexlet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Text of words with now and then a random byte: about three to one for deflate.
Bytes sampleText(std::size_t size) {
  static const char* words[] = {"deflate ", "inflate ", "window ", "match ",
                                "literal ", "\n",       "stream ", "block "};
  // The fixed seed gives the same text on every run, so figures stay comparable.
  std::mt19937 random{1};
  Bytes text;
  text.reserve(size);
  while (text.size() < size) {
    if (random() % 20 == 0) text.push_back(static_cast<std::uint8_t>(random()));
    for (const char* c = words[random() % 8]; *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
  }
  // The last word can run up to 8 bytes past the size; this cuts it off.
  text.resize(size);
  return text;
}

Bytes compressFixed(const Bytes& input) {
  z_stream stream{};
  // Window bits of -15 give raw deflate data without a zlib header. Z_FIXED rules out dynamic
  // codes, on which the inflate loop in main depends, as it uses one pair of tables for every
  // block.
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_FIXED);
  Bytes output(input.size() + 1024);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // A single call has to finish the stream, so the output must be large enough from the start;
  // total_out then gives the real length.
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
  // updateCrc32 works on the bare register, so the caller starts it at all ones and inverts the
  // result; zlib's crc32 does both itself.
  const double crcOurs = bench::bestSeconds([&] { ours = ~zip::updateCrc32(~0u, text); });
  const double crcZlib =
      bench::bestSeconds([&] { theirs = crc32(0, text.data(), static_cast<uInt>(text.size())); });
  // Wrong results end the program with 2 here and 3 after inflating, apart from the 1 of a missed
  // target.
  if (ours != theirs) return 2;
  report.figure("CRC-32 (MB/s)", megabytes / crcOurs, "MB/s", "zlib crc32", megabytes / crcZlib,
                bench::atLeast(0.7));

  const Bytes compressed = compressFixed(text);
  const zip::fixed::FixedCode code;
  const Words literalTable = code.literalTable(), distanceTable = code.distanceTable();
  Bytes output(text.size() + 1);
  // Block after block, the image's way: it reads each block's three header bits itself.
  const double inflateOurs = bench::bestSeconds([&] {
    // Made afresh for each run because decoding advances it. Positions name the last byte handled,
    // so -1 means none yet, and the source limit is the last index, not the size.
    zip::Inflater inflater{output, -1,         0,  0,
                           0,      compressed, -1, static_cast<std::int64_t>(compressed.size()) - 1};
    while (inflater.readLimit + 1 < static_cast<std::int64_t>(text.size())) {
      while (inflater.bitPos < 3) {
        // New bytes go in above the bits still held: with 1 bit left, the byte takes bits 1 to 8
        // and bitPos becomes 9.
        inflater.bitBuf |= std::uint32_t{compressed[++inflater.sourcePos]} << inflater.bitPos;
        inflater.bitPos += 8;
      }
      // The header is dropped unread, since every block is expected to use the fixed codes.
      inflater.bitBuf >>= 3;
      inflater.bitPos -= 3;
      // Leaving early is no failure by itself; the comparison with the text decides.
      if (!inflater.decompressBlock(literalTable, distanceTable)) break;
    }
  });
  if (!std::equal(text.begin(), text.end(), output.begin())) return 3;
  Bytes zlibOutput(text.size());
  const double inflateZlib = bench::bestSeconds([&] {
    z_stream stream{};
    // Must be -15 as in compressFixed. Set-up and release are part of zlib's time.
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
