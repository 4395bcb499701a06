// The user's locale as the system reports it, asked afresh each time. A setting that cannot be read
// is answered empty; texts are in the ANSI code page, as the system gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jexlet::locale {

// The item's text without its terminator, however long; nothing when it cannot be read.
std::optional<std::string> localeText(std::uint32_t item);

// A text cut or padded with zero bytes to the size the image expects.
inline std::string fixedSize(std::optional<std::string> text, std::size_t size) {
  std::string bytes = text.value_or("");
  bytes.resize(size, '\0');
  return bytes;
}

enum class ZoneState { Unknown, Standard, Daylight };

// Minutes east of Greenwich; the biases are the system's, in minutes west.
constexpr std::int32_t timezoneOffset(ZoneState state, std::int32_t bias, std::int32_t standardBias,
                                      std::int32_t daylightBias) {
  switch (state) {
    case ZoneState::Standard: return -(bias + standardBias);
    case ZoneState::Daylight: return -(bias + daylightBias);
    default: return -bias;
  }
}

std::int32_t currentTimezoneOffset();
bool daylightSavingsNow();

}  // namespace jexlet::locale
