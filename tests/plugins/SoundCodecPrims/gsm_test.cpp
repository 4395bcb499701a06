#include "plugins/SoundCodecPrims/gsm_glue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace jexlet::gsmglue {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

Samples speech() {
  Samples samples(480);
  for (int i = 0; i < 480; ++i)
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.07) + 3000 * std::sin(i * 0.53));
  return samples;
}

Bytes fromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// Three frames as the command-line coder of the same library writes them for speech().
const Bytes expectedFrames = fromHex(
    "d273a9500850316aaf8a669c842882d26db7239e0339e3decd64ce43b20925151bd27588cc11bea24d65feeda4a8c1d69b2110"
    "0aab2104ca923df4a9217f6fadc602d27800d922c0a1b0656f6935bac02b61910709bca028db4ed737bee0ddaddab91a");

std::uint32_t fingerprint(const Samples& samples) {
  std::uint32_t hash = 2166136261u;
  for (const std::int16_t sample : samples)
    for (const int shift : {0, 8})
      hash = (hash ^ (static_cast<std::uint16_t>(sample) >> shift & 0xFF)) * 16777619u;
  return hash;
}

struct State {
  std::array<std::uint8_t, stateBytes> bytes;
  State() { initState(bytes); }
};

TEST(Gsm, CodesAsTheLibrarysOwnCoderDoes) {
  Samples samples = speech();
  Bytes frames(99, 0);
  State encoder;
  // One frame, then two: the state carries over.
  EXPECT_EQ(encode(encoder.bytes, 1, samples, 1, frames, 1).produced, 33);
  const Counts rest = encode(encoder.bytes, 5, samples, 161, frames, 34);
  EXPECT_EQ(rest.consumed, 320);
  EXPECT_EQ(rest.produced, 66);
  EXPECT_EQ(frames, expectedFrames);

  State decoder;
  Samples decoded(480, 7);
  const Counts counts = decode(decoder.bytes, 3, frames, 1, decoded, 1);
  EXPECT_EQ(counts.consumed, 99);
  EXPECT_EQ(counts.produced, 480);
  EXPECT_EQ(fingerprint(decoded), 0x0C88AB1Du);
}

TEST(Gsm, NewStatesAndTheirLayout) {
  State state;
  for (std::size_t i = 0; i < stateBytes; ++i)
    if (i != 624 && i != 625) {
      ASSERT_EQ(state.bytes[i], 0) << i;
    }
  EXPECT_EQ(state.bytes[624] | state.bytes[625] << 8, 40);
}

TEST(Gsm, CodesOnlyWholeFramesThatFit) {
  Samples samples = speech();
  Bytes frames(99, 0xEE);
  const struct {
    std::int64_t count, sourceIndex, sourceSize, destinationIndex, destinationSize, frames;
  } cases[] = {
      {5, 1, 320, 1, 66, 2},   {5, 1, 158, 1, 99, 0}, {-1, 1, 480, 1, 99, 0}, {3, 481, 480, 1, 99, 0},
      {3, 1, 480, 100, 99, 0}, {3, 2, 480, 1, 99, 2}, {0, 1, 480, 1, 99, 0},
  };
  for (const auto& [count, sourceIndex, sourceSize, destinationIndex, destinationSize, expected] : cases) {
    State state;
    const Counts counts = encode(state.bytes, count, std::span{samples}.first(sourceSize), sourceIndex,
                                 std::span{frames}.first(destinationSize), destinationIndex);
    EXPECT_EQ(counts.consumed, 160 * expected) << count << " " << sourceIndex;
    EXPECT_EQ(counts.produced, 33 * expected) << count << " " << sourceIndex;
  }
}

TEST(Gsm, ARefusedFrameDecodesToSilence) {
  Bytes frames = expectedFrames;
  frames[33] = 0x00;  // the second frame loses its mark
  State state;
  Samples decoded(480, 7);
  EXPECT_EQ(decode(state.bytes, 3, frames, 1, decoded, 1).produced, 480);
  EXPECT_EQ(Samples(decoded.begin() + 160, decoded.begin() + 320), Samples(160, 0));
  EXPECT_NE(Samples(decoded.begin(), decoded.begin() + 160), Samples(160, 0));
  // Decoding into a 478-sample buffer codes two frames at most.
  Samples short_(478);
  State other;
  EXPECT_EQ(decode(other.bytes, 3, frames, 1, short_, 1).consumed, 66);
}

// The image may store anything in a state. Its row index (bytes 620-621) and pitch lag (624-625)
// are indices the library follows unchecked; an even row index and a lag out of range code exactly
// as a fresh state does, and what is stored back is in range.
TEST(Gsm, StatesWithIndicesOutOfRangeCodeAsFreshOnes) {
  constexpr std::size_t rowIndexAt = 620, lagAt = 624;
  const auto field = [](const State& state, std::size_t at) {
    return std::int16_t(state.bytes[at] | state.bytes[at + 1] << 8);
  };
  const auto damaged = [](std::int16_t rowIndex, std::int16_t lag) {
    State state;
    std::memcpy(&state.bytes[rowIndexAt], &rowIndex, 2);
    std::memcpy(&state.bytes[lagAt], &lag, 2);
    return state;
  };
  Samples samples = speech();
  for (const auto& [rowIndex, lag] : {std::pair<std::int16_t, std::int16_t>{0x3000, 0x3000},
                                      {-2, -1},
                                      {2, 39},
                                      {0x7FFE, 121},
                                      {-32768, 0x7FFF}}) {
    SCOPED_TRACE(testing::Message() << "j " << rowIndex << " nrp " << lag);
    State encoder = damaged(rowIndex, lag);
    Bytes frames(99, 0);
    EXPECT_EQ(encode(encoder.bytes, 3, samples, 1, frames, 1).produced, 99);
    EXPECT_EQ(frames, expectedFrames);
    State decoder = damaged(rowIndex, lag);
    Samples decoded(480, 7);
    EXPECT_EQ(decode(decoder.bytes, 3, frames, 1, decoded, 1).produced, 480);
    EXPECT_EQ(fingerprint(decoded), 0x0C88AB1Du);
    for (const State* state : {&encoder, &decoder}) {
      EXPECT_TRUE(field(*state, rowIndexAt) == 0 || field(*state, rowIndexAt) == 1);
      EXPECT_GE(field(*state, lagAt), 40);
      EXPECT_LE(field(*state, lagAt), 120);
    }
  }
}

}  // namespace
}  // namespace jexlet::gsmglue
