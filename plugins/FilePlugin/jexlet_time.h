// The image's clock for file times: seconds since 1 January 1901 in local time, as an unsigned 32-bit
// number, so it runs out in 2037. Every fourth year is a leap year, which holds from 1901 to 2099.
#pragma once

#include <cstdint>

namespace jexlet::files {

struct CalendarTime {
  std::uint32_t year, month, day, hour, minute, second;  // month and day from 1
};

constexpr std::uint32_t jexletSeconds(const CalendarTime& time) {
  constexpr std::uint32_t daysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  constexpr std::uint32_t day = 86400;
  const std::uint32_t years = time.year - 1901;
  const bool leapDayPassed = time.year % 4 == 0 && time.month >= 3;
  return years * 365 * day + years / 4 * day + (leapDayPassed ? day : 0) +
         (daysBeforeMonth[(time.month - 1) % 12] + time.day - 1) * day + time.hour * 3600 + time.minute * 60 +
         time.second;
}

}  // namespace jexlet::files
