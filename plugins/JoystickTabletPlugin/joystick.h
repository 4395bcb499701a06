// Game joysticks, read through the system's multimedia joystick calls, as one word for the image:
// X in bits 0-10 and Y in bits 11-21, each scaled to 0..2047 from the device's recorded range, the
// first four buttons in bits 22-25 and bit 27 when the joystick answered. An absent joystick is 0.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdint>

namespace jexlet::joystick {

struct Range {
  std::uint32_t min, max;
};

// A position outside the recorded range is held at its end.
constexpr std::uint32_t scaled(std::uint32_t position, Range range) {
  if (range.max == range.min) return (position - range.min) & 2047;
  const std::int64_t offset = std::int64_t{position} - range.min;
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(offset * 2047 / (std::int64_t{range.max} - range.min), 0, 2047));
}

constexpr std::uint32_t joystickWord(std::uint32_t x, std::uint32_t y, std::uint32_t buttons) {
  return (buttons & 15) << 22 | 1u << 27 | x | y << 11;
}

// The system's calls, which a test may replace.
struct System {
  UINT(WINAPI* numberOfDevices)();
  MMRESULT(WINAPI* capabilities)(UINT_PTR device, JOYCAPSA* capabilities, UINT size);
  MMRESULT(WINAPI* position)(UINT device, JOYINFO* position);
  MMRESULT(WINAPI* extendedPosition)(UINT device, JOYINFOEX* position);
};
extern System system;

// Reads the devices and their ranges once; joysticks plugged in later are seen after the next init.
void init();
// From 1.
std::uint32_t read(std::int32_t index);
void shutdown();

// The diagnostic primitives, which the host exports among its own entries.
void win32JoystickDebugInfo();
void win32JoystickDebugPrintRawValues();
void win32JoystickDebugPrintAlternativeValues();

}  // namespace jexlet::joystick
