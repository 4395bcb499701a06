// Time is kept in microseconds since 1 January 1901 UTC, laid on the multimedia millisecond tick
// from a base taken from the system's file time. The heartbeat advances the shared clock words;
// any thread reads them with one atomic load, so no reader sees half of a 64-bit word.
#pragma once

#include <atomic>
#include <cstdint>

namespace jexlet {

inline constexpr std::uint32_t millisecondClockMask = 0x1FFFFFFF;
inline constexpr std::uint64_t microsecondsFrom1601To1901 = 9467020800000000ull;
inline constexpr std::uint32_t clockLogSize = 1024;

// Where the clocks read the system; tests replace them.
struct ClockSource {
  std::uint32_t (*tick)();      // milliseconds, wrapping at 2^32
  std::uint64_t (*utcNow)();    // microseconds since 1901
  std::int64_t (*gmtOffset)();  // local minus UTC, microseconds
};
ClockSource systemClockSource();
void setClockSource(const ClockSource& source);

// A tick base: the last tick seen, the tick and the UTC time of the last rebase.
struct TickBase {
  std::uint32_t lastTick = 0xFFFFFFFF;
  std::uint32_t baseTick = 0;
  std::uint64_t utcBase = 0;
};
// Microseconds now; rebases when the tick went back (it wrapped, or this is the first reading).
std::uint64_t advanceTickBase(TickBase& base, std::uint32_t now, std::uint64_t (*utcNow)());

void ioInitTime();
// Whole seconds since 1901: as of the last beat, UTC and local, and UTC now.
std::uint32_t ioUTCSeconds();
std::uint32_t ioSeconds();
std::uint32_t ioUTCSecondsNow();
// The heartbeat's update of the shared clock words and their logs.
void updateMicrosecondClock();

}  // namespace jexlet
