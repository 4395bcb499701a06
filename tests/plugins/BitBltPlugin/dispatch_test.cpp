#include <gtest/gtest.h>

#include "plugins/BitBltPlugin/fast_paths.h"
#include "tests/plugins/BitBltPlugin/pixel_form.h"

namespace jexlet::bitblt {
namespace {

TEST(Dispatch, FlagsOverlapWithinOneBitmap) {
  PixelForm form{16, 8, 32};
  CopyBitsRequest down = requestFor(3, &form, form, 0, 0, 0, 1, 4, 4);
  EXPECT_EQ(classify(down) & 0x1C000000, 0x10000000u);
  CopyBitsRequest up = requestFor(3, &form, form, 0, 2, 0, 0, 4, 4);
  EXPECT_EQ(classify(up) & 0x1C000000, 0x4000000u);
  CopyBitsRequest right = requestFor(3, &form, form, 0, 0, 2, 0, 4, 4);
  EXPECT_EQ(classify(right) & 0x1C000000, 0x8000000u);
  // Indexed without a table goes to the general copy.
  CopyBitsRequest broken = requestFor(3, &form, form, 0, 0, 0, 0, 4, 4);
  broken.cmFlags = cmPresent | cmIndexed;
  EXPECT_EQ(classify(broken), 0u);
}

// The fast paths, registered, must give the general copy's pixels in every direction.
TEST(Dispatch, FastPathsGiveThePixelsOfTheGeneralCopy) {
  addGenericFastPaths();
  std::mt19937 random{7};
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t rules[] = {0, 3, 5, 24, 34};
    const std::int32_t rule = rules[random() % 5];
    PixelForm first{1 + std::int32_t(random() % 40), 1 + std::int32_t(random() % 6), 32};
    first.randomise(random);
    PixelForm other = first;
    other.randomise(random);
    for (PixelForm* form : {&first, &other})
      for (std::uint32_t& pixel : form->words)
        if (random() % 3 == 0) pixel = (pixel & 0xFFFFFF) | (random() % 2 ? 0xFF000000 : 0);
    const bool self = random() & 1, noSource = rule == 0 || rule == 5 || (rule == 3 && random() % 4 == 0);
    PixelForm* source = noSource ? nullptr : self ? &first : &other;
    const std::int32_t w = 1 + std::int32_t(random() % std::uint32_t(first.width));
    const std::int32_t h = 1 + std::int32_t(random() % std::uint32_t(first.height));
    auto place = [&](std::int32_t extent, std::int32_t size) {
      return std::int32_t(random() % std::uint32_t(extent - size + 1));
    };
    const std::int32_t sx = place(first.width, w), sy = place(first.height, h), dx = place(first.width, w),
                       dy = place(first.height, h);
    std::uint32_t halftone = std::uint32_t(random());
    PixelForm expected = first;
    PixelForm expectedSource = other;
    PixelForm* expectedFrom = noSource ? nullptr : self ? &expected : &expectedSource;
    CopyBitsRequest fast = requestFor(rule, source, first, sx, sy, dx, dy, w, h);
    CopyBitsRequest general = requestFor(rule, expectedFrom, expected, sx, sy, dx, dy, w, h);
    if (random() & 1) {
      for (CopyBitsRequest* r : {&fast, &general})
        r->noHalftone = 0, r->halftoneBase = &halftone, r->halftoneHeight = 1;
    }
    copyBitsDispatch(fast);
    copyBitsFallback(general, 0);
    ASSERT_EQ(first.words, expected.words) << "trial " << trial << " rule " << rule << " self " << self;
  }
}

}  // namespace
}  // namespace jexlet::bitblt
