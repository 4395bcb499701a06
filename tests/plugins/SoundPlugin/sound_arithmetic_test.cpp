#include <gtest/gtest.h>

#include "plugins/SoundPlugin/sound_arithmetic.h"

namespace jexlet::sound {
namespace {

TEST(SoundArithmetic, HalvesAreWholeSixteenBytes) {
  EXPECT_EQ(halfBytes(1000, true), 4000u);
  EXPECT_EQ(halfBytes(1001, true), 4000u);
  EXPECT_EQ(halfBytes(1001, false), 2000u);
  EXPECT_EQ(halfBytes(3, false), 0u);
  EXPECT_EQ(halfBytes(0x7FFFFFFF, true) % 16, 0u);
}

TEST(SoundArithmetic, TheFreeHalfIsTheOneTheDeviceLeft) {
  EXPECT_EQ(freeHalf(0, 4000), 1u);
  EXPECT_EQ(freeHalf(3999, 4000), 1u);
  EXPECT_EQ(freeHalf(4000, 4000), 0u);
  EXPECT_EQ(freeHalf(7999, 4000), 0u);
}

TEST(SoundArithmetic, RecordingCopiesWholeFrames) {
  EXPECT_EQ(recordedBytes(4096, 0, 2048, true), 2048u);
  EXPECT_EQ(recordedBytes(4096, 2048, 4096, true), 2048u);
  EXPECT_EQ(recordedBytes(4096, 0, 6, true), 4u);
  EXPECT_EQ(recordedBytes(4096, 0, 2, true), 0u);
  EXPECT_EQ(recordedBytes(2048, 0, 7, false), 6u);
}

TEST(SoundArithmetic, VolumesAreClampedIntoTheirHalves) {
  EXPECT_EQ(volumeWord(2.0, -1.0), 0xFFFFu);
  EXPECT_EQ(volumeWord(0.0, 1.0), 0xFFFF0000u);
  EXPECT_EQ(volumeWord(0.5, 0.5), 0x7FFF7FFFu);
  EXPECT_EQ(volumesOf(0xFFFFFFFF), std::make_pair(1.0, 1.0));
  EXPECT_EQ(volumesOf(0x0000FFFF), std::make_pair(1.0, 0.0));
}

}  // namespace
}  // namespace jexlet::sound
