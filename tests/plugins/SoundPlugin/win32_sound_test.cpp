#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "plugins/SoundPlugin/sound.h"
#include "tests/support/win32_signals.h"

namespace jexlet::sound {
namespace {

using namespace test;

// Needs a sound server: null_sink.sh starts one whose sink's monitor is the capture device.
TEST(Sound, DISABLED_PlaysAndRecordsHalfByHalf) {
  init(countSignal);
  ASSERT_TRUE(startPlaying(1024, 44100, true, 1, nullptr));
  EXPECT_EQ(availableSpace(), 0u);
  ASSERT_TRUE(awaitSignalAt(1, 0));
  EXPECT_EQ(availableSpace(), 4096u);

  const std::vector<std::int16_t> level(2 * 2048, 8000);
  const auto bytes = std::as_bytes(std::span{level});
  EXPECT_EQ(playSamples(bytes, 0, 1023), 0u);
  EXPECT_EQ(availableSpace(), 4096u);
  EXPECT_EQ(playSamples(bytes, 0, 2048), 1024u);
  EXPECT_EQ(availableSpace(), 0u);
  EXPECT_EQ(playSamples(bytes, 1500, 2048), 0u);

  // The same format only takes the new semaphore.
  ASSERT_TRUE(startPlaying(1024, 44100, true, 2, nullptr));
  const int before = signalsAt[2];
  ASSERT_TRUE(awaitSignalAt(2, before));

  startRecording(44100, true, 3);
  EXPECT_EQ(recordingRate(), 44100.0);
  ASSERT_TRUE(awaitSignalAt(3, 0));
  std::vector<std::int16_t> recorded(2 * 512);
  const auto destination = std::as_writable_bytes(std::span{recorded});
  EXPECT_EQ(recordSamples(destination), 512u);
  EXPECT_EQ(recordSamples(destination), 512u);
  EXPECT_EQ(recordSamples(destination), 0u);

  stopRecording();
  EXPECT_EQ(recordingRate(), 0.0);
  EXPECT_EQ(recordSamples(destination), 0u);
  stopPlaying();
  EXPECT_EQ(availableSpace(), 0u);
  EXPECT_EQ(playSamples(bytes, 0, 2048), 0u);
  shutdown();
}

TEST(Sound, NothingPlaysBeforeAStart) {
  init(countSignal);
  const std::vector<std::int16_t> level(4096, 1);
  EXPECT_EQ(playSamples(std::as_bytes(std::span{level}), 0, 2048), 0u);
  EXPECT_EQ(availableSpace(), 0u);
  EXPECT_EQ(recordingRate(), 0.0);
  EXPECT_FALSE(startPlaying(3, 44100, false, 1, nullptr));
  shutdown();
}

}  // namespace
}  // namespace jexlet::sound
