// COM ports 1 to 256, named by number or by "COM" or "com" and the number. Reads never wait: they
// answer what has arrived. Writes wait until the driver has taken the bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace jexlet::serial {

inline constexpr std::int32_t portCount = 256;

// The number that a name gives, read like atoi after the three letters; nothing for any other name.
constexpr std::optional<std::int32_t> portNumberForName(std::string_view name) {
  if (name.size() < 4 || !(name.starts_with("COM") || name.starts_with("com"))) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t i = 3; i < name.size() && name[i] >= '0' && name[i] <= '9' && number <= portCount; ++i)
    number = number * 10 + (name[i] - '0');
  return static_cast<std::int32_t>(number);
}

struct Settings {
  std::int32_t baudRate;
  std::int32_t stopBitsType;  // 0 one and a half, 1 one, 2 two
  std::int32_t parityType;    // 0 none, 1 odd, 2 even
  std::int32_t dataBits;
  std::int32_t inputFlowType;   // 0 none, 1 XON/XOFF, 2 DTR
  std::int32_t outputFlowType;  // 0 none, 1 XON/XOFF, 2 CTS
  std::int32_t xOnCharacter;
  std::int32_t xOffCharacter;
};

// Changes the device's control block as the settings say; false for a stop-bits or parity type
// that does not exist.
bool configure(DCB& control, const Settings& settings);

// These fail for a port outside 1 to 256 and, but for close, for one in the wrong state.
bool open(std::int32_t port, const Settings& settings);
bool close(std::int32_t port);
std::optional<std::uint32_t> read(std::int32_t port, std::span<std::byte> buffer);
std::optional<std::uint32_t> write(std::int32_t port, std::span<const std::byte> bytes);
void closeAll();

}  // namespace jexlet::serial
