#include "host/mouse_trail.h"

#define DIRECTINPUT_VERSION 0x0700
#include <dinput.h>

#include "host/events.h"
#include "host/window.h"

namespace jexlet {
namespace {

IDirectInputA* lpDI = nullptr;
IDirectInputDeviceA* lpDev = nullptr;
std::int32_t lastX = 0, lastY = 0;

HRESULT InitDirectInput(HINSTANCE instance, HWND window) {
  HRESULT result = DirectInputCreateA(instance, 0x0700, &lpDI, nullptr);
  if (FAILED(result)) return result;
  if (FAILED(result = lpDI->CreateDevice(GUID_SysMouse, &lpDev, nullptr))) return result;
  if (FAILED(result = lpDev->SetDataFormat(&c_dfDIMouse))) return result;
  if (FAILED(result = lpDev->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
    return result;
  DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, maxTrailPoints};
  if (FAILED(result = lpDev->SetProperty(DIPROP_BUFFERSIZE, &size.diph))) return result;
  return lpDev->Acquire();
}

// The next buffered reading, removed from the buffer or only looked at; false at the end of the
// buffer or on an error. Input that was lost is acquired again first.
bool nextReading(DIDEVICEOBJECTDATA& data, DWORD flags) {
  for (;;) {
    DWORD count = 1;
    const HRESULT result = lpDev->GetDeviceData(sizeof data, &data, &count, flags);
    if (result == DIERR_INPUTLOST) {
      const HRESULT acquired = lpDev->Acquire();
      if (FAILED(acquired) || acquired == S_FALSE) return false;
      continue;
    }
    return SUCCEEDED(result) && count == 1;
  }
}

// The system mouse's buffer, as takeReadingsBefore reads it.
struct SystemMouse {
  bool peek(MouseReading& reading) {
    DIDEVICEOBJECTDATA data;
    if (!nextReading(data, DIGDD_PEEK)) return false;
    const std::int32_t axis = data.dwOfs == DIMOFS_X ? 0 : data.dwOfs == DIMOFS_Y ? 1 : 2;
    reading = {axis, static_cast<std::int32_t>(data.dwData), data.dwTimeStamp, data.dwSequence};
    return true;
  }
  void drop() {
    DIDEVICEOBJECTDATA data;
    nextReading(data, 0);
  }
};

std::int32_t scaled(std::int32_t value, std::int32_t anchor, std::int32_t target, std::int32_t reached) {
  // An axis without net movement has nothing to scale by.
  if (reached == anchor || target == reached) return value;
  return anchor + MulDiv(value - anchor, target - anchor, reached - anchor);
}

}  // namespace

std::vector<TrailPoint> mouseTrail(const std::vector<MouseReading>& readings, std::uint32_t startTime,
                                   std::uint32_t endTime, std::int32_t fromX, std::int32_t fromY,
                                   std::int32_t eventX, std::int32_t eventY) {
  std::vector<TrailPoint> trail;
  std::int32_t nextX = fromX, nextY = fromY;
  bool counted = false;
  std::uint32_t sequence = 0, stamp = 0;
  for (const MouseReading& reading : readings) {
    if (reading.stamp <= startTime) continue;
    if (reading.stamp >= endTime) break;
    if (reading.axis != 0 && reading.axis != 1) continue;
    if (counted && reading.sequence != sequence && trail.size() < maxTrailPoints)
      trail.push_back({nextX, nextY, stamp});
    (reading.axis == 0 ? nextX : nextY) += reading.delta;
    sequence = reading.sequence;
    stamp = reading.stamp;
    counted = true;
  }
  if (counted && trail.size() < maxTrailPoints) trail.push_back({nextX, nextY, stamp});
  if (trail.empty() || (nextX == eventX && nextY == eventY)) return trail;
  for (TrailPoint& point : trail) {
    point.x = scaled(point.x, fromX, eventX, nextX);
    point.y = scaled(point.y, fromY, eventY, nextY);
  }
  return trail;
}

HRESULT SetupDirectInput() {
  FreeDirectInput();
  const HRESULT result = InitDirectInput(hInstance, stWindow);
  if (FAILED(result)) FreeDirectInput();
  return result;
}

HRESULT FreeDirectInput() {
  if (lpDev) {
    lpDev->Unacquire();
    lpDev->Release();
    lpDev = nullptr;
  }
  if (lpDI) lpDI->Release();
  lpDI = nullptr;
  return 0;
}

HRESULT DumpBufferedMouseTrail() {
  if (!lpDev) return 0;
  DIDEVICEOBJECTDATA data;
  while (nextReading(data, 0)) {
  }
  return 0;
}

std::int32_t GetBufferedMouseTrail(std::uint32_t startTime, std::uint32_t endTime, const EventRecord& event) {
  if (!lpDev) return 0;
  SystemMouse mouse;
  const std::vector<MouseReading> readings = takeReadingsBefore(mouse, endTime);
  for (const TrailPoint& point : mouseTrail(readings, startTime, endTime, lastX, lastY, event[2], event[3])) {
    EventRecord copy = event;
    copy[1] = static_cast<std::int32_t>(point.stamp);
    copy[2] = point.x;
    copy[3] = point.y;
    jxNextEventPut() = copy;
  }
  lastX = event[2];
  lastY = event[3];
  return event[2];
}

}  // namespace jexlet
