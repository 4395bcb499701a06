/*
 * Checks the zip module's checksums, inflater, deflater and bit writer directly, with zlib as the
 * reference. Inflation runs zlib's fixed blocks through FixedBlockReader, while deflation goes the
 * other way: Compressor collects tokens, sends them as one fixed block and lets zlib expand it.
 * Both helpers own the buffers that the module's objects work on, so those objects must not
 * outlive them. Damaged streams, odd tables and tiny buffers then show that the bounds hold and
 * when a call stops, refuses or can be continued.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "plugins/ZipPlugin/zip.h"
#include "tests/plugins/ZipPlugin/fixed_code.h"

namespace jexlet::zip {
namespace {

using namespace fixed;

// The 16 spare bytes let a stream that expands too far show up as a longer result. Window bits of
// -15 mean raw deflate with no zlib header or trailer.
Bytes zlibInflateRaw(const Bytes& input, std::size_t expectedSize) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes output(expectedSize + 16);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = input.size();
  stream.next_out = output.data();
  stream.avail_out = output.size();
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  output.resize(stream.total_out);
  inflateEnd(&stream);
  return output;
}

// Repeated words give matches and a stray byte about once in 50 draws gives literals. The
// generator's sequence is fixed by the standard, so a seed always yields the same text; the last
// word may be cut to reach the exact size.
Bytes sampleText(std::size_t size, unsigned seed) {
  static const char* words[] = {"deflate ", "inflate ", "window ",  "match ",
                                "literal ", "\n",       "aaaaaaaa", "Z"};
  std::mt19937 random{seed};
  Bytes text;
  while (text.size() < size) {
    if (random() % 50 == 0) {
      text.push_back(static_cast<std::uint8_t>(random()));
      continue;
    }
    for (const char* c = words[random() % 8]; *c; ++c) text.push_back(static_cast<std::uint8_t>(*c));
  }
  text.resize(size);
  return text;
}

// Inflates one fixed block, taking its three header bits first as the image would.
struct FixedBlockReader {
  Bytes output;
  Inflater inflater;

  // Positions name the last byte used, so -1 means nothing written or read yet and the source
  // limit is size - 1. The input must hold at least one byte, and it must outlive the reader.
  // Copying a reader would leave the copy's inflater writing into the first one's output.
  FixedBlockReader(const Bytes& compressed, std::size_t outputSize) : output(outputSize) {
    inflater = {output, -1, 0, 0, 0, compressed, -1, static_cast<std::int64_t>(compressed.size()) - 1};
    inflater.bitBuf = compressed[0];
    inflater.bitPos = 8;
    inflater.sourcePos = 0;
    inflater.bitBuf >>= 3;  // final, fixed
    inflater.bitPos -= 3;
  }
  // A read limit of -1 gives an empty result, 299 gives 300 bytes.
  Bytes produced() const { return Bytes(output.begin(), output.begin() + (inflater.readLimit + 1)); }
};

TEST(Checksums, AgreeWithZlib) {
  const std::string digits = "123456789";
  const std::span check{reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()};
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
  EXPECT_EQ(~updateCrc32(~0u, check), 0xCBF43926u);
  const std::uint8_t abc[] = {97, 98, 99};
  EXPECT_EQ(updateAdler32(1, abc), 0x024D0127u);

  Bytes data(100003);
  std::mt19937 random{1};
  // About two thirds of the bytes are 0xFF, which drives the Adler sums up quickly and tests when
  // they are reduced.
  for (std::uint8_t& byte : data) byte = random() % 3 ? 0xFF : static_cast<std::uint8_t>(random());
  // The offsets vary both the alignment of the first byte and the length left over at the end.
  for (const std::size_t offset : {0, 1, 7, 5000}) {
    const std::span part = std::span{data}.subspan(offset);
    // zlib inverts the CRC on entry and exit, while updateCrc32 does neither, so seed and result
    // are complemented here.
    EXPECT_EQ(~updateCrc32(~0x12345678u, part), crc32(0x12345678u, part.data(), part.size())) << offset;
    // Both halves of this seed are 65520, the largest value below the Adler modulus of 65521.
    EXPECT_EQ(updateAdler32(0xFFF0FFF0u, part), adler32(0xFFF0FFF0u, part.data(), part.size())) << offset;
  }
}

TEST(Inflate, DecodesWhatZlibCompressed) {
  const Bytes text = sampleText(20000, 2);
  const Bytes compressed = zlibCompressFixed(text);
  const FixedCode code;
  const Words literalTable = code.literalTable();
  // The shortest fixed codes have 7 bits, so that is the width of the first level.
  EXPECT_EQ(literalTable[0] >> 24, 7u);
  // The reader skips one header only, so zlib must have put the whole text into a single block.
  // The extra room keeps the decoder from stopping early.
  FixedBlockReader reader{compressed, text.size() + 1000};
  ASSERT_TRUE(reader.inflater.decompressBlock(literalTable, code.distanceTable()));
  EXPECT_EQ(reader.produced(), text);
  EXPECT_EQ(reader.inflater.sourcePos + 1, static_cast<std::int64_t>(compressed.size()));
}

TEST(Inflate, StopsBeforeAMatchThatWouldFillTheLastByte) {
  const Bytes text(300, 'q');  // a literal, then matches at distance 1
  const Bytes compressed = zlibCompressFixed(text);
  const FixedCode code;
  // The literal may take the last byte.
  FixedBlockReader single{compressed, 1};
  ASSERT_TRUE(single.inflater.decompressBlock(code.literalTable(), code.distanceTable()));
  EXPECT_EQ(single.produced(), Bytes{'q'});
  // The first match would end on the last byte: it is left for the next call.
  FixedBlockReader reader{compressed, 1 + 258};
  // State 6 has bit 0 clear and others set, so a stop, which leaves 6, can be told from a finished
  // block, which leaves 0.
  reader.inflater.state = 6;
  ASSERT_TRUE(reader.inflater.decompressBlock(code.literalTable(), code.distanceTable()));
  EXPECT_LE(reader.inflater.readLimit, 1);  // zlib may begin with one literal or two
  EXPECT_EQ(reader.inflater.state, 6u);
  const std::int64_t sourcePos = reader.inflater.sourcePos;
  // Continued with room, it finishes the block and keeps only bit 0 of the state.
  Bytes larger(400);
  // Two bytes cover either start, one literal or two; later matches copy from them.
  std::copy(reader.output.begin(), reader.output.begin() + 2, larger.begin());
  // Only the output is exchanged: the bit buffer, source position and read limit carry on from
  // where the first call stopped.
  reader.inflater.collection = larger;
  ASSERT_TRUE(reader.inflater.decompressBlock(code.literalTable(), code.distanceTable()));
  EXPECT_EQ(Bytes(larger.begin(), larger.begin() + 300), text);
  EXPECT_EQ(reader.inflater.readLimit, 299);
  EXPECT_EQ(reader.inflater.state, 0u);
  EXPECT_GT(reader.inflater.sourcePos, sourcePos);
}

TEST(Inflate, SurvivesDamagedStreamsAndTables) {
  const Bytes text = sampleText(3000, 3);
  const Bytes compressed = zlibCompressFixed(text);
  const FixedCode code;
  std::mt19937 random{4};
  int refused = 0;
  for (int round = 0; round < 2000; ++round) {
    Bytes damaged = compressed;
    // Flips one to four random bits; the cut below then leaves anything from one byte to the full
    // length.
    for (int flips = 1 + random() % 4; flips > 0; --flips)
      damaged[random() % damaged.size()] ^= 1 << random() % 8;
    damaged.resize(1 + random() % damaged.size());
    FixedBlockReader reader{damaged, 1 + random() % 4000};
    reader.inflater.bitBuf = damaged[0] >> 3;
    // Damage may still decode to something, so either result is accepted; what must hold each time
    // is that the read limit stays inside the output.
    if (!reader.inflater.decompressBlock(code.literalTable(), code.distanceTable())) ++refused;
    EXPECT_LT(reader.inflater.readLimit, static_cast<std::int64_t>(reader.output.size()));
  }
  EXPECT_GT(refused, 0);
  // A table whose first level wants more than 16 bits, or leads outside itself.
  Words wide = code.literalTable();
  wide[0] = 17u << 24;
  FixedBlockReader reader{compressed, 100};
  EXPECT_FALSE(reader.inflater.decompressBlock(wide, code.distanceTable()));
  // A first level of 9 bits needs 512 entries after the header, but only one is there.
  const Words shortTable = {9u << 24, 65};
  FixedBlockReader other{compressed, 100};
  EXPECT_FALSE(other.inflater.decompressBlock(shortTable, code.distanceTable()));
  // First levels of no bits, which decode from no input: a match of length 0 at distance 0 through
  // them would write nothing and take nothing, for ever.
  const Words noBits = {0, 1u << 16}, noDistanceBits = {0, 0};
  FixedBlockReader endless{compressed, 100};
  EXPECT_FALSE(endless.inflater.decompressBlock(noBits, noDistanceBits));
  // A block of literals alone never reads its distance table, which may then be of no bits.
  const Bytes twoLiterals = zlibCompressFixed(Bytes{'a', 'b'});
  FixedBlockReader literals{twoLiterals, 100};
  EXPECT_TRUE(literals.inflater.decompressBlock(code.literalTable(), noDistanceBits));
  EXPECT_EQ(literals.produced(), (Bytes{'a', 'b'}));
}

// Deflates as the image does, one block of fixed codes, and checks the result with zlib.
struct Compressor {
  // A copy of the input, so a temporary may be passed in.
  Bytes collection;
  Words hashHead = Words(hashSize, 0), hashTail = Words(windowSize, 0);
  Bytes literals = Bytes(1 << 15);
  Words distances = Words(1 << 15), literalFreq = Words(literalCodes), distanceFreq = Words(distanceCodes);
  Deflater deflater;

  // The deflater works on this object's own vectors, so a copied Compressor would still write into
  // the buffers of the first.
  explicit Compressor(const Bytes& input) : collection{input} {
    deflater = {collection,  static_cast<std::uint32_t>(collection.size()),
                hashHead,    hashTail,
                0,           0,
                literals,    distances,
                literalFreq, distanceFreq,
                0,           0};
  }

  // Call it once the whole input is deflated, since it expects the tokens to cover every byte.
  Bytes fixedBlock() {
    const FixedCode code;
    const Words literalCodesSent = canonicalCodes(code.literalLengths),
                distanceCodesSent = canonicalCodes(code.distanceLengths);
    // Fixed literals take at most 9 bits, so twice the input plus 64 bytes is ample.
    Bytes output(collection.size() * 2 + 64);
    BitWriter writer{output, 0, 0, 0};
    // Bits go out lowest first: 1 for the final block, then 1 and 0 for fixed codes, which
    // together make 3.
    EXPECT_TRUE(writer.put(3, 3));
    std::uint32_t tokenPosition = 0;
    const std::optional covered =
        writer.sendBlock(literals, distances, tokenPosition, deflater.literalCount,
                         {code.literalLengths, literalCodesSent}, {code.distanceLengths, distanceCodesSent});
    EXPECT_EQ(covered, std::optional{static_cast<std::uint32_t>(collection.size())});
    EXPECT_TRUE(writer.put(literalCodesSent[256], 7));
    // Seven zero bits complete a last byte that the end code left partly filled, even when it
    // holds a single bit; otherwise the cut at the position would lose it.
    EXPECT_TRUE(writer.put(0, 7));
    output.resize(writer.position);
    return output;
  }
};

TEST(Deflate, ProducesBlocksThatZlibInflates) {
  for (const unsigned seed : {5u, 6u}) {
    const Bytes text = sampleText(12000, seed);
    Compressor compressor{text};
    // The last index is inclusive, and false means that the input ran out before the token buffers
    // did.
    EXPECT_FALSE(compressor.deflater.deflateBlock(text.size() - 1, 64, 32));
    EXPECT_EQ(compressor.deflater.blockPosition, text.size());
    EXPECT_GT(compressor.deflater.matchCount, 100u);
    EXPECT_LT(compressor.deflater.literalCount, text.size() / 3);
    std::uint32_t frequencies = 0;
    for (std::uint32_t count : compressor.literalFreq) frequencies += count;
    // Each token, literal or match, is counted once here, and the end-of-block symbol is not.
    EXPECT_EQ(frequencies, compressor.deflater.literalCount);
    EXPECT_EQ(zlibInflateRaw(compressor.fixedBlock(), text.size()), text);
  }
}

TEST(Deflate, RecordsTheLongestMatchAs255AndSendsIt) {
  const Bytes text(1 + 258 + 10, 'a');
  Compressor compressor{text};
  EXPECT_FALSE(compressor.deflater.deflateBlock(text.size() - 1, 8, 258));
  EXPECT_EQ(compressor.literals[0], 'a');
  EXPECT_EQ(compressor.distances[0], 0u);
  // Lengths are stored less 3, so 258 becomes 255 and fits a byte. A distance of 0 marks a
  // literal, as in the first token.
  EXPECT_EQ(compressor.literals[1], 255);
  EXPECT_EQ(compressor.distances[1], 1u);
  // The length 258 is counted under code 284, as 227 plus 31 in its five extra bits, and not under
  // 285, the code made for it.
  EXPECT_EQ(compressor.literalFreq[284], 1u);
  EXPECT_EQ(compressor.literalFreq[285], 0u);
  EXPECT_EQ(zlibInflateRaw(compressor.fixedBlock(), text.size()), text);
}

TEST(Deflate, UsesShortMatchesOnlyNearby) {
  for (const std::uint32_t distance : {8192u, 8193u}) {
    // xyzp, letters that hold no x, y or z, then xyzq.
    Bytes text = {'x', 'y', 'z', 'p'};
    while (text.size() < distance) text.push_back(static_cast<std::uint8_t>('d' + text.size() % 7));
    // The text now holds "xyz" at 0 and again at the tested distance; the fourth letters differ,
    // so no match can exceed 3.
    text.insert(text.end(), {'x', 'y', 'z', 'q'});
    Compressor compressor{text};
    for (std::uint32_t at = 0; at < distance; ++at) compressor.deflater.insertHash(at);
    const Deflater::Match match = compressor.deflater.findMatch(distance, {2, distance}, 16, 258);
    // Three bytes are worth a match up to 8192 back; at 8193 the starting length of 2 comes back,
    // meaning nothing better was found.
    EXPECT_EQ(match.length, distance == 8192 ? 3u : 2u) << distance;
  }
  // The first chain entry too far away, or not behind us, ends the search at once.
  Compressor compressor{Bytes(40000, 'k')};
  compressor.deflater.insertHash(0);
  // Position 0 is made the first entry of the chain that the searches below follow.
  compressor.hashHead[compressor.deflater.hashValue] = 0;
  EXPECT_EQ(compressor.deflater.findMatch(32768, {2, 32768}, 16, 258).length, 2u);
  // At 32767 back the entry is still in reach, and the run of equal letters gives the full 258.
  EXPECT_EQ(compressor.deflater.findMatch(32767, {2, 32767}, 16, 258).length, 258u);
}

TEST(Deflate, FlushesAFullBufferAndRebasesHashes) {
  Compressor compressor{sampleText(5000, 7)};
  // Only the literal buffer is shortened; the smaller one decides when the block is full.
  compressor.deflater.literals = std::span{compressor.literals}.first(100);
  EXPECT_TRUE(compressor.deflater.deflateBlock(4999, 16, 16));
  EXPECT_EQ(compressor.deflater.literalCount, 100u);
  const std::uint32_t stopped = compressor.deflater.blockPosition;
  // With the buffer still full, another call reports so again and takes no input.
  EXPECT_TRUE(compressor.deflater.deflateBlock(4999, 16, 16));
  EXPECT_EQ(compressor.deflater.blockPosition, stopped);
  compressor.deflater.blockPosition = 5000;
  // Past the last index there is nothing to do, so the answer is false although the buffer is
  // still full.
  EXPECT_FALSE(compressor.deflater.deflateBlock(4999, 16, 16));

  // The last entry counts as negative and becomes 0; plain unsigned subtraction would leave
  // 0x7FFFFF9C.
  Words table = {99, 100, 150, 0x80000000u};
  updateHashTable(table, 100);
  EXPECT_EQ(table, (Words{0, 0, 50, 0}));
}

TEST(Deflate, SendingRefusesTokensOutsideTheTrees) {
  const Words lengths(10, 4), codes(10, 1);
  Bytes output(64);
  // Literal 3 lies within the ten codes, literal 20 does not.
  const Bytes literals = {3, 20};
  const Words distances = {0, 0};
  BitWriter writer{output, 0, 0, 0};
  std::uint32_t position = 0;
  EXPECT_FALSE(writer.sendBlock(literals, distances, position, 2, {lengths, codes}, {lengths, codes}));
  const Words tooWide(10, 17);
  BitWriter other{output, 0, 0, 0};
  position = 0;
  EXPECT_FALSE(other.sendBlock(literals, distances, position, 2, {lengths, tooWide}, {lengths, codes}));
  // A match whose distance is 0 is one past the window when taken as unsigned.
  const Bytes match = {3};
  const Words matchDistance = {0x8001};
  BitWriter third{output, 0, 0, 0};
  position = 0;
  // The length byte 3 means a match of 6, whose code 260 lies inside this tree, so the refusal
  // comes from the distance.
  const Words big(300, 1);
  EXPECT_FALSE(third.sendBlock(match, matchDistance, position, 1, {big, Words(300, 0)}, {lengths, codes}));
}

}  // namespace
}  // namespace jexlet::zip
