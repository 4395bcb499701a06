/*
 * Checks the codec's readHeader, readImage and writeImage on plain byte and word vectors. Stored
 * pictures are decoded and compared by fingerprint, generated ones are encoded and decoded again,
 * and cut, damaged or too small buffers have to end in an outcome or a size of 0. Decoding mostly
 * takes two calls in order: readHeader fills a Header, whose width and height size the destination
 * that readImage then fills. What the library reports lands in a byte record, which ErrorRecord
 * reads back.
 */
#include "plugins/JPEGReadWriter2Plugin/jpeg_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>

extern "C" {
#include <jpeglib.h>
}

#include "tests/plugins/JPEGReadWriter2Plugin/fixtures.h"

namespace jexlet::jpeg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// The codec takes the error manager as raw bytes, so fields are copied out by memcpy at the
// library's own offsets; reading through a cast pointer would depend on alignment and aliasing.
struct ErrorRecord {
  Bytes bytes = Bytes(errorRecordBytes, 0);
  long warnings() const {
    long count;
    std::memcpy(&count, bytes.data() + offsetof(jpeg_error_mgr, num_warnings), sizeof count);
    return count;
  }
  int code() const {
    int code;
    std::memcpy(&code, bytes.data() + offsetof(jpeg_error_mgr, msg_code), sizeof code);
    return code;
  }
};

// Uses EXPECT because ASSERT needs a void function: after a failed check the decode goes on and
// the caller still gets a vector.
Words decode32(const Bytes& data, Header& header, Outcome expected = Outcome::Done) {
  ErrorRecord errors;
  EXPECT_EQ(readHeader(data, header, errors.bytes), Outcome::Done);
  Words bits(header.width * header.height, 0);
  EXPECT_EQ(readImage(data, header, 32, false, bits, errors.bytes), expected);
  return bits;
}

TEST(Jpeg, DecodesAsTheLibrarysOwnDecoder) {
  Header header;
  const Words colour = decode32(fixtures::colour, header);
  EXPECT_EQ(header.width, 13u);
  EXPECT_EQ(header.height, 7u);
  Bytes rgb;
  for (const std::uint32_t pixel : colour) {
    EXPECT_EQ(pixel >> 24, 0xFFu);
    // A pixel word holds alpha, red, green and blue from the top byte down, while the fingerprint
    // is taken over red, green, blue triplets.
    rgb.insert(rgb.end(), {std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)});
  }
  EXPECT_EQ(fixtures::fingerprint(rgb), fixtures::colourPixels);
  const Words grey = decode32(fixtures::grey, header);
  Bytes levels;
  for (const std::uint32_t pixel : grey) {
    EXPECT_EQ(pixel >> 16 & 0xFF, pixel & 0xFF);
    levels.push_back(std::uint8_t(pixel));
  }
  EXPECT_EQ(fixtures::fingerprint(levels), fixtures::greyPixels);
}

Bytes encode(const Words& bits, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
             int quality = 95, bool progressive = false, std::size_t room = 20000) {
  Bytes out(room);
  ErrorRecord errors;
  // The vector goes in at its full room and is then cut to the byte count that comes back, so a
  // refused write, which answers 0, yields an empty vector.
  out.resize(writeImage(out, width, height, depth, bits, quality, progressive, errors.bytes));
  return out;
}

TEST(Jpeg, RoundTripsFormsOfBothDepths) {
  Words bits(17 * 9);
  // Pixel 20 is column 3 of row 1: red 36, green 185, blue 99, so 0xFF24B963. Red ends at 192,
  // green at 80 and blue at 138, so no channel spills into its neighbour.
  for (std::uint32_t i = 0; i < bits.size(); ++i)
    bits[i] = 0xFF000000u | (i % 17 * 12) << 16 | (200 - i / 17 * 15) << 8 | (90 + i % 17 * 3);
  for (const bool progressive : {false, true}) {
    const Bytes data = encode(bits, 17, 9, 32, 100, progressive);
    ASSERT_GT(data.size(), 100u);
    Header header;
    const Words back = decode32(data, header);
    // Colour is kept at half resolution, so pixels differ a little; on the whole they agree.
    for (const int shift : {0, 8, 16}) {
      // The mean absolute difference of one channel over the picture, not a bound for a single
      // pixel.
      double error = 0;
      for (std::size_t i = 0; i < bits.size(); ++i)
        error += std::abs(int(back[i] >> shift & 255) - int(bits[i] >> shift & 255));
      EXPECT_LT(error / bits.size(), 3) << shift;
    }
  }
  // A single colour has no detail to lose at half resolution, so here each pixel is held to the
  // tolerance.
  const Words uniform(16 * 16, 0xFF00C85A);
  Header header16;
  for (const std::uint32_t pixel : decode32(encode(uniform, 16, 16, 32, 100), header16))
    for (const int shift : {0, 8, 16})
      ASSERT_NEAR(int(pixel >> shift & 255), int(0xFF00C85Au >> shift & 255), 3);
  // 16 bits, odd width: rows of ceiling(width / 2) words, the last half word 0.
  const Words pairs(2 * 2, 0x7FFF7FFF);  // white, 3 pixels a row
  const Bytes data = encode(pairs, 3, 2, 16, 100);
  Header header;
  ErrorRecord errors;
  ASSERT_EQ(readHeader(data, header, errors.bytes), Outcome::Done);
  // The filler differs from both expected half words, so a padding half that reads 0 must have
  // been written by readImage.
  Words back(4, 0xEEEEEEEE);
  ASSERT_EQ(readImage(data, header, 16, false, back, errors.bytes), Outcome::Done);
  EXPECT_EQ(back, (Words{0x7FFF7FFF, 0x7FFF0000, 0x7FFF7FFF, 0x7FFF0000}));
}

TEST(Jpeg, SixteenBitsWithAndWithoutDithering) {
  const Bytes white = encode(Words(8 * 4, 0xFFFFFFFF), 8, 4, 32, 100),
              black = encode(Words(8 * 4, 0xFF000000), 8, 4, 32, 100);
  // readImage works from a header filled by hand. At two pixels a word, 8 by 4 pixels need 16
  // words.
  const Header header{8, 4};
  ErrorRecord errors;
  Words bits(16);
  ASSERT_EQ(readImage(black, header, 16, false, bits, errors.bytes), Outcome::Done);
  // Black comes back as 1 in each half word, which keeps it distinct from the padding value 0.
  EXPECT_EQ(bits, Words(16, 0x00010001));
  ASSERT_EQ(readImage(white, header, 16, false, bits, errors.bytes), Outcome::Done);
  EXPECT_EQ(bits, Words(16, 0x7FFF7FFF));
  ASSERT_EQ(readImage(white, header, 16, true, bits, errors.bytes), Outcome::Done);
  // Rows (y + 1) mod 4 of the matrix; 14 and 15 give 30 rather than 31.
  const std::uint8_t matrix[4][4] = {{2, 10, 0, 8}, {14, 6, 12, 4}, {1, 9, 3, 11}, {13, 5, 15, 7}};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t word = bits[y * 4 + x / 2], value = x % 2 ? word & 0xFFFF : word >> 16;
      // At x = 0, y = 0 the entry is matrix[1][0] = 14, so each channel is 30 and the pixel is
      // 0x7BDE.
      const std::uint32_t expected = matrix[(y + 1) % 4][x % 4] >= 14 ? 30 : 31;
      EXPECT_EQ(value, expected << 10 | expected << 5 | expected) << x << "," << y;
    }
}

TEST(Jpeg, TruncatedDataDecodesWithAWarning) {
  Words picture(32 * 32);
  for (std::uint32_t i = 0; i < picture.size(); ++i) picture[i] = 0xFF000000u | (i * 37 % 251) << 8;
  Bytes cut = encode(picture, 32, 32, 32);
  // The cut leaves the header whole and ends the scan early. The outcome is still Done, so the
  // warning count is what tells a partial picture from a full one.
  cut.resize(cut.size() * 2 / 3);
  Header header;
  ErrorRecord errors;
  ASSERT_EQ(readHeader(cut, header, errors.bytes), Outcome::Done);
  Words bits(header.width * header.height);
  EXPECT_EQ(readImage(cut, header, 32, false, bits, errors.bytes), Outcome::Done);
  EXPECT_GE(errors.warnings(), 1);
  EXPECT_GE(errors.warnings(), 1);
}

TEST(Jpeg, DamagedDataAndSmallDestinationsAreReported) {
  // The fixed seed repeats the same damage in each run.
  std::mt19937 random{110};
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = round % 2 ? fixtures::colour : fixtures::grey;
    for (int flips = 1 + random() % 6; flips > 0; --flips)
      damaged[random() % damaged.size()] = std::uint8_t(random());
    Header header;
    ErrorRecord errors;
    // Damage can reach the size fields, so a huge picture counts as a failure before memory is
    // allocated for it.
    if (readHeader(damaged, header, errors.bytes) != Outcome::Done || header.width * header.height > 100000) {
      ++failures;
      continue;
    }
    Words bits(header.width * header.height);
    if (readImage(damaged, header, 32, false, bits, errors.bytes) != Outcome::Done) ++failures;
  }
  EXPECT_GT(failures, 0);
  Words bits(64 * 64, 0xFF123456);
  EXPECT_TRUE(encode(bits, 64, 64, 32, 90, false, 100).empty());
  ErrorRecord errors;
  EXPECT_EQ(writeImage({}, 64, 64, 32, bits, 90, false, errors.bytes), 0u);
  Bytes small(100);
  EXPECT_EQ(writeImage(small, 64, 64, 32, bits, 90, false, errors.bytes), 0u);
  // The record is shared by both writes above, so the code is read after the last one.
  EXPECT_EQ(errors.code(), 37);
  // Quality 0 is the library's default, which is 75.
  EXPECT_EQ(encode(bits, 64, 64, 32, 0), encode(bits, 64, 64, 32, 75));
}

}  // namespace
}  // namespace jexlet::jpeg
