#include <vector>

#include "plugins/JoystickTabletPlugin/joystick.h"

namespace jexlet::joystick {
namespace {

std::vector<JOYCAPSA> devices;

}  // namespace

System system{joyGetNumDevs, joyGetDevCapsA, joyGetPos};

void init() {
  devices.assign(system.numberOfDevices(), JOYCAPSA{});
  for (UINT id = 0; id < devices.size(); ++id) {
    if (system.capabilities(id, &devices[id], sizeof devices[id]) != JOYERR_NOERROR) devices[id] = {};
  }
}

std::uint32_t read(std::int32_t index) {
  if (index < 1 || static_cast<std::size_t>(index) > devices.size()) return 0;
  JOYINFO position;
  if (system.position(index - 1, &position) != JOYERR_NOERROR) return 0;
  const JOYCAPSA& device = devices[index - 1];
  return joystickWord(scaled(position.wXpos, {device.wXmin, device.wXmax}),
                      scaled(position.wYpos, {device.wYmin, device.wYmax}), position.wButtons);
}

void shutdown() { devices.clear(); }

}  // namespace jexlet::joystick
