/*
 * Converts small hand-made pictures into the numbered colour models and compares bytes of the
 * output. A test builds Planes, describes the rectangle, output size and layout in a FrameRequest,
 * and gets back a buffer that present has written into. The buffer starts out as 0xEE, so bytes
 * that were not written can be told apart. The last test covers the two bounds checks, which look
 * at numbers alone and need no picture.
 */
#include "plugins/Mpeg3Plugin/frame_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace jexlet::mpeg {
namespace {

// Planes of a 16 × 4 picture; chroma is 8 wide, with 2 rows (4:2:0) or 4 (4:2:2 and 4:4:4 alike here).
struct Planes {
  // 128 is neutral chroma, so a picture is grey unless a test changes it. The chroma vectors are
  // larger than the 8 by 4 bytes that their stride uses.
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(16 * 4),
                            cb = std::vector<std::uint8_t>(16 * 4, 128),
                            cr = std::vector<std::uint8_t>(16 * 4, 128);
  Chroma chroma = Chroma::Half;

  // The picture points into these vectors, so it must not outlive the Planes it came from.
  Picture picture() const { return {{y.data(), cb.data(), cr.data()}, {16, 8, 8}, 16, 4, chroma}; }
};

Planes flat(std::uint8_t luma, std::uint8_t blue = 128, std::uint8_t red = 128) {
  Planes planes;
  std::fill(planes.y.begin(), planes.y.end(), luma);
  std::fill(planes.cb.begin(), planes.cb.end(), blue);
  std::fill(planes.cr.begin(), planes.cr.end(), red);
  return planes;
}

// Rows long enough for the widest model, and a little more.
constexpr std::int64_t rowBytes = 16 * 8 + 4;

// The fields are x, y, width and height in the picture, output width and height, model, byte
// offset of the first pixel, and bytes per row.
FrameRequest whole(std::int32_t model, std::int64_t width = 16) {
  return {0, 0, width, 4, width, 4, model, 0, rowBytes};
}

std::vector<std::uint8_t> converted(const Planes& planes, const FrameRequest& request) {
  std::vector<std::uint8_t> buffer(rowBytes * 4, 0xEE);
  present(planes.picture(), request, buffer);
  return buffer;
}

// Copies the bytes instead of casting the pointer, so the position need not be aligned. The value
// has the machine's byte order.
std::uint16_t half(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

TEST(FrameOutput, ColourModelsGiveTheirPixels) {
  // Luma 16 stays 16 in the plain models and becomes 3 in the stretched ones, where 235 already
  // gives 255.
  const struct {
    std::int32_t model;
    std::uint8_t luma, blue, red;
    std::vector<std::uint8_t> pixel;
  } cases[] = {
      {0, 16, 128, 128, {16, 16, 16}},  // studio black, plain
      {7, 16, 128, 128, {3, 3, 3}},     // and stretched
      {1, 16, 128, 128, {16, 16, 16, 255}},
      {8, 235, 128, 128, {255, 255, 255, 255}},
      {3, 255, 128, 255, {255, 166, 255}},  // red clamped
      {3, 0, 128, 0, {1, 89, 1}},           // nothing is 0
      {9, 16, 128, 128, {3, 3, 3}},
      {4, 100, 128, 128, {100, 100, 100, 255}},
      {10, 16, 128, 128, {3, 3, 3, 255}},
      {12, 16, 128, 128, {255, 3, 3, 3}},
      {13, 16, 128, 128, {16, 16, 16, 255}},  // the word 0xFF101010
      {5, 16, 128, 128, {16, 0, 16, 0, 16, 0, 255, 255}},
      {2, 16, 128, 128, {0x82, 0x10}},  // 2 << 11 | 4 << 5 | 2
      {11, 255, 128, 128, {0xFF, 0xFF}},
      {14, 0, 128, 128, {1, 0}},   // the blue field is never 0
      {15, 16, 128, 128, {0, 0}},  // every component below 8
      {15, 255, 128, 128, {0xFF, 0x7F}},
  };
  for (const auto& [model, luma, blue, red, pixel] : cases) {
    const std::vector<std::uint8_t> bytes = converted(flat(luma, blue, red), whole(model));
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + pixel.size()), pixel) << "model " << model;
    // The first byte after the 16 pixels of the row must still hold the filling.
    EXPECT_EQ(bytes[16 * pixel.size()], 0xEE) << "model " << model << " wrote past its row";
  }
}

TEST(FrameOutput, ModelsWithoutPixelsAndFullChromaWriteNothing) {
  Planes planes = flat(100);
  for (const std::int32_t model : {6, 18, -1})
    EXPECT_EQ(converted(planes, whole(model)), std::vector<std::uint8_t>(rowBytes * 4, 0xEE)) << model;
  // Model 13 does write with the other chroma layouts, so here it is the layout that keeps the
  // buffer untouched.
  planes.chroma = Chroma::Full;
  EXPECT_EQ(converted(planes, whole(13)), std::vector<std::uint8_t>(rowBytes * 4, 0xEE));
}

TEST(FrameOutput, HalfWordModelsPutTheFirstPixelInTheUpperHalf) {
  Planes planes = flat(16);
  // Column 1 becomes white in every row while column 0 stays at 16.
  for (std::size_t row = 0; row < 4; ++row) planes.y[row * 16 + 1] = 255;
  for (const std::int32_t model : {16, 17}) {
    const std::vector<std::uint8_t> bytes = converted(planes, whole(model, 2));
    // The upper half of a little-endian word is bytes 2 and 3, so the second pixel, white, comes
    // first in memory. The first pixel is 2 in each 5-bit field in model 16, and 2 << 10 | 2 << 5
    // | 2 is 2114. Model 17 stretches 16 to 3, which leaves 0 after dropping three bits.
    EXPECT_EQ(half(bytes, 0), 0x7FFF) << model;
    EXPECT_EQ(half(bytes, 2), model == 16 ? 2114 : 0) << model;
    EXPECT_EQ(bytes[4], 0xEE) << model;
  }
}

TEST(FrameOutput, RectanglesAreCutAndScaledByColumnAndRowTables) {
  Planes planes = flat(0);
  // Luma rises by 10 per column and 1 per row, and blue chroma by 7 per chroma column, so a blue
  // value tells which column and row it was taken from.
  for (std::size_t i = 0; i < planes.y.size(); ++i)
    planes.y[i] = static_cast<std::uint8_t>(i % 16 * 10 + i / 16);
  for (std::size_t i = 0; i < planes.cb.size(); ++i)
    planes.cb[i] = static_cast<std::uint8_t>(100 + i % 8 * 7);
  // Collects the first byte of each 4-byte pixel in one output row, which is blue in model 13.
  const auto blues = [&](const FrameRequest& request, std::size_t row) {
    const std::vector<std::uint8_t> bytes = converted(planes, request);
    std::vector<std::int32_t> values;
    for (std::int64_t i = 0; i < request.outputWidth; ++i)
      values.push_back(bytes[static_cast<std::size_t>(row * request.bytesPerRow + 4 * i)]);
    return values;
  };
  const std::vector<std::int32_t> plain = blues(whole(13), 0);
  // Half the width takes every second column.
  EXPECT_EQ(blues({0, 0, 8, 4, 4, 4, 13, 0, 16 * 8}, 0),
            (std::vector<std::int32_t>{plain[0], plain[2], plain[4], plain[6]}));
  // A rectangle from column 10 takes the chroma of column 5.
  EXPECT_EQ(blues({10, 0, 4, 4, 4, 4, 13, 0, 16 * 8}, 0)[0], plain[10]);
  // A narrower rectangle into the picture's full width is stretched, not copied.
  const std::vector<std::int32_t> stretched = blues({0, 0, 8, 4, 16, 4, 13, 0, 16 * 8}, 0);
  // Output column i takes column i * 8 / 16: 2 takes 1, and 15 takes 7.
  EXPECT_EQ(stretched[2], plain[1]);
  EXPECT_EQ(stretched[15], plain[7]);
  // Rows: twice the height repeats each row, from the rectangle's first row on.
  EXPECT_EQ(blues({0, 1, 16, 2, 16, 4, 13, 0, 16 * 4}, 1), blues({0, 1, 16, 1, 16, 1, 13, 0, 16 * 4}, 0));
  // 4:2:2 takes chroma row r, 4:2:0 row r / 2.
  const std::vector<std::int32_t> secondRow = blues(whole(13), 1);
  // Changes chroma row 1. With 4:2:0, picture row 1 uses chroma row 1 / 2 = 0 and stays the same;
  // with 4:2:2 it uses row 1 and must differ.
  std::fill(planes.cb.begin() + 8, planes.cb.begin() + 16, 200);
  EXPECT_EQ(blues(whole(13), 1), secondRow);
  planes.chroma = Chroma::HalfWidth;
  EXPECT_NE(blues(whole(13), 1), secondRow);
}

TEST(FrameOutput, ChecksWhatARequestReadsAndWrites) {
  const struct {
    FrameRequest request;
    std::int64_t bufferBytes;
    // The two checks are independent, and a caller needs both: a negative width or row length is
    // refused by readsInside while writesInside accepts it. Four rows of 64 bytes need 256; with
    // offset 4 they need 260.
    bool reads, writes;
  } cases[] = {
      {{0, 0, 16, 4, 16, 4, 13, 0, 64}, 256, true, true},
      {{0, 0, 16, 4, 16, 4, 13, 0, 64}, 255, true, false},
      {{0, 0, 16, 4, 16, 4, 13, 4, 64}, 256, true, false},
      {{1, 0, 16, 4, 16, 4, 13, 0, 64}, 256, false, true},  // one column too far
      {{0, 1, 16, 4, 16, 4, 13, 0, 64}, 256, false, true},
      {{15, 3, 0, 0, 8, 8, 13, 0, 32}, 256, true, true},  // one pixel, scaled up
      {{0, 0, -1, 4, 16, 4, 13, 0, 64}, 256, false, true},
      {{0, 0, 16, 4, 16, 4, 13, 0, -64}, 256, false, true},
      {{0, 0, 16, 4, 16, 4, 6, 0, 64}, 0, true, true},  // writes nothing
      {{0, 0, 1, 1, 1, 1, 16, 0, 4}, 4, true, true},    // pixel 0 at bytes 2 and 3
      {{0, 0, 1, 1, 1, 1, 16, 0, 4}, 3, true, false},
      {{0, 0, 2, 1, 2, 1, 16, 2, 4}, 8, true, true},  // pixel 1 at bytes 6 and 7
      {{0, 0, 2, 1, 2, 1, 16, 2, 4}, 7, true, false},
      {{0, 0, 3, 1, 3, 1, 17, 0, 8}, 6, true, false},  // pixel 2 at bytes 6 and 7
  };
  // In the half-word models the last byte needed can lie beyond offset plus row length. With
  // offset 2, two pixels of model 16 would end at byte 5, but the swapped halves put the second at
  // bytes 6 and 7, so 7 bytes are too few.
  for (const auto& [request, bufferBytes, reads, writes] : cases) {
    EXPECT_EQ(readsInside(request, 16, 4), reads)
        << request.x << "," << request.y << " model " << request.model;
    EXPECT_EQ(writesInside(request, bufferBytes), writes) << bufferBytes << " model " << request.model;
  }
}

}  // namespace
}  // namespace jexlet::mpeg
