#include <gtest/gtest.h>

#include "plugins/JoystickTabletPlugin/joystick.h"

namespace jexlet::joystick {
namespace {

TEST(Joystick, ScalesIntoElevenBitsAndHoldsTheEnds) {
  const struct {
    std::uint32_t position;
    Range range;
    std::uint32_t scaled;
  } cases[] = {{32767, {0, 65535}, 1023},
               {0, {0, 65535}, 0},
               {65535, {0, 65535}, 2047},
               {70000, {0, 65535}, 2047},
               {100, {200, 1000}, 0},
               {600, {200, 1000}, 1023},
               {5, {5, 5}, 0},
               {2060, {10, 10}, 2050 & 2047}};
  for (const auto& [position, range, expected] : cases)
    EXPECT_EQ(scaled(position, range), expected) << position;
}

// A joystick that the system does not have, with a recorded range of 0..65535.
JOYINFO reported;
MMRESULT reportResult = JOYERR_NOERROR;

UINT WINAPI twoDevices() { return 2; }

MMRESULT WINAPI fullRange(UINT_PTR, JOYCAPSA* capabilities, UINT) {
  *capabilities = {};
  capabilities->wXmax = capabilities->wYmax = 65535;
  return JOYERR_NOERROR;
}

MMRESULT WINAPI reportedPosition(UINT device, JOYINFO* position) {
  *position = reported;
  return device == 0 ? reportResult : JOYERR_UNPLUGGED;
}

TEST(Joystick, PacksPositionAndButtonsOfTheDeviceAsked) {
  system = {twoDevices, fullRange, reportedPosition};
  init();
  reported = {32767, 65535, 0, JOY_BUTTON1 | 0x30};
  EXPECT_EQ(read(1), 1u << 27 | 1u << 22 | 2047u << 11 | 1023u);
  EXPECT_EQ(read(0), 0u);
  EXPECT_EQ(read(2), 0u);
  EXPECT_EQ(read(3), 0u);
  reportResult = JOYERR_PARMS;
  EXPECT_EQ(read(1), 0u);
  shutdown();
  EXPECT_EQ(read(1), 0u);
}

TEST(Joystick, TheSystemsOwnDevicesAreAbsent) {
  init();
  for (std::int32_t index = 0; index <= 17; ++index) EXPECT_EQ(read(index), 0u) << index;
}

}  // namespace
}  // namespace jexlet::joystick
