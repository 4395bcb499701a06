#include "plugins/ADPCMCodecPlugin/adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/plugins/ADPCMCodecPlugin/tables.h"

namespace jexlet::adpcm {
namespace {

using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

struct Fixture {
  std::uint32_t bits;
  std::vector<std::int16_t> adjustments;
  Codec codec;

  Fixture(std::uint32_t bits, std::uint32_t frameSizeMask, Bytes& bytes, Samples& samples)
      : bits{bits}, adjustments{tables::indexAdjustments(bits)} {
    const std::uint32_t sign = 1u << (bits - 1);
    codec = {.left = {0, 0},
             .right = {0, 0},
             .signMask = sign,
             .valueMask = sign - 1,
             .valueHighBit = sign >> 1,
             .frameSizeMask = frameSizeMask,
             .currentByte = 0,
             .bitPosition = 0,
             .byteIndex = 0,
             .bytes = bytes,
             .samples = samples,
             .rightSamples = {},
             .sampleIndex = 0,
             .bitsPerSample = bits,
             .stepSizes = tables::stepSizes,
             .indexAdjustments = adjustments};
  }
  // For decoding what was encoded: the stream and samples from the start, nothing pending.
  void rewind(std::span<std::int16_t> samples) {
    codec.currentByte = codec.bitPosition = codec.byteIndex = codec.sampleIndex = 0;
    codec.samples = samples;
  }
};

Samples sound(std::size_t count, unsigned seed) {
  std::mt19937 random{seed};
  Samples samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int16_t>(std::clamp(
        12000 * std::sin(i * 0.05) + 9000 * std::sin(i * 0.31) + static_cast<int>(random() % 2001) - 1000,
        -32768.0, 32767.0));
  return samples;
}

TEST(Adpcm, DecoderFollowsTheEncoderCallByCall) {
  for (std::uint32_t bits = 2; bits <= 5; ++bits) {
    Samples input = sound(64 * 40, bits);
    Bytes bytes(input.size());
    Samples output(input.size());
    Fixture encoder{bits, 63, bytes, input};
    Fixture decoder{bits, 63, bytes, output};
    double error = 0;
    for (std::size_t call = 0; call < 40; ++call) {
      ASSERT_TRUE(encoder.codec.encodeMono(64));
      // Each call ends its stream on a byte of its own.
      encoder.codec.currentByte = encoder.codec.bitPosition = 0;
      ASSERT_TRUE(decoder.codec.decodeMono(64));
      decoder.codec.currentByte = decoder.codec.bitPosition = 0;
      ASSERT_EQ(decoder.codec.byteIndex, encoder.codec.byteIndex) << bits;
      ASSERT_EQ(decoder.codec.left.predicted, encoder.codec.left.predicted) << bits << " " << call;
      ASSERT_EQ(decoder.codec.left.index, encoder.codec.left.index) << bits << " " << call;
      EXPECT_EQ(output[call * 64], input[call * 64]);  // the frame header
    }
    for (std::size_t i = 0; i < input.size(); ++i) error += std::abs(output[i] - input[i]);
    EXPECT_LT(error / input.size(), bits == 2 ? 6000 : 3000 >> (bits - 3)) << bits;
  }
}

TEST(Adpcm, LongFramesKeepTheirHeadersExact) {
  Samples input = sound(8193 + 10, 9), output(input.size());
  Bytes bytes(input.size());
  Fixture encoder{4, 4095, bytes, input};
  ASSERT_TRUE(encoder.codec.encodeMono(input.size()));
  Fixture decoder{4, 4095, bytes, output};
  ASSERT_TRUE(decoder.codec.decodeMono(input.size()));
  for (const std::size_t header : {0u, 4096u, 8192u}) EXPECT_EQ(output[header], input[header]);
  EXPECT_EQ(decoder.codec.left.predicted, encoder.codec.left.predicted);
}

TEST(Adpcm, WritesFrameHeadersBitByBit) {
  const struct {
    std::int16_t first;
    std::int32_t index;
    Bytes expected;
  } cases[] = {
      {0x1234, 5, {0x12, 0x34, 0x14}},
      // An index above 63 from an earlier frame is written as 63 and leaves the sample alone.
      {0x12FF, 88, {0x12, 0xFF, 0xFC}},
      {-2, 0, {0xFF, 0xFE, 0x00}},
  };
  for (const auto& [first, index, expected] : cases) {
    Samples samples{first};
    Bytes bytes(3, 0xAA);
    Fixture fixture{4, 4095, bytes, samples};
    fixture.codec.left.index = index;
    ASSERT_TRUE(fixture.codec.encodeMono(1));
    EXPECT_EQ(bytes, expected) << first;
    EXPECT_EQ(fixture.codec.byteIndex, 3u);
    EXPECT_EQ(fixture.codec.bitPosition, 6u);
    EXPECT_EQ(fixture.codec.currentByte, expected[2]);  // also left pending
  }
}

TEST(Adpcm, FrameIndexIsOnePastTheFirstLargeEnoughStep) {
  const struct {
    std::int16_t second;
    std::int32_t index;
  } cases[] = {{0, 1}, {7, 1}, {8, 2}, {2499, 62}, {2500, 63}, {-30000, 63}};
  for (const auto& [second, index] : cases) {
    Samples samples{0, second};
    Bytes bytes(8);
    Fixture fixture{4, 4095, bytes, samples};
    ASSERT_TRUE(fixture.codec.encodeMono(2));
    EXPECT_EQ(bytes[2] >> 2, index) << second;
  }
}

TEST(Adpcm, StaysInRangeWhateverTheStreamAndStopsAtItsEnd) {
  std::mt19937 random{8};
  Bytes bytes(4000);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  Samples left(3000), right(3000);
  Fixture fixture{5, 1023, bytes, left};
  fixture.codec.rightSamples = right;
  ASSERT_TRUE(fixture.codec.decodeStereo(3000));
  for (const Channel& channel : {fixture.codec.left, fixture.codec.right}) {
    EXPECT_GE(channel.index, 0);
    EXPECT_LE(channel.index, 88);
  }
  Fixture shortStream{5, 1023, bytes, left};
  shortStream.codec.bytes = std::span{bytes}.first(100);
  EXPECT_FALSE(shortStream.codec.decodeMono(3000));
  Samples few(10);
  Fixture tooMany{4, 1023, bytes, few};
  EXPECT_FALSE(tooMany.codec.encodeMono(11));
  EXPECT_FALSE(tooMany.codec.decodeMono(11));
}

TEST(Adpcm, StereoFramesInterleaveTheChannels) {
  // Left 0x0102 index 1, right 0xFFFF index 2, then the 4-bit deltas 0011 (left) and 1011 (right).
  Bytes bytes = {0x01, 0x02, 0x07, 0xFF, 0xFC, 0x23, 0xB0};
  Samples left(2), right(2);
  Fixture fixture{4, 4095, bytes, left};
  fixture.codec.rightSamples = right;
  ASSERT_TRUE(fixture.codec.decodeStereo(2));
  EXPECT_EQ(left[0], 0x0102);
  EXPECT_EQ(right[0], -1);
  // Steps 8 and 9: magnitude 011 adds a quarter and an eighth of the step and then what is left of
  // it, 4 + 2 + 1 = 7 for both; the sign bit makes the right one negative.
  EXPECT_EQ(left[1], 0x0102 + 7);
  EXPECT_EQ(right[1], -1 - 7);
  EXPECT_EQ(fixture.codec.left.index, 0);
  EXPECT_EQ(fixture.codec.right.index, 1);
  EXPECT_EQ(fixture.codec.sampleIndex, 2u);
}

}  // namespace
}  // namespace jexlet::adpcm
