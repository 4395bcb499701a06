/*
 * Checks how a transfer is cut to its clip and source, and how a warp picks source pixels for a
 * destination. Placements are compared with results worked out by hand. The warps run on small
 * Forms through requests built by warpOf, with corners in fixed point at 16384 to a pixel. Corners
 * are listed top left, bottom left, bottom right, top right, and swapping their coordinates is
 * what turns or mirrors the picture.
 */
#include <gtest/gtest.h>

#include "plugins/BitBltPlugin/clipping.h"
#include "plugins/BitBltPlugin/warp.h"
#include "tests/plugins/BitBltPlugin/pixel_form.h"

namespace jexlet::bitblt {
namespace {

TEST(Clipping, CutsToClipAndSourceIn64Bits) {
  const struct {
    Placement placement;
    bool withSource;
    Clipped expected;
  } cases[] = {
      // Starting 5 pixels left of the clip starts 5 pixels into the source and is 5 narrower.
      {{-5, 0, 20, 10, 0, 0, 0, 0, 100, 100}, true, {5, 0, 0, 0, 15, 10}},
      // A negative source origin moves the destination instead.
      {{10, 10, 20, 20, -3, -4, 0, 0, 100, 100}, true, {0, 0, 13, 14, 17, 16}},
      // The source is 30 by 30.
      {{0, 0, 50, 50, 20, 25, 0, 0, 100, 100}, true, {20, 25, 0, 0, 10, 5}},
      // Without a source only the clip counts.
      {{90, 0, 50, 50, -100, 0, 0, 0, 100, 100}, false, {-100, 0, 90, 0, 10, 50}},
      // Sums past 32 bits leave nothing.
      {{2147483647, 0, 2147483647, 1, 0, 0, 0, 0, 100, 100}, true, {}},
      {{-2147483648LL, 0, 2147483647, 1, 2147483647, 0, 0, 0, 100, 100}, true, {}},
  };
  for (const auto& [placement, withSource, expected] : cases) {
    const Clipped clipped = clipRange(placement, withSource, 30, 30);
    EXPECT_EQ((std::array{clipped.sx, clipped.sy, clipped.dx, clipped.dy, clipped.bbW, clipped.bbH}),
              (std::array{expected.sx, expected.sy, expected.dx, expected.dy, expected.bbW, expected.bbH}))
        << placement.destX << "," << placement.sourceX;
  }
  // The clip runs from x -5 to 45 and is cut to 0 to 40. In y it starts at 3 inside a height of
  // 100, which leaves 97 of its 200 rows.
  Placement cut{0, 0, 0, 0, 0, 0, -5, 3, 50, 200};
  cutClipToDestination(cut, 40, 100);
  EXPECT_EQ((std::array{cut.clipX, cut.clipY, cut.clipWidth, cut.clipHeight}),
            (std::array<std::int64_t, 4>{0, 3, 40, 97}));
}

// The warp fills the whole destination and may sample the whole source. The request keeps pointers
// to both Forms' words, so they must outlive it.
WarpRequest warpOf(PixelForm& source, PixelForm& dest, std::int32_t smoothing,
                   const std::int32_t (&corners)[4][2]) {
  WarpRequest warp{};
  warp.copy = requestFor(3, &source, dest, 0, 0, 0, 0, dest.width, dest.height);
  warp.sourceWidth = source.width;
  warp.sourceHeight = source.height;
  warp.smoothing = smoothing;
  warp.width = dest.width;
  warp.height = dest.height;
  std::copy(&corners[0][0], &corners[0][0] + 8, &warp.corners[0][0]);
  return warp;
}

TEST(Warp, CornersAtTheLastPixelsGiveTheIdentity) {
  std::mt19937 random{3};
  for (const std::int32_t size : {2, 7, 33, 129, 256}) {
    PixelForm source{size, size / 2 + 1, 8}, dest{size, size / 2 + 1, 8};
    source.randomise(random);
    // Corners lie on the last pixels, not past them: the height is size / 2 + 1, so the last row
    // is size / 2.
    const std::int32_t right = (size - 1) * 16384, bottom = (size / 2) * 16384;
    warpBits(warpOf(source, dest, 1, {{0, 0}, {0, bottom}, {right, bottom}, {right, 0}}));
    std::int32_t differences = 0;
    for (std::int32_t y = 0; y < dest.height; ++y)
      for (std::int32_t x = 0; x < size; ++x) differences += dest.at(x, y) != source.at(x, y);
    EXPECT_EQ(differences, 0) << size;
  }
}

TEST(Warp, SmoothingAveragesAndMirroringReverses) {
  PixelForm board{4, 4, 32};
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 4; ++x) board.put(x, y, (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000);
  PixelForm half{2, 2, 32};
  // With smoothing 2 each destination pixel averages two by two samples. On the board these are
  // two black and two white, and (0 + 0 + 255 + 255) / 4 cuts down to 127, or 0x7F.
  warpBits(warpOf(board, half, 2, {{0, 0}, {0, 4 * 16384}, {4 * 16384, 4 * 16384}, {4 * 16384, 0}}));
  for (const std::uint32_t pixel : half.words) EXPECT_EQ(pixel, 0xFF7F7F7Fu);

  PixelForm row{8, 1, 16}, mirrored{8, 1, 16};
  for (std::int32_t x = 0; x < 8; ++x) row.put(x, 0, std::uint32_t(x + 1));
  // The left corners lie at source x 7 and the right ones at 0, so destination x takes source 7 -
  // x, which holds 8 - x.
  warpBits(warpOf(row, mirrored, 1, {{7 * 16384, 0}, {7 * 16384, 0}, {0, 0}, {0, 0}}));
  for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(mirrored.at(x, 0), std::uint32_t(8 - x)) << x;
}

}  // namespace
}  // namespace jexlet::bitblt
