/*
 * Works out timezone offsets from a fixed table, then reads texts from the running Windows locale.
 * Those depend on the machine, so the second test mostly checks lengths, padding and missing nulls
 * instead of particular words.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "plugins/LocalePlugin/locale_settings.h"

namespace jexlet::locale {
namespace {

TEST(Locale, OffsetsFollowTheZoneState) {
  const struct {
    ZoneState state;
    // The offset is minus the sum of the bias and the bias of the current season: 300 and -60 in
    // daylight time give -240. An Unknown state adds neither seasonal bias, so -60 gives 60.
    std::int32_t bias, standardBias, daylightBias, offset;
  } cases[] = {
      {ZoneState::Standard, -60, 0, -60, 60},  {ZoneState::Daylight, -60, 0, -60, 120},
      {ZoneState::Standard, -330, 0, 0, 330},  {ZoneState::Daylight, 300, 0, -60, -240},
      {ZoneState::Unknown, -60, -15, -60, 60},
  };
  for (const auto& [state, bias, standardBias, daylightBias, offset] : cases)
    EXPECT_EQ(timezoneOffset(state, bias, standardBias, daylightBias), offset) << bias;
}

TEST(Locale, TextsComeWholeAndFixedSizesArePadded) {
  const std::optional<std::string> country = localeText(LOCALE_SISO3166CTRYNAME);
  ASSERT_TRUE(country.has_value());
  EXPECT_EQ(country->size(), 2u);
  EXPECT_EQ(fixedSize(country, 3), *country + '\0');
  EXPECT_EQ(fixedSize(std::nullopt, 3), std::string(3, '\0'));
  EXPECT_EQ(fixedSize(",.", 1), ",");

  const std::optional<std::string> picture = localeText(LOCALE_SLONGDATE);
  ASSERT_TRUE(picture.has_value());
  EXPECT_FALSE(picture->empty());
  EXPECT_EQ(picture->find('\0'), std::string::npos);
  EXPECT_FALSE(localeText(0xFFFF).has_value());
}

}  // namespace
}  // namespace jexlet::locale
