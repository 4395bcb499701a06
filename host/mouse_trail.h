// The mouse trail: DirectInput's buffered raw movements between two ordinary mouse events become
// intermediate mouse events, so that a fast stroke keeps its shape. Built complete, and not wired
// into the window procedure: call SetupDirectInput once the main window exists, GetBufferedMouseTrail
// before queueing each mouse move, and FreeDirectInput at exit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "vm/host.h"

namespace jexlet {

inline constexpr std::size_t maxTrailPoints = 100;

// One buffered reading: the axis (0 x, 1 y, anything else ignored), the movement, the time stamp
// in milliseconds and the sequence number that groups the readings of one movement.
struct MouseReading {
  std::int32_t axis;
  std::int32_t delta;
  std::uint32_t stamp;
  std::uint32_t sequence;
};
struct TrailPoint {
  std::int32_t x, y;
  std::uint32_t stamp;
  bool operator==(const TrailPoint&) const = default;
};

// The trail from (lastX, lastY) to the event's position made of the readings stamped after
// startTime and before endTime, rescaled so that it ends on the event.
std::vector<TrailPoint> mouseTrail(const std::vector<MouseReading>& readings, std::uint32_t startTime,
                                   std::uint32_t endTime, std::int32_t lastX, std::int32_t lastY,
                                   std::int32_t eventX, std::int32_t eventY);

// Takes from the device's buffer the readings stamped before endTime, one at a time, and leaves the
// first later one and all after it there: they belong to the next event's trail. A Device offers
// `bool peek(MouseReading&)`, false when the buffer is empty or cannot be read, and `void drop()`,
// which removes the reading that peek showed.
template <class Device>
std::vector<MouseReading> takeReadingsBefore(Device& device, std::uint32_t endTime) {
  std::vector<MouseReading> readings;
  MouseReading reading;
  while (device.peek(reading) && reading.stamp < endTime) {
    device.drop();
    readings.push_back(reading);
  }
  return readings;
}

HRESULT SetupDirectInput();
HRESULT FreeDirectInput();
HRESULT DumpBufferedMouseTrail();
std::int32_t GetBufferedMouseTrail(std::uint32_t startTime, std::uint32_t endTime, const EventRecord& event);

}  // namespace jexlet
