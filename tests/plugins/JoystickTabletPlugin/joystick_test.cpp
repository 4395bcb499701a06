/*
 * Checks how the joystick plugin packs, scales and prints device data by putting fake functions in
 * the system table in place of the Windows joystick calls. A test fills that table, calls init(),
 * and then compares what read() or a print primitive makes of the fakes' answers. The fakes draw
 * on reported and reportResult, which keep their values from one test to the next, so a test that
 * relies on them sets them first.
 */
#include <gtest/gtest.h>

#include "plugins/JoystickTabletPlugin/joystick.h"
#include "tests/support/primitive_test.h"

namespace jexlet::joystick {
namespace {

TEST(Joystick, ScalesIntoElevenBitsAndHoldsTheEnds) {
  // 600 lies 400 into a range of 800, so it scales to half of 2047, 1023.5, cut to 1023. An empty
  // range leaves nothing to divide by: the distance from its lower end is masked to eleven bits,
  // and 2060 - 10 = 2050 becomes 2.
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

MMRESULT WINAPI reportedExtendedPosition(UINT device, JOYINFOEX* position) {
  if (position->dwSize != sizeof *position || position->dwFlags != JOY_RETURNALL) return MMSYSERR_INVALPARAM;
  // Y, Z, U and V are not written, so the zeros expected for them in the printed text depend on
  // the caller clearing the structure first.
  position->dwXpos = reported.wXpos;
  position->dwRpos = 77;
  position->dwButtons = reported.wButtons;
  position->dwPOV = 9000;
  return device == 0 ? reportResult : 42;
}

TEST(Joystick, PacksPositionAndButtonsOfTheDeviceAsked) {
  system = {twoDevices, fullRange, reportedPosition, reportedExtendedPosition};
  init();
  reported = {32767, 65535, 0, JOY_BUTTON1 | 0x30};
  // Indices count from 1, so read(1) asks device 0. X scales to 1023 in the low eleven bits and Y
  // to 2047 in the eleven above; button 1 lands at bit 22, and the extra 0x10 does not reach bit
  // 26. Index 2 is the unplugged device, and 0 and 3 lie outside the two devices.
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
  system = {joyGetNumDevs, joyGetDevCapsA, joyGetPos, joyGetPosEx};
  init();
  for (std::int32_t index = 0; index <= 17; ++index) EXPECT_EQ(read(index), 0u) << index;
}

class JoystickPrinters : public PrimitiveTest {};

TEST_F(JoystickPrinters, PrintTheDevicesAndTheirValuesOrWhyThereAreNone) {
  system = {twoDevices, fullRange, reportedPosition, reportedExtendedPosition};
  init();
  reported = {300, 400, 5, 0x9};
  // The packing test leaves JOYERR_PARMS here, which would make device 0 fail too.
  reportResult = JOYERR_NOERROR;
  const Oop receiver = nilObject();
  const struct {
    PrimitiveFunction primitive;
    std::int32_t index;
    const char* printed;
  } cases[] = {
      {win32JoystickDebugPrintRawValues, 1,
       "Raw joystick values (1):\n\tX: 300\n\tY: 400\n\tZ: 5\n\tButtons: 9\n"},
      {win32JoystickDebugPrintRawValues, 2, "Raw joystick values (2):\n\t<joystick unplugged>\n"},
      {win32JoystickDebugPrintAlternativeValues, 1,
       "Alternative joystick values (1):\n\tX: 300\n\tY: 0\n\tZ: 0\n\tR: 77\n\tU: 0\n\tV: 0\n"
       "\tButtons: 9\n\tPOV: 9000\n"},
      {win32JoystickDebugPrintAlternativeValues, 2,
       "Alternative joystick values (2):\n\t<unknown error: 42>\n\n"},
  };
  for (const auto& [primitive, index, printed] : cases) {
    testing::internal::CaptureStdout();
    const Outcome outcome = callPrimitive(primitive, receiver, {integerObjectOf(index)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(outcome.result, receiver);
  }
  // An index outside 1..2 fails the primitive, whereas the unplugged device 2 above succeeds and
  // prints its error.
  for (const std::int32_t index : {0, 3}) {
    EXPECT_TRUE(callPrimitive(win32JoystickDebugPrintRawValues, receiver, {integerObjectOf(index)}).failed());
    EXPECT_TRUE(
        callPrimitive(win32JoystickDebugPrintAlternativeValues, receiver, {integerObjectOf(index)}).failed());
  }

  testing::internal::CaptureStdout();
  EXPECT_FALSE(callPrimitive(win32JoystickDebugInfo, receiver).failed());
  const std::string info = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the very start, so this tests for a prefix. This
  // listing numbers joysticks from 0.
  EXPECT_EQ(
      info.rfind("<--- Joystick debug information --->\nJoystick 0:\n\tName: \n\tMin X: 0\n\tMax X: 65535\n",
                 0),
      0u)
      << info;
  EXPECT_NE(info.find("Joystick 1:\n"), std::string::npos);
  EXPECT_TRUE(callPrimitive(win32JoystickDebugInfo, receiver, {receiver}).failed());
  shutdown();
}

}  // namespace
}  // namespace jexlet::joystick
