#include "host/clock.h"

#include <windows.h>

#include <mmsystem.h>

#include <array>

#include "vm/host.h"

namespace jexlet {
namespace {

std::uint32_t systemTick() { return timeGetTime(); }

std::uint64_t systemUtcNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t hundredNanoseconds = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return hundredNanoseconds / 10 - microsecondsFrom1601To1901;
}

std::int64_t systemGmtOffset() {
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  const auto value = [](const FILETIME& time) {
    return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  };
  return (value(local) - value(utc)) / 10;
}

ClockSource source = systemClockSource();

std::atomic<std::uint64_t> utcMicrosecondClock{0};
std::atomic<std::uint64_t> localMicrosecondClock{0};
std::atomic<std::uint32_t> millisecondClock{0};
std::atomic<std::int64_t> vmGMTOffset{0};
std::atomic<std::uint64_t> utcStartMicroseconds{0};

TickBase heartbeatBase;
TickBase vmThreadBase;

std::array<std::uint64_t, clockLogSize> useclog{};
std::array<std::uint32_t, clockLogSize> mseclog{};
std::uint32_t ulogidx = clockLogSize - 1;  // the last entry written
std::uint32_t mlogidx = clockLogSize - 1;
std::atomic<bool> logClock{true};

std::uint32_t millisecondsSinceStart(std::uint64_t utc) {
  return static_cast<std::uint32_t>((utc - utcStartMicroseconds.load()) / 1000) & millisecondClockMask;
}

}  // namespace

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

ClockSource systemClockSource() { return {systemTick, systemUtcNow, systemGmtOffset}; }

void setClockSource(const ClockSource& replacement) {
  source = replacement;
  heartbeatBase = {};
  vmThreadBase = {};
  utcMicrosecondClock = 0;
}

std::uint64_t advanceTickBase(TickBase& base, std::uint32_t now, std::uint64_t (*utcNow)()) {
  if (now < base.lastTick) {
    base.baseTick = now;
    base.utcBase = utcNow();
  }
  base.lastTick = now;
  return base.utcBase + std::uint64_t{now - base.baseTick} * 1000;
}

void updateMicrosecondClock() {
  const std::uint64_t utc = advanceTickBase(heartbeatBase, source.tick(), source.utcNow);
  if (utc < utcMicrosecondClock.load(std::memory_order_relaxed)) {
    if (logClock) useclog[ulogidx = (ulogidx + 1) % clockLogSize] = 0;
    return;
  }
  utcMicrosecondClock.store(utc);
  localMicrosecondClock.store(utc + vmGMTOffset.load());
  millisecondClock.store(millisecondsSinceStart(utc));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (logClock) useclog[ulogidx = (ulogidx + 1) % clockLogSize] = utc;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (logClock) mseclog[mlogidx = (mlogidx + 1) % clockLogSize] = millisecondClock.load();
}

void ioInitTime() {
  ioUpdateVMTimezone();
  utcStartMicroseconds = advanceTickBase(heartbeatBase, source.tick(), source.utcNow);
  updateMicrosecondClock();
}

void ioUpdateVMTimezone() { vmGMTOffset = source.gmtOffset(); }

std::uint64_t ioUTCMicroseconds() { return utcMicrosecondClock.load(); }
std::uint64_t ioLocalMicroseconds() { return localMicrosecondClock.load(); }
std::uint32_t ioMSecs() { return millisecondClock.load(); }
std::uint32_t ioUTCSeconds() { return static_cast<std::uint32_t>(ioUTCMicroseconds() / 1000000); }
std::uint32_t ioSeconds() { return static_cast<std::uint32_t>(ioLocalMicroseconds() / 1000000); }

std::uint64_t ioUTCMicrosecondsNow() { return advanceTickBase(vmThreadBase, source.tick(), source.utcNow); }
std::uint64_t ioLocalMicrosecondsNow() { return ioUTCMicrosecondsNow() + vmGMTOffset.load(); }
std::uint32_t ioMicroMSecs() { return millisecondsSinceStart(ioUTCMicrosecondsNow()); }
std::uint32_t ioUTCSecondsNow() { return static_cast<std::uint32_t>(ioUTCMicrosecondsNow() / 1000000); }
std::uint32_t ioSecondsNow() { return static_cast<std::uint32_t>(ioLocalMicrosecondsNow() / 1000000); }
std::uint32_t ioOldMSecs() { return source.tick() & millisecondClockMask; }
std::uint64_t ioHighResClock() { return __builtin_ia32_rdtsc(); }
std::int32_t ioLocalSecondsOffset() { return static_cast<std::int32_t>(vmGMTOffset.load() / 1000000); }

ClockLog ioGetClockLogSizeUsecsIdxMsecsIdx(bool run) {
  logClock = run;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return {clockLogSize, useclog.data(), ulogidx % clockLogSize, mseclog.data(), mlogidx % clockLogSize};
}

}  // namespace jexlet
