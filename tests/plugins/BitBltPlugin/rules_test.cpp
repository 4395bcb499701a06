// The combination rules on single words, the colour-map set-up and the dedicated blending loops,
// from the figures the rules are defined by.

#include <gtest/gtest.h>

#include "plugins/BitBltPlugin/pixel_rules.h"
#include "tests/plugins/BitBltPlugin/pixel_form.h"

namespace jexlet::bitblt {
namespace {

RuleContext atDepth(std::uint32_t depth) {
  RuleContext context;
  context.destDepth = depth;
  context.destPPW = 32 / depth;
  return context;
}

TEST(Rules, GiveTheDefinedWords) {
  const struct {
    std::int32_t rule;
    std::uint32_t depth, s, d, expected, sourceAlpha = 0;
  } cases[] = {
      {18, 8, 0xFFFFFFFF, 2, 1},
      {19, 8, 1, 2, 0xFFFFFFFF},
      {20, 8, 0x000000C8, 0x00000064, 0x000000FF},
      {20, 16, 0x80007FFF, 0x80000001, 0x00007FFF},
      {20, 32, 0x10F0F0F0, 0x20202020, 0x30FFFFFF},
      {21, 32, 0x10203040, 0x40302010, 0x30101030},
      {24, 32, 0x80FF0000, 0xFF0000FF, 0xFF80007F},
      {24, 32, 0x00FF0000, 0x12345678, 0x12345678},
      {25, 8, 0x00110022, 0xAABBCCDD, 0xAA11CC22},
      {26, 8, 0x00110022, 0xAABBCCDD, 0xAA00CC00},
      {27, 16, 0x001F03E0, 0x03E0001F, 0x03FF03FF},
      {29, 32, 0xFFFFFF00, 0x10101010, 0x00000010},
      {30, 32, 0x11223344, 0x55667788, 0x55667788, 0},
      {30, 32, 0x11223344, 0x55667788, 0x11223344, 255},
      {30, 8, 0x11223344, 0x55667788, 0x55667788, 128},
      {31, 32, 0x00000000, 0x55667788, 0x55667788, 128},
      {30, 32, 0x000000FF, 0x00000000, 0x00000080, 128},
      {34, 32, 0x80800000, 0xFF0000FF, 0xFE80007E},
      {37, 8, 0x000000FF, 0x000000FF, 0x000000FF},
      {37, 8, 0x000000FF, 0x00000000, 0x00000000},
      {38, 8, 0, 0x11223344, 0x44332211},
      {38, 4, 0, 0x12345678, 0x87654321},
      {38, 32, 0, 0x11223344, 0x11223344},
      {39, 8, 0x11223344, 0x11AA3355, 0x00AA0055},
      {39, 32, 0x11223344, 0x11223344, 0},
      {40, 32, 0xAB000000, 0x00123456, 0xAB123456},
      {40, 32, 0xAB000000, 0x00000000, 0x00000000},
      {40, 32, 0xAB000000, 0xFF123456, 0xFF123456},
      {41, 32, 0xFFFFFFFF, 0x00000000, 0xFFFEFEFE},
      {41, 32, 0x00FFFFFF, 0x00000000, 0x00FEFEFE},
      {41, 32, 0x00000000, 0x12345678, 0x12345678},
  };
  for (const auto& [rule, depth, s, d, expected, sourceAlpha] : cases) {
    RuleContext context = atDepth(depth);
    context.sourceAlpha = sourceAlpha;
    EXPECT_EQ(opTable[rule](context, s, d), expected) << "rule " << rule << " depth " << depth;
  }
}

TEST(Rules, BlendsRoundAsDefined) {
  // Rule 24 divides by 255 rounding up, rule 34 by 256 rounding down.
  for (std::uint32_t a = 1; a < 255; a += 7)
    for (std::uint32_t s = 0; s < 256; s += 15)
      for (std::uint32_t d = 0; d < 256; d += 17) {
        RuleContext context = atDepth(32);
        const std::uint32_t blended = opTable[24](context, a << 24 | s, 0xFF000000 | d);
        EXPECT_EQ(blended & 0xFF, (s * a + d * (255 - a) + 254) / 255);
        EXPECT_EQ(blended >> 24, 255u);
        EXPECT_EQ(alphaBlendScaled(a << 24 | s, d) & 0xFF, std::min(255u, s + d * (255 - a) / 256));
      }
}

TEST(Rules, TallyWithoutChangingTheDestination) {
  RuleContext context = atDepth(32);
  EXPECT_EQ(opTable[32](context, 0xFF000000, 0xFFFFFFFF), 0xFFFFFFFF);
  EXPECT_EQ(context.bitCount, 765u);

  // Rule 22 counts every pixel of the word, rule 32 only those inside the mask.
  RuleContext bytes = atDepth(8);
  bytes.destMask = 0x000000FF;
  opTable[22](bytes, 0x01020304, 0x01FF03FF);
  EXPECT_EQ(bytes.bitCount, 2u);
  opTable[32](bytes, 0x01020304, 0x01FF03FF);
  EXPECT_EQ(bytes.bitCount, 3u);

  // A 32-bit colour counted into a table of 3 bits per component; non-zero never lands on 0.
  std::vector<std::uint32_t> table(512);
  ColourMap map{cmPresentFlag | cmIndexedFlag, {}, {}, table.data(), 511, 3};
  RuleContext tally = atDepth(32);
  tally.colourMap = &map;
  opTable[33](tally, 0, 0x00E02000);
  opTable[33](tally, 0, 0x00000001);
  EXPECT_EQ(table[7 << 6 | 1 << 3], 1u);
  EXPECT_EQ(table[1], 1u);
}

TEST(ColourMaps, DeriveTheStandardMasks) {
  ColourMap down;
  setupColorMasks(down, 32, 16);
  EXPECT_EQ(down.masks, (std::array<std::uint32_t, 4>{0xF80000, 0xF800, 0xF8, 0}));
  EXPECT_EQ(down.shifts, (std::array<std::int32_t, 4>{-9, -6, -3, 0}));
  EXPECT_EQ(down.mapped(0xFF8040C0), 0x4118u);
  EXPECT_EQ(down.mapped(0x00000001), 1u);

  ColourMap up;
  setupColorMasks(up, 16, 32);
  EXPECT_EQ(up.mapped(0x7FFF), 0x00F8F8F8u);

  ColourMap table{0, {}, {}, nullptr, 4095, 4};
  setupColorMasks(table, 32, 8);
  EXPECT_EQ(table.masks, (std::array<std::uint32_t, 4>{0xF00000, 0xF000, 0xF0, 0}));
  EXPECT_EQ(table.shifts, (std::array<std::int32_t, 4>{-12, -8, -4, 0}));

  ColourMap none;
  setupColorMasks(none, 8, 32);
  setupColorMasks(none, 32, 32);
  EXPECT_EQ(none.flags, 0u);
}

TEST(DedicatedLoops, BlendAndDitherTo32And16Bits) {
  PixelForm source{4, 1, 32};
  source.words = {0x80800000, 0x00FFFFFF, 0xFF000000, 0x40404040};
  PixelForm wide{4, 1, 32};
  wide.words = {0xFF0000FF, 0x12345678, 0x11111111, 0xFF000000};
  copyBitsFallback(requestFor(34, &source, wide, 0, 0, 0, 0, 4, 1), 0);
  EXPECT_EQ(wide.words, (std::vector<std::uint32_t>{0xFE80007E, 0x12345678, 0xFF000000,
                                                    alphaBlendScaled(0x40404040, 0xFF000000)}));

  PixelForm narrow{4, 1, 16};
  narrow.words = {0x7FFF7FFF, 0x7FFF7FFF};
  copyBitsFallback(requestFor(34, &source, narrow, 0, 0, 0, 0, 4, 1), 0);
  EXPECT_EQ(narrow.at(1, 0), 0x7FFFu);  // alpha 0 leaves it
  EXPECT_EQ(narrow.at(2, 0), 1u);       // opaque black is not transparent
}

// Rules that see whole words: the word loop hands them the destination word as it is, the pixel-map
// loop (forced here by an identity colour table) with the pixels outside the rectangle cleared.
TEST(LoopsAtWordBoundaries, ShowWhatEachLoopHandsTheRule) {
  std::vector<std::uint32_t> identity(256);
  for (std::uint32_t i = 0; i < 256; ++i) identity[i] = i;
  const struct {
    std::int32_t rule;
    bool pixelMap;
    std::uint32_t expected;
    std::uint64_t bitCount;
  } cases[] = {
      {19, false, 0x00030201, 0},  // pixel 3 outside borrows from pixel 2
      {19, true, 0x00030301, 0},  {18, false, 0x00070701, 0},
      {38, false, 0x00020201, 0},  // the swapped word, masked
      {22, false, 0x00020201, 3},  // pixel 3 outside counts as well
      {22, true, 0x00020201, 2},
  };
  for (const auto& [rule, pixelMap, expected, bitCount] : cases) {
    PixelForm source{4, 1, 8}, dest{4, 1, 8};
    source.words = {0x00050500};
    dest.words = {0x00020201};
    CopyBitsRequest request = requestFor(rule, &source, dest, 1, 0, 1, 0, 2, 1);
    ColourMap map{cmPresentFlag | cmIndexedFlag, {}, {}, identity.data(), 255, 0};
    if (pixelMap) useColourMap(request, map);
    EXPECT_EQ(copyBitsFallback(request, 0).bitCount, bitCount) << rule << " " << pixelMap;
    EXPECT_EQ(dest.words[0], expected) << rule << " " << pixelMap;
  }
}

// The word loop hands rules 18 and 19 the source word beside a row's last pixel where it lies in
// the row: its pixel under the masked-out destination pixel carries into the rectangle. Here the
// rectangle's upper row has a word beside it, and its lower row is the last of the bits, which
// may end at its last pixel: nothing more is read there, and the rule sees a 0.
TEST(LoopsAtWordBoundaries, CarryFromTheSourceBesideTheRectangle) {
  const struct {
    std::int32_t rule;
    std::uint32_t beside, upper, lower;
  } cases[] = {
      {18, 0xFF000000, 0x11213201, 0x11213101},  // 0xFF + 0x01 beside carries one into pixel 2
      {19, 0x02000000, 0x0F1F2F01, 0x0F1F2E01},  // 0x02 - 0x01 beside borrows nothing from it
  };
  for (const auto& [rule, beside, upper, lower] : cases) {
    PixelForm source{5, 2, 8}, dest{4, 2, 8};
    source.words = {0x00102030, beside, 0x00102030};
    source.words.resize(3);  // the last row ends at its last pixel's word
    dest.words = {0x01010101, 0x01010101};
    copyBitsFallback(requestFor(rule, &source, dest, 1, 0, 0, 0, 3, 2), 0);
    EXPECT_EQ(dest.words[0], upper) << rule;
    EXPECT_EQ(dest.words[1], lower) << rule;
  }
}

// At 8 bits the source is ORed with a mask that alternates from pixel to pixel and row to row, and
// the result goes through the colour map.
TEST(DedicatedLoops, DitherThroughTheMapAt8Bits) {
  PixelForm source{2, 2, 32};
  source.words.assign(4, 0xE0000000);
  PixelForm dest{2, 2, 8};
  std::vector<std::uint32_t> table(4096);
  for (std::uint32_t i = 0; i < table.size(); ++i) table[i] = i % 251;
  ColourMap map{cmPresentFlag | cmIndexedFlag, {}, {}, table.data(), 4095, 4};
  setupColorMasks(map, 32, 8);
  CopyBitsRequest request = requestFor(34, &source, dest, 0, 0, 0, 0, 2, 2);
  useColourMap(request, map);
  copyBitsFallback(request, 0);
  // 0xE0000000 reduces to 0 and so to 1; 0xFF1F1F1F to 0x111.
  EXPECT_EQ(dest.at(0, 0), 1u);
  EXPECT_EQ(dest.at(1, 0), 0x111u % 251);
  EXPECT_EQ(dest.at(0, 1), 0x111u % 251);
  EXPECT_EQ(dest.at(1, 1), 1u);
}

}  // namespace
}  // namespace jexlet::bitblt
