/*
 * Checks the serial port layer from port names through control block settings to opening and
 * closing. The first two tests are pure computation on names and a DCB, the third uses port
 * numbers that are refused, and the last, disabled by default, sends text through a real port and
 * waits for its echo.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plugins/SerialPlugin/serial_ports.h"

namespace jexlet::serial {
namespace {

TEST(SerialPorts, NamesGiveNumbersOnlyInTwoSpellings) {
  // Digits are read up to the first other character, so "COMx" gives 0 and "COM12x" gives 12.
  // Leading zeros do not count towards the length, and an overlong number stops at 999 instead of
  // overflowing. The number may therefore lie outside the range that open accepts.
  const struct {
    std::string_view name;
    std::optional<std::int32_t> port;
  } cases[] = {{"COM3", 3},
               {"com3", 3},
               {"Com3", std::nullopt},
               {"COM", std::nullopt},
               {"COMx", 0},
               {"COM12x", 12},
               {"COM256", 256},
               {"COM00000000000000000000000000007", 7},
               {"COM99999999999999999999", 999}};
  for (const auto& [name, port] : cases) EXPECT_EQ(portNumberForName(name), port) << name;
}

TEST(SerialPorts, SettingsFillTheControlBlock) {
  DCB control{};
  // Stop bits 0 means one and a half, parity 1 means odd, and 2 in the flow control fields selects
  // the hardware lines instead of XON/XOFF.
  EXPECT_TRUE(configure(control, {19200, 0, 1, 7, 2, 2, 17, 19}));
  EXPECT_EQ(control.BaudRate, 19200u);
  EXPECT_EQ(control.StopBits, ONE5STOPBITS);
  EXPECT_EQ(control.Parity, ODDPARITY);
  EXPECT_EQ(control.ByteSize, 7);
  EXPECT_EQ(control.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(control.fInX, 0u);
  EXPECT_EQ(control.fOutxCtsFlow, 1u);
  EXPECT_EQ(control.fOutX, 0u);
  EXPECT_EQ(control.XonChar, 17);

  // The same block is filled again, so flags set by the first call must also be cleared, such as
  // fOutxCtsFlow.
  EXPECT_TRUE(configure(control, {9600, 2, 2, 8, 1, 1, 17, 19}));
  EXPECT_EQ(control.StopBits, TWOSTOPBITS);
  EXPECT_EQ(control.Parity, EVENPARITY);
  EXPECT_EQ(control.fDtrControl, DTR_CONTROL_DISABLE);
  EXPECT_EQ(control.fInX, 1u);
  EXPECT_EQ(control.fOutX, 1u);
  EXPECT_EQ(control.fOutxCtsFlow, 0u);

  const DCB before = control;
  // Stop bits of 3 and a parity of 5 are out of range.
  EXPECT_FALSE(configure(control, {9600, 3, 0, 8, 0, 0, 17, 19}));
  EXPECT_FALSE(configure(control, {9600, 1, 5, 8, 0, 0, 17, 19}));
  EXPECT_EQ(control.BaudRate, before.BaudRate);
}

TEST(SerialPorts, RefusesPortsThatAreNotThere) {
  const Settings settings{9600, 1, 0, 8, 0, 0, 17, 19};
  EXPECT_FALSE(open(0, settings));
  EXPECT_FALSE(open(257, settings));
  EXPECT_FALSE(open(199, settings));
  // Closing a valid number that is not open succeeds, while 0 is refused as no port number.
  EXPECT_TRUE(close(199));
  EXPECT_FALSE(close(0));
  std::byte buffer[4];
  EXPECT_FALSE(read(199, buffer).has_value());
}

// Needs a port that echoes: pty_echo.sh links COM port SERIAL_TEST_PORT to a pty that does.
TEST(SerialPorts, DISABLED_EchoesOverARealPort) {
  const char* const variable = std::getenv("SERIAL_TEST_PORT");
  ASSERT_NE(variable, nullptr);
  const std::int32_t port = std::atoi(variable);
  const Settings settings{38400, 2, 0, 8, 0, 2, 17, 19};
  ASSERT_TRUE(open(port, settings)) << GetLastError();
  EXPECT_FALSE(open(port, settings));
  std::byte buffer[16];
  // A read does not wait: with nothing received it answers 0, which is a value and not a failure.
  EXPECT_EQ(read(port, buffer), 0u);
  const std::string text = "echo me";
  EXPECT_EQ(write(port, std::as_bytes(std::span{text})), text.size());
  std::string echoed;
  // The echo may come back in several pieces, so they are collected until the length matches or
  // 2000 reads have been made.
  for (int i = 0; i < 2000 && echoed.size() < text.size(); ++i) {
    const std::uint32_t count = read(port, buffer).value_or(0);
    echoed.append(reinterpret_cast<const char*>(buffer), count);
    if (count == 0) Sleep(1);
  }
  EXPECT_EQ(echoed, text);
  EXPECT_TRUE(close(port));
  // Opening again proves that close released the port, since a second open of a held port was
  // refused above.
  EXPECT_TRUE(open(port, settings));
  EXPECT_TRUE(close(port));
}

}  // namespace
}  // namespace jexlet::serial
