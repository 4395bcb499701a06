#include <windows.h>

#include "plugins/LocalePlugin/locale_settings.h"

namespace jexlet::locale {
namespace {

ZoneState zoneState(DWORD answer) {
  switch (answer) {
    case TIME_ZONE_ID_STANDARD: return ZoneState::Standard;
    case TIME_ZONE_ID_DAYLIGHT: return ZoneState::Daylight;
    default: return ZoneState::Unknown;
  }
}

}  // namespace

std::optional<std::string> localeText(std::uint32_t item) {
  const int size = GetLocaleInfoA(LOCALE_USER_DEFAULT, item, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::string text(size, '\0');
  const int copied = GetLocaleInfoA(LOCALE_USER_DEFAULT, item, text.data(), size);
  if (copied <= 0) return std::nullopt;
  text.resize(copied - 1);
  return text;
}

std::int32_t currentTimezoneOffset() {
  TIME_ZONE_INFORMATION zone;
  const DWORD answer = GetTimeZoneInformation(&zone);
  if (answer == TIME_ZONE_ID_INVALID) return 0;
  return timezoneOffset(zoneState(answer), zone.Bias, zone.StandardBias, zone.DaylightBias);
}

bool daylightSavingsNow() {
  TIME_ZONE_INFORMATION zone;
  return GetTimeZoneInformation(&zone) == TIME_ZONE_ID_DAYLIGHT;
}

}  // namespace jexlet::locale
