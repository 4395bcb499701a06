/*
 * Keeps a list of joystick capabilities, filled by init and emptied by shutdown, and polls a
 * device's position afresh on each read. read takes the axis ranges from that list to scale the
 * position, so it gives 0 until init has run. The debug printers write to the host's output: one
 * lists the stored capabilities, the other two query the system directly and do not consult the
 * list. System calls go through the replaceable table of function pointers.
 */
#include <cstdio>
#include <vector>

#include "plugins/JoystickTabletPlugin/joystick.h"
#include "plugins/support/module.h"

namespace jexlet::joystick {
namespace {

// Entry i belongs to device id i, which callers of read know as index i + 1.
std::vector<JOYCAPSA> devices;

}  // namespace

System system{joyGetNumDevs, joyGetDevCapsA, joyGetPos, joyGetPosEx};

void init() {
  // assign discards an earlier list, so init can be run again to pick up changes.
  devices.assign(system.numberOfDevices(), JOYCAPSA{});
  for (UINT id = 0; id < devices.size(); ++id) {
    // A device that does not answer keeps its place as a zeroed entry, so that later ids still
    // match their positions in the list.
    if (system.capabilities(id, &devices[id], sizeof devices[id]) != JOYERR_NOERROR) devices[id] = {};
  }
}

std::uint32_t read(std::int32_t index) {
  // Testing for less than 1 first keeps a negative index from turning into a huge unsigned one in
  // the cast.
  if (index < 1 || static_cast<std::size_t>(index) > devices.size()) return 0;
  JOYINFO position;
  if (system.position(index - 1, &position) != JOYERR_NOERROR) return 0;
  const JOYCAPSA& device = devices[index - 1];
  // With a range of 0 to 65535, a position of 32767 scales to 32767 * 2047 / 65535 = 1023. A
  // zeroed entry has equal ends, so its position is cut to the low 11 bits instead: 5000 gives
  // 904.
  return joystickWord(scaled(position.wXpos, {device.wXmin, device.wXmax}),
                      scaled(position.wYpos, {device.wYmin, device.wYmax}), position.wButtons);
}

void shutdown() { devices.clear(); }

namespace {

// A failed position query names its cause.
void printPositionError(MMRESULT error) {
  switch (error) {
    // Success prints nothing, which lets the callers pass on their result without testing it
    // first.
    case JOYERR_NOERROR: return;
    case MMSYSERR_BADDEVICEID: jxPrintf("\t<bad device id>\n"); break;
    case MMSYSERR_NODRIVER: jxPrintf("\t<no driver present>\n"); break;
    case MMSYSERR_INVALPARAM: jxPrintf("\t<invalid param in joyGetPos()>\n"); break;
    case JOYERR_UNPLUGGED: jxPrintf("\t<joystick unplugged>\n"); break;
    default: jxPrintf("\t<unknown error: %d>\n\n", static_cast<int>(error)); break;
  }
}

// The joystick index of the value printers: 1 or 2.
bool joystickIndex(const Arguments& args, std::int32_t& index) {
  index = args.integer(0);
  // The failure test comes first, so the range is checked only on an index that was really read.
  return !args.failed() && require(index == 1 || index == 2);
}

}  // namespace

void win32JoystickDebugInfo() {
  const Arguments args{0};
  if (args.failed()) return;
  jxPrintf("<--- Joystick debug information --->\n");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const JOYCAPSA& device = devices[i];
    // The number printed is the zero-based device id, one less than the index read takes. The
    // precision stops the output at the end of the name field even if no terminator is found
    // there.
    jxPrintf("Joystick %d:\n\tName: %.*s\n", static_cast<int>(i), static_cast<int>(sizeof device.szPname),
             device.szPname);
    const struct {
      char axis;
      UINT min, max;
    } axes[] = {{'X', device.wXmin, device.wXmax}, {'Y', device.wYmin, device.wYmax},
                {'Z', device.wZmin, device.wZmax}, {'R', device.wRmin, device.wRmax},
                {'U', device.wUmin, device.wUmax}, {'V', device.wVmin, device.wVmax}};
    for (const auto& [axis, min, max] : axes)
      jxPrintf("\tMin %c: %d\n\tMax %c: %d\n", axis, static_cast<int>(min), axis, static_cast<int>(max));
    jxPrintf("\tMaxButtons: %d\n\tNumButtons: %d\n\tMaxAxes: %d\n\tNumAxes: %d\n\tCaps: ",
             static_cast<int>(device.wMaxButtons), static_cast<int>(device.wNumButtons),
             static_cast<int>(device.wMaxAxes), static_cast<int>(device.wNumAxes));
    const struct {
      UINT flag;
      const char* name;
    } capabilities[] = {{JOYCAPS_HASZ, "JOYCAPS_HASZ "},
                        {JOYCAPS_HASR, "JOYCAPS_HASR "},
                        {JOYCAPS_HASU, "JOYCAPS_HASU "},
                        {JOYCAPS_HASV, "JOYCAPS_HASV "},
                        {JOYCAPS_HASPOV, "JOYCAPS_HASPOV "}};
    for (const auto& [flag, name] : capabilities)
      if (device.wCaps & flag) jxPrintf("%s", name);
    jxPrintf("\n");
  }
  args.answerReceiver();
}

void win32JoystickDebugPrintRawValues() {
  const Arguments args{1};
  std::int32_t index;
  if (!joystickIndex(args, index)) return;
  jxPrintf("Raw joystick values (%d):\n", static_cast<int>(index));
  JOYINFO position{};
  // The device is asked even if init recorded nothing for it; a failed query still answers the
  // receiver, after its cause is printed.
  const MMRESULT error = system.position(index - 1, &position);
  if (error == JOYERR_NOERROR)
    jxPrintf("\tX: %d\n\tY: %d\n\tZ: %d\n\tButtons: %x\n", static_cast<int>(position.wXpos),
             static_cast<int>(position.wYpos), static_cast<int>(position.wZpos),
             static_cast<unsigned>(position.wButtons));
  printPositionError(error);
  args.answerReceiver();
}

void win32JoystickDebugPrintAlternativeValues() {
  const Arguments args{1};
  std::int32_t index;
  if (!joystickIndex(args, index)) return;
  jxPrintf("Alternative joystick values (%d):\n", static_cast<int>(index));
  JOYINFOEX position{};
  // joyGetPosEx requires the structure's size and the flags for the wanted fields to be set before
  // the call.
  position.dwSize = sizeof position;
  position.dwFlags = JOY_RETURNALL;
  const MMRESULT error = system.extendedPosition(index - 1, &position);
  if (error == JOYERR_NOERROR)
    jxPrintf("\tX: %d\n\tY: %d\n\tZ: %d\n\tR: %d\n\tU: %d\n\tV: %d\n\tButtons: %x\n\tPOV: %d\n",
             static_cast<int>(position.dwXpos), static_cast<int>(position.dwYpos),
             static_cast<int>(position.dwZpos), static_cast<int>(position.dwRpos),
             static_cast<int>(position.dwUpos), static_cast<int>(position.dwVpos),
             static_cast<unsigned>(position.dwButtons), static_cast<int>(position.dwPOV));
  printPositionError(error);
  args.answerReceiver();
}

}  // namespace jexlet::joystick
