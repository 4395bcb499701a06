// The choices and rewrites of the 3-D module that do not depend on a driver.

#include <gtest/gtest.h>

#include <vector>

#include "plugins/Q3DAcceleratorPlugin/client_arrays.h"
#include "plugins/Q3DAcceleratorPlugin/formats.h"
#include "plugins/Q3DAcceleratorPlugin/vertex_buffer.h"

namespace jexlet::q3d {
namespace {

using Words = std::vector<std::uint32_t>;

// The flags an ordinary on-screen format carries here; singleBuffered below spells out its own,
// because it must lack pfdDoubleBuffer.
constexpr std::uint32_t windowed = pfdDrawToWindow | pfdSupportOpenGL | pfdDoubleBuffer;
// shallowDepth, singleBuffered, colourIndex and overlay each differ from accelerated32 in one
// field, so a case that refuses them all shows that each of those fields is enough by itself. Keep
// that single difference when changing them. A generic format counts as hardware here if it also
// has pfdGenericAccelerated, as miniDriver32 does.
constexpr PixelFormat accelerated16{windowed, 0, 16, 24, 0, 0}, accelerated32{windowed, 0, 32, 24, 8, 0},
    miniDriver32{windowed | pfdGenericFormat | pfdGenericAccelerated, 0, 32, 24, 0, 0},
    software32{windowed | pfdGenericFormat, 0, 32, 24, 8, 0}, shallowDepth{windowed, 0, 32, 11, 8, 0},
    singleBuffered{pfdDrawToWindow | pfdSupportOpenGL, 0, 32, 24, 8, 0},
    colourIndex{windowed, 1, 32, 24, 8, 0}, overlay{windowed, 0, 32, 24, 8, 1};

// Expected values are positions counted from 1, with 0 for no suitable format. For example
// {accelerated16, accelerated32} gives 2, since the second has the screen's 32 bits.
TEST(PixelFormatChoice, PrefersAcceleratedFormatsOfTheScreensDepth) {
  const struct {
    std::vector<PixelFormat> formats;
    std::int32_t flags, expected;
  } cases[] = {
      {{accelerated16, accelerated32}, allowHardware, 2},
      {{accelerated32, accelerated16}, allowHardware, 1},
      {{accelerated16, accelerated32, miniDriver32}, allowHardware, 3},  // the last of the screen's depth
      {{accelerated16}, allowHardware, 1},                               // another depth, when alone
      {{accelerated32, software32}, allowSoftware | allowHardware, 1},
      {{software32, accelerated16}, allowSoftware | allowHardware, 1},
      {{software32, accelerated32}, allowSoftware | allowHardware, 2},
      {{accelerated32, miniDriver32}, allowSoftware, 0},
      {{software32}, allowHardware, 0},
      {{software32}, allowSoftware, 1},
      {{accelerated16, accelerated32}, allowHardware | needStencil, 2},
      {{accelerated16}, allowHardware | needStencil, 0},
      {{shallowDepth, singleBuffered, colourIndex, overlay}, allowSoftware | allowHardware, 0},
      {{}, allowHardware, 0},
  };
  for (const auto& [formats, flags, expected] : cases)
    EXPECT_EQ(choosePixelFormat(formats, flags, 32), expected) << "flags " << flags << ", " << formats.size();
}

// The base that qualifies at 32 bits. Its first field, deviceCaps, is 0, so it does not claim
// hardware rasterization, and its depths leave out 24 bits, which the tests below rely on.
constexpr DeviceCaps capable{
    0, depth32 | depth16, depth16, compareLessEqual, shadeGouraudRGB, texturePerspective, filterLinear};
// Changes nothing but deviceCaps, so two devices made here can be told apart by the hardware bit
// alone.
constexpr DeviceCaps withCaps(std::uint32_t deviceCaps) {
  DeviceCaps device = capable;
  device.deviceCaps = deviceCaps;
  return device;
}

TEST(DeviceChoice, NeedsEveryFeatureAndHardwareAllowed) {
  EXPECT_TRUE(qualifies(capable, depth32, allowHardware));
  EXPECT_FALSE(qualifies(capable, depth24, allowHardware));
  for (const std::int32_t flags : {0, 1}) EXPECT_FALSE(qualifies(capable, depth32, flags));
  // Clears one capability at a time through a pointer to member, so each refusal has a single
  // cause. deviceCaps is not in the list: it is already 0 in the device that qualifies.
  for (std::uint32_t DeviceCaps::*feature :
       {&DeviceCaps::zBufferDepths, &DeviceCaps::zCompareCaps, &DeviceCaps::shadeCaps,
        &DeviceCaps::textureCaps, &DeviceCaps::textureFilterCaps}) {
    DeviceCaps lacking = capable;
    lacking.*feature = 0;
    EXPECT_FALSE(qualifies(lacking, depth32, allowHardware));
  }
  // Alternatives that are as good as the base: a Z-buffer of 24 bits without 16, and a comparison
  // by less instead of less-or-equal.
  DeviceCaps only24BitZ = capable, onlyLess = capable;
  only24BitZ.zBufferDepths = depth24;
  onlyLess.zCompareCaps = compareLess;
  EXPECT_TRUE(qualifies(only24BitZ, depth32, allowHardware));
  EXPECT_TRUE(qualifies(onlyLess, depth32, allowHardware));
}

// The first argument is the candidate, the second the device held so far, null when there is none
// yet.
TEST(DeviceChoice, HardwareWinsWhateverTheOrderAndTheLaterOfEqualsWins) {
  const DeviceCaps hardware = withCaps(devHardwareRasterization), software = withCaps(0);
  EXPECT_TRUE(replacesDevice(software, nullptr));
  EXPECT_TRUE(replacesDevice(hardware, &software));
  EXPECT_FALSE(replacesDevice(software, &hardware));
  // A tie answers true, and so a walk through the devices ends with the last of equals.
  EXPECT_TRUE(replacesDevice(hardware, &hardware));
  EXPECT_TRUE(replacesDevice(software, &software));
}

// Runs the pairwise choice over a whole list, as an enumeration would. 0 stands for nothing chosen
// yet and is also the answer for an empty list.
std::uint32_t chosenZBuffer(const std::vector<std::uint32_t>& depths) {
  std::uint32_t chosen = 0;
  for (const std::uint32_t depth : depths)
    if (replacesZBuffer(depth, chosen)) chosen = depth;
  return chosen;
}

// Each rule is tried with the depths in different orders, because a pairwise choice could
// otherwise depend on which came first.
TEST(ZBufferChoice, SixteenBitsWinElseTheDeepest) {
  EXPECT_EQ(chosenZBuffer({24, 32, 16}), 16u);
  EXPECT_EQ(chosenZBuffer({16, 32, 24}), 16u);
  EXPECT_EQ(chosenZBuffer({24, 32}), 32u);
  EXPECT_EQ(chosenZBuffer({32, 24}), 32u);
  EXPECT_EQ(chosenZBuffer({}), 0u);
}

// The slots filled, in order P8, X555, A555, A444, X888, A888, and which format each slot holds.
std::vector<int> gradeAll(const std::vector<TextureFormat>& formats) {
  // gradeTexture sees the slots filled by earlier formats, so a grade depends on the order of the
  // list. A slot is marked only after its format is graded; marked sooner, the format would
  // compete with itself.
  bool found[textureSlots]{};
  std::vector<int> holder(textureSlots, -1);
  for (int i = 0; i < static_cast<int>(formats.size()); ++i) {
    const TextureGrade grade = gradeTexture(formats[i], found);
    if (grade.slot == TextureSlot::None) continue;
    found[static_cast<int>(grade.slot)] = true;
    holder[static_cast<int>(grade.slot)] = i;
  }
  return holder;
}

TEST(TextureFormats, PerfectFormatsReplaceLousyOnes) {
  // The masks follow in the order red, green, blue, alpha. bgra has the bits of a8888 with red and
  // blue exchanged, and a555Odd has its alpha bit at 0x4000 instead of 0x8000.
  constexpr TextureFormat x565{ddpfRGB, 16, 0xF800, 0x7E0, 0x1F, 0},
      x555{ddpfRGB, 16, 0x7C00, 0x3E0, 0x1F, 0},
      a1555{ddpfRGB | ddpfAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
      a555Odd{ddpfRGB | ddpfAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x4000},
      a4444{ddpfRGB | ddpfAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000},
      x888{ddpfRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      a8888{ddpfRGB | ddpfAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
      bgra{ddpfRGB | ddpfAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
      p8{ddpfPaletteIndexed8, 8, 0, 0, 0, 0}, rgb24{ddpfRGB, 24, 0xFF0000, 0xFF00, 0xFF, 0};
  // x555 ends up in slot 1 whether x565 comes before or after it, and a later x565 does not take
  // the slot back.
  EXPECT_EQ(gradeAll({x565, x555, x565}), (std::vector<int>{-1, 1, -1, -1, -1, -1}));
  EXPECT_EQ(gradeAll({x555, x565}), (std::vector<int>{-1, 0, -1, -1, -1, -1}));
  EXPECT_EQ(gradeAll({a555Odd, a1555, a4444}), (std::vector<int>{-1, -1, 1, 2, -1, -1}));
  // rgb24, at position 3, holds no slot, and a8888 at 1 has the A888 slot although bgra came
  // first.
  EXPECT_EQ(gradeAll({bgra, a8888, x888, rgb24, p8}), (std::vector<int>{4, -1, -1, -1, 2, 1}));
  EXPECT_EQ(gradeAll({a8888, bgra}), (std::vector<int>{-1, -1, -1, -1, -1, 0}));
}

TEST(TextureFormats, NewTexturesTakeA888ThenA444ThenX888) {
  const struct {
    bool found[textureSlots];
    TextureSlot expected;
  } cases[] = {
      {{true, true, true, true, true, true}, TextureSlot::A888},
      {{false, false, false, true, true, false}, TextureSlot::A444},
      {{false, false, false, false, true, false}, TextureSlot::X888},
      {{true, true, true, false, false, false}, TextureSlot::None},  // 5-5-5 and palettes are never used
  };
  for (const auto& [found, expected] : cases) EXPECT_EQ(textureSlotToUse(found), expected);
}

// In every expected blit x - sourceX is 100 and y - sourceY is 50: cutting moves both corners
// together, so the picture stays in place.
TEST(SwapCutting, CutsThePictureToTheVisibleRectangleWithoutShiftingIt) {
  const struct {
    std::int32_t left, top, right, bottom;
    Blit expected;
  } cases[] = {
      {0, 0, 1000, 1000, {0, 0, 100, 50, 64, 32}},       // all visible
      {120, 60, 1000, 1000, {20, 10, 120, 60, 44, 22}},  // cut on the left and at the top
      {0, 0, 130, 70, {0, 0, 100, 50, 30, 20}},          // on the right and at the bottom
      {110, 55, 120, 60, {10, 5, 110, 55, 10, 5}},       // inside
  };
  for (const auto& [left, top, right, bottom, expected] : cases) {
    // A 64 by 32 picture at (100, 50). With the visible part starting at (120, 60), 20 columns and
    // 10 rows are lost, leaving 44 by 22 from source (20, 10).
    const Blit blit = cutBlit(100, 50, 64, 32, left, top, right, bottom);
    EXPECT_EQ(
        std::tie(blit.sourceX, blit.sourceY, blit.x, blit.y, blit.width, blit.height),
        std::tie(expected.sourceX, expected.sourceY, expected.x, expected.y, expected.width, expected.height))
        << left << ", " << top;
  }
  // The picture covers x from 100 up to but not including 164, so rectangles that merely touch its
  // edges leave nothing to copy.
  EXPECT_TRUE(cutBlit(100, 50, 64, 32, 164, 0, 200, 100).empty());
  EXPECT_TRUE(cutBlit(100, 50, 64, 32, 0, 0, 100, 100).empty());
}

// Takes the words by value because packIndices16 writes its result over them. A failure comes back
// as an empty list, just like a result without indices, so the failing case below calls
// packIndices16 itself.
std::vector<std::uint16_t> packed(Words indices, std::uint32_t size, std::uint32_t vertexCount = 70000) {
  const std::int64_t count = packIndices16(indices, size, vertexCount);
  if (count < 0) return {};
  const auto* first = reinterpret_cast<const std::uint16_t*>(indices.data());
  return {first, first + count};
}

TEST(IndexPacking, SixteenBitIndicesFromZeroWithoutTheGroupsThatHoldAZero) {
  using Shorts = std::vector<std::uint16_t>;
  // A quad becomes two triangles: 1 2 3 4 counts from zero as 0 1 2 3 and is written as 0 1 2 and
  // 2 3 0. Six 16-bit indices still fit in the four words they replace.
  EXPECT_EQ(packed({1, 2, 3, 4}, 4, 4), (Shorts{0, 1, 2, 2, 3, 0}));
  EXPECT_EQ(packed({1, 2, 0, 3, 3, 4}, 2), (Shorts{0, 1, 2, 3}));
  EXPECT_EQ(packed({1, 2, 3, 0, 3, 4, 4, 5, 6, 7}, 3), (Shorts{0, 1, 2, 3, 4, 5}));  // the tail is no group
  // 65536 becomes 65535, the largest value 16 bits hold.
  EXPECT_EQ(packed({65536, 1, 2, 3, 4, 5, 6, 7}, 4), (Shorts{65535, 0, 1, 1, 2, 65535, 3, 4, 5, 5, 6, 3}));
  // A vertex out of reach fails before anything is written; in a group that is left out it does not count.
  Words unreachable{1, 2, 65537};
  EXPECT_EQ(packIndices16(unreachable, 3, 65537), -1);
  EXPECT_EQ(unreachable, (Words{1, 2, 65537}));
  EXPECT_EQ(packed({0, 2, 65537, 1, 2, 3}, 3), (Shorts{0, 1, 2}));
}

// One list serves all three calls, so each must replace what the previous one left; the last,
// whose single group holds a zero, must empty it.
TEST(IndexPacking, OpenGLKeepsQuadsAndThirtyTwoBits) {
  Words list;
  drawnIndices(Words{1, 2, 3, 0, 3, 4, 4, 5, 6}, 3, list);
  EXPECT_EQ(list, (Words{0, 1, 2, 3, 4, 5}));
  drawnIndices(Words{70000, 1, 2, 3, 4, 0, 5, 6}, 4, list);
  EXPECT_EQ(list, (Words{69999, 0, 1, 2}));
  drawnIndices(Words{0, 0}, 2, list);
  EXPECT_TRUE(list.empty());
}

TEST(VertexBuffers, ColoursTurnIntoMemoryOrderRedGreenBlueAlpha) {
  std::vector<Vertex> vertices(2);
  vertices[0].colour = 0xFF00FF00;
  // Alpha 80, red 11, green 22, blue 33. After the exchange a little-endian machine stores the
  // bytes as 11 22 33 80.
  vertices[1].colour = 0x80112233;
  exchangeRedAndBlue(vertices);
  EXPECT_EQ(vertices[0].colour, 0xFF00FF00u);
  EXPECT_EQ(vertices[1].colour, 0x80332211u);
}

TEST(VertexBuffers, TheFrontEndChecksSizesCountsAndIndices) {
  // A vertex takes 16 words, so 3 vertices need 48. The last two arguments are the size of the
  // index array and the number of indices used from it.
  EXPECT_TRUE(fitsVertexBuffer(5, 48, 3, 3, 3));
  EXPECT_FALSE(fitsVertexBuffer(5, 32, 3, 3, 3));  // 48 words are needed
  EXPECT_FALSE(fitsVertexBuffer(5, 40, 2, 3, 3));  // not whole vertices
  EXPECT_FALSE(fitsVertexBuffer(5, 48, 3, 2, 3));  // too few indices
  EXPECT_FALSE(fitsVertexBuffer(5, 48, -1, 3, 3));
  EXPECT_FALSE(fitsVertexBuffer(5, 48, 3, 3, -3));
  EXPECT_TRUE(fitsVertexBuffer(1, 48, 3, 0, 0));  // an empty index array for the others
  for (const std::int32_t primitive : {0, 7}) EXPECT_FALSE(fitsVertexBuffer(primitive, 48, 3, 3, 3));
  // These indices count from 1, so 3 is valid for 3 vertices, and 0 passes as the mark of a group
  // to leave out.
  EXPECT_TRUE(indicesWithin(Words{0, 3, 1}, 3));
  EXPECT_FALSE(indicesWithin(Words{1, 4}, 3));
  // Would be -1 if compared as a signed number, and so pass a plain upper bound.
  EXPECT_FALSE(indicesWithin(Words{0xFFFFFFFF}, 3));
}

// When several flags are set, ambient and diffuse together come first, and emission gives way to
// the others. The last case shows that an unrelated flag does not disturb the choice.
TEST(VertexBuffers, OneMaterialColourIsTracked) {
  const std::pair<std::uint32_t, Tracked> cases[] = {
      {0, Tracked::None},
      {trackAmbient | trackDiffuse, Tracked::AmbientAndDiffuse},
      {trackAmbient | trackDiffuse | trackEmission, Tracked::AmbientAndDiffuse},
      {trackDiffuse | trackSpecular, Tracked::Diffuse},
      {trackAmbient | trackEmission, Tracked::Ambient},
      {trackSpecular | trackEmission, Tracked::Specular},
      {trackEmission | hasNormals, Tracked::Emission},
  };
  for (const auto& [flags, expected] : cases) EXPECT_EQ(trackedColour(flags), expected) << flags;
}

TEST(Lights, TheSpotsHalfAngleComesFromTheOuterCone) {
  // The angle is half the arc cosine: 0.5 gives 60 degrees, halved to 30. Values outside -1 to 1,
  // where the arc cosine is undefined, count as the nearer end.
  const std::pair<float, double> cases[] = {{1, 0}, {0, 45}, {-1, 90}, {0.5f, 30}, {3, 0}, {-7, 90}};
  for (const auto& [cosine, degrees] : cases) EXPECT_NEAR(spotCutoffDegrees(cosine), degrees, 1e-5) << cosine;
}

TEST(Forms, WordsArePaddedRowsAndBadExtentsHaveNone) {
  // Each row is rounded up to whole 32-bit words: 3 pixels of 8 bits are 24 bits, so one word a
  // row and two in all.
  EXPECT_EQ(formWords(3, 2, 8), 2);
  EXPECT_EQ(formWords(5, 3, 32), 15);
  EXPECT_EQ(formWords(33, 1, 1), 2);
  // An empty form has a size, 0, which differs from the missing value that bad extents give.
  EXPECT_EQ(formWords(0, 4, 16), 0);
  EXPECT_EQ(formWords(1 << 30, 1 << 30, 32), std::int64_t{1} << 60);
  // Two negative extents have a positive product, so the signs must be checked before multiplying.
  for (const auto& [w, h, d] : {std::tuple{4, 4, 0}, {4, 4, 33}, {-4, -4, 32}, {-1, 1, 8}})
    EXPECT_FALSE(formWords(w, h, d)) << w << " " << h << " " << d;
}

TEST(ClientArrays, ShapesAndRanges) {
  const auto shape = [](std::int64_t vertices, std::optional<std::int64_t> colours,
                        std::optional<std::int64_t> normals, std::optional<std::int64_t> texCoords) {
    // Sizes are counted in floats: 3 a vertex for positions and normals, 4 for colours. -1 stands
    // for arrays that do not fit together.
    const auto found = shapeOf({vertices, colours, normals, texCoords});
    return found ? std::pair{found->vertexCount, found->texCoordSize}
                 : std::pair<std::int64_t, std::int32_t>{-1, -1};
  };
  EXPECT_EQ(shape(30, 40, 30, 20), std::pair(std::int64_t{10}, 2));
  // 45 / 10 is rounded down to 4 coordinates a vertex; the remainder is no fault.
  EXPECT_EQ(shape(30, {}, {}, 45), std::pair(std::int64_t{10}, 4));
  EXPECT_EQ(shape(30, {}, {}, {}), std::pair(std::int64_t{10}, 0));
  EXPECT_EQ(shape(30, 39, {}, {}).first, -1);
  EXPECT_EQ(shape(30, {}, 31, {}).first, -1);
  EXPECT_EQ(shape(0, {}, {}, 4).first, -1);    // texture coordinates and no vertices
  EXPECT_EQ(shape(30, {}, {}, 9).first, -1);   // size 0
  EXPECT_EQ(shape(30, {}, {}, 50).first, -1);  // size 5

  EXPECT_FALSE(withinArrays(8, 8, 10));
  // A first vertex and a count: 2 + 8 reaches exactly the 10 vertices there are.
  EXPECT_TRUE(withinArrays(2, 8, 10));
  EXPECT_TRUE(withinArrays(6, 3, 10));
  EXPECT_FALSE(withinArrays(-1, 3, 10));
  EXPECT_FALSE(withinArrays(0, -1, 10));
  // Unlike indicesWithin, this counts from zero, so 10 is already out of reach.
  EXPECT_TRUE(indicesBelow(Words{0, 9}, 10));
  EXPECT_FALSE(indicesBelow(Words{10}, 10));
  // Both ends belong to the range, so the last may be at most 9, and it may not lie before the
  // first.
  EXPECT_TRUE(withinRange(0, 9, 10));
  EXPECT_FALSE(withinRange(0, 10, 10));
  EXPECT_FALSE(withinRange(5, 4, 10));
  EXPECT_FALSE(withinRange(-1, 4, 10));
  const float infinite = 1.0f / 0.0f;
  EXPECT_TRUE(allFinite(std::vector<float>{0, -1e30f}));
  EXPECT_FALSE(allFinite(std::vector<float>{0, infinite}));
  // Infinity minus infinity is NaN, which must be refused as well as infinity.
  EXPECT_FALSE(allFinite(std::vector<float>{infinite - infinite}));
}

}  // namespace
}  // namespace jexlet::q3d
