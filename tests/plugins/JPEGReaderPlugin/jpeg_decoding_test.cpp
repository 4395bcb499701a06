#include "plugins/JPEGReaderPlugin/jpeg_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace jexlet::jpeg {
namespace {

TEST(BitStream, UnstuffsAndStopsAtMarkers) {
  const std::vector<std::uint8_t> data{0xFF, 0x00, 0x12, 0xFF, 0xD9};
  BitStream stream{data};
  EXPECT_EQ(stream.take(8), 0xFF);
  EXPECT_EQ(stream.take(8), 0x12);
  EXPECT_EQ(stream.take(1), -1);
  EXPECT_EQ(stream.position, 3u);
}

// One bit: 0 gives 0 and 1 gives 3. Two bits: end of block, sixteen zeros, run 1 of size 1, size 1.
const std::vector<std::uint32_t> dcTable{1u << 24, 0, 3};
const std::vector<std::uint32_t> acTable{2u << 24, 0x00, 0xF0, 0x11, 0x01};

TEST(Huffman, DecodesABlock) {
  // DC 1|101, AC 01 10|1 00.
  const std::vector<std::uint8_t> data{0xD6, 0x80};
  BitStream stream{data};
  std::int32_t predictor = 10;
  std::array<std::int32_t, 64> block;
  block.fill(99);
  ASSERT_TRUE(decodeBlock(stream, dcTable, acTable, predictor, block));
  EXPECT_EQ(predictor, 15);
  std::array<std::int32_t, 64> expected{};
  expected[0] = 15;
  expected[26] = 1;  // the 18th coefficient in zig-zag order
  EXPECT_EQ(block, expected);

  // A DC symbol of 0 keeps the predictor.
  const std::vector<std::uint8_t> zeros{0x00};
  BitStream second{zeros};
  ASSERT_TRUE(decodeBlock(second, dcTable, acTable, predictor, block));
  EXPECT_EQ(block[0], 15);
}

TEST(Huffman, RefusesTablesThatPointOutside) {
  const std::vector<std::uint8_t> data{0x00, 0x00};
  const std::vector<std::vector<std::uint32_t>> tables{
      {},                    // no first word
      {1u << 24, 1u << 24},  // a continuation with base 0 reads before the table
      {2u << 24},            // an index past the end
      {17u << 24},           // a lookup wider than 16 bits
      {1u << 24, 25, 25},    // a DC size beyond the bit buffer
  };
  for (const auto& table : tables) {
    BitStream stream{data};
    std::int32_t predictor = 0;
    std::array<std::int32_t, 64> block{};
    EXPECT_FALSE(decodeBlock(stream, table, acTable, predictor, block)) << table.size();
  }
  // A run past coefficient 63: DC 0, three times sixteen zeros, then a run of 15 before a value.
  const std::vector<std::uint8_t> runs{0x2B, 0x40};
  BitStream stream{runs};
  std::int32_t predictor = 0;
  std::array<std::int32_t, 64> block{};
  const std::vector<std::uint32_t> longRuns{2u << 24, 0x00, 0xF0, 0xF1, 0x01};
  EXPECT_FALSE(decodeBlock(stream, dcTable, longRuns, predictor, block));
}

// The transform as its definition reads, in floating point.
double reference(const std::array<std::int32_t, 64>& coefficients, int x, int y) {
  double sum = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1, cv = v == 0 ? std::numbers::sqrt2 / 2 : 1;
      sum += cu * cv * coefficients[v * 8 + u] * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
             std::cos((2 * y + 1) * v * std::numbers::pi / 16);
    }
  return sum / 4;
}

TEST(InverseTransform, FollowsTheDefinitionWithinTwoLevels) {
  std::array<std::int32_t, 64> block{};
  std::array<std::int32_t, 64> ones;
  ones.fill(1);
  inverseTransform(block, ones);
  for (const std::int32_t sample : block) EXPECT_EQ(sample, 127);

  std::mt19937 random{11};
  for (int trial = 0; trial < 200; ++trial) {
    std::array<std::int32_t, 64> coefficients{}, quantization;
    for (int i = 0; i < 64; ++i) {
      quantization[i] = 1 + std::int32_t(random() % 4);
      if (random() % 3 == 0) coefficients[i] = std::int32_t(random() % 41) - 20;
    }
    std::array<std::int32_t, 64> dequantized;
    for (int i = 0; i < 64; ++i) dequantized[i] = coefficients[i] * quantization[i];
    block = coefficients;
    inverseTransform(block, quantization);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const double expected = std::clamp(reference(dequantized, x, y) + 127, 0.0, 255.0);
        ASSERT_NEAR(block[y * 8 + x], expected, 2.0) << trial << " at " << x << "," << y;
      }
  }
}

TEST(Conversion, ConvertsAndCarriesTheDither) {
  std::vector<std::uint32_t> luma(64, 127), chroma(64, 127), dark(64, 0);
  const std::uint32_t* lumaBlocks[] = {luma.data()};
  const std::uint32_t* chromaBlocks[] = {chroma.data()};
  const std::uint32_t* darkBlocks[] = {dark.data()};
  auto walk = [](const std::uint32_t* const* blocks) { return ComponentWalk{{blocks, 1}, 1, 1, 1, 1}; };
  ComponentWalk y = walk(lumaBlocks), cb = walk(chromaBlocks), cr = walk(chromaBlocks);
  std::vector<std::uint32_t> pixels(2);
  Residuals residuals{};
  ASSERT_TRUE(convertColour(y, cb, cr, pixels, residuals, 0));
  EXPECT_EQ(pixels[0], 0xFF7F7F7Fu);
  ComponentWalk black = walk(darkBlocks), cb2 = walk(chromaBlocks), cr2 = walk(chromaBlocks);
  ASSERT_TRUE(convertColour(black, cb2, cr2, pixels, residuals, 0));
  EXPECT_EQ(pixels[0], 0xFF010101u);

  // With mask 7 the low bits of 127 carry on: 127, then 127 + 7 = 134 (low bits 6), ...
  ComponentWalk grey = walk(lumaBlocks);
  std::vector<std::uint32_t> greys(3);
  Residuals carried{};
  ASSERT_TRUE(convertGrey(grey, greys, carried, 7));
  EXPECT_EQ(greys, (std::vector<std::uint32_t>{0xFF787878, 0xFF808080, 0xFF808080}));
  EXPECT_EQ(carried.r[1], 133u & 7);

  // A walk that leaves its blocks is refused.
  ComponentWalk wide{{lumaBlocks, 1}, 1, 1, 1, 2};
  std::vector<std::uint32_t> row(9);
  EXPECT_FALSE(convertGrey(wide, row, carried, 0));
  ComponentWalk oneScale{{lumaBlocks, 1}, 0, 1, 1, 1};
  EXPECT_FALSE(convertGrey(oneScale, row, carried, 0));
}

}  // namespace
}  // namespace jexlet::jpeg
