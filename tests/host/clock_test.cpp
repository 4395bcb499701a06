#include "host/clock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "host/heartbeat.h"
#include "vm/host.h"

namespace jexlet {
namespace {

// A clock the test turns by hand.
std::uint32_t tick = 0;
std::uint64_t utcAtRebase = 0;
std::uint32_t rebases = 0;

std::uint32_t fakeTick() { return tick; }
std::uint64_t fakeUtc() {
  ++rebases;
  return utcAtRebase;
}
std::int64_t fakeOffset() { return 3600000000; }

std::atomic<std::uint32_t> beats{0};
void countBeat() { ++beats; }

class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    tick = 5000;
    utcAtRebase = 4000000000000000;
    rebases = 0;
    setClockSource({fakeTick, fakeUtc, fakeOffset});
    ioInitTime();
    ioUTCMicrosecondsNow();  // lays the VM thread's own base
  }
  void TearDown() override { setClockSource(systemClockSource()); }
};

TEST_F(ClockTest, StartsAtZeroAndFollowsTheTick) {
  EXPECT_EQ(ioMSecs(), 0u);
  EXPECT_EQ(ioUTCMicroseconds(), 4000000000000000u);
  EXPECT_EQ(ioLocalMicroseconds(), 4000000000000000u + 3600000000u);
  EXPECT_EQ(ioLocalSecondsOffset(), 3600);
  tick += 1234;
  updateMicrosecondClock();
  EXPECT_EQ(ioMSecs(), 1234u);
  EXPECT_EQ(ioUTCMicroseconds(), 4000000000000000u + 1234000u);
  EXPECT_EQ(ioMicroMSecs(), 1234u);
  EXPECT_EQ(rebases, 2u);  // once for the heartbeat's base, once for the VM thread's
}

TEST_F(ClockTest, AWrappedTickRebasesAndTheClockNeverRunsBack) {
  tick = 0xFFFFFFF0;
  updateMicrosecondClock();
  const std::uint64_t beforeWrap = ioUTCMicroseconds();
  tick = 3;  // wrapped: the system clock is asked again, and says time went back
  utcAtRebase = 1000;
  updateMicrosecondClock();
  EXPECT_EQ(ioUTCMicroseconds(), beforeWrap);
  const ClockLog log = ioGetClockLogSizeUsecsIdxMsecsIdx(true);
  EXPECT_EQ(log.microseconds[log.microsecondsIndex], 0u);
  utcAtRebase = beforeWrap + 500;  // a later rebase that goes forward is taken
  tick = 0;
  updateMicrosecondClock();
  EXPECT_EQ(ioUTCMicroseconds(), beforeWrap + 500);
}

TEST_F(ClockTest, TheMillisecondClockWrapsAt29Bits) {
  tick += millisecondClockMask;
  updateMicrosecondClock();
  EXPECT_EQ(ioMSecs(), millisecondClockMask);
  tick += 1;
  updateMicrosecondClock();
  EXPECT_EQ(ioMSecs(), 0u);
}

TEST_F(ClockTest, TheLogsStayWithinTheirSize) {
  for (int beat = 0; beat < 3000; ++beat) {
    ++tick;
    updateMicrosecondClock();
  }
  const ClockLog log = ioGetClockLogSizeUsecsIdxMsecsIdx(true);
  EXPECT_EQ(log.size, clockLogSize);
  ASSERT_LT(log.microsecondsIndex, clockLogSize);
  ASSERT_LT(log.millisecondsIndex, clockLogSize);
  EXPECT_EQ(log.microseconds[log.microsecondsIndex], ioUTCMicroseconds());
  EXPECT_EQ(log.milliseconds[log.millisecondsIndex], ioMSecs());
}

// Before the case that starts the thread: once started it beats until the process ends.
TEST(Heartbeat, SuppressedItOnlyKeepsThePeriod) {
  ioInitTime();
  startHeartbeat(countBeat, true);
  ioSetHeartbeatMilliseconds(5);
  EXPECT_EQ(ioHeartbeatMilliseconds(), 5);
  const std::uint32_t calls = beats;
  const std::uint64_t clock = ioUTCMicroseconds();
  Sleep(50);
  EXPECT_EQ(beats, calls);
  EXPECT_EQ(ioUTCMicroseconds(), clock);
  EXPECT_GT(ioUTCMicrosecondsNow(), clock);
  ioSetHeartbeatMilliseconds(1);
}

TEST(Heartbeat, BeatsAndAdvancesTheClocks) {
  ioInitTime();
  EXPECT_EQ(ioHeartbeatFrequency(false), 0u);  // nothing measured yet
  startHeartbeat(countBeat, false);
  const std::uint32_t start = ioMSecs();
  const std::uint32_t calls = beats;
  Sleep(1200);
  EXPECT_GT(beats - calls, 100u);
  // The clock words are the heartbeat's: under load its thread may not have run for a while, so the
  // clock is read after a beat that came once the sleep was over.
  const std::uint32_t afterSleep = beats;
  for (int waited = 0; beats == afterSleep && waited < 2000; ++waited) Sleep(1);
  EXPECT_GE(ioMSecs() - start, 1000u);
  EXPECT_GT(ioHeartbeatFrequency(true), 100u);
  EXPECT_EQ(ioHeartbeatFrequency(false), 0u);  // the measurement starts again
  ioSetHeartbeatMilliseconds(0);               // must not spin: still at most a beat a millisecond
  const std::uint32_t before = beats;
  Sleep(300);
  EXPECT_LT(beats - before, 400u);
  EXPECT_EQ(ioHeartbeatMilliseconds(), 0);
  ioReleaseTime();
}

}  // namespace
}  // namespace jexlet
