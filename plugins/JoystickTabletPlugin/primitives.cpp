// JoystickTabletPlugin: the state of a joystick as one word. There are no tablets here.

#include "plugins/JoystickTabletPlugin/joystick.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

void primitiveReadJoystick() {
  Arguments args{1};
  const std::int32_t index = args.integer(0);
  if (args.failed()) return;
  // An index outside the known devices is no failure: read gives 0 and the primitive answers it.
  args.answerUnsigned(joystick::read(index));
}

// Shared by both tablet exports, so each fails whatever its arguments.
void primitiveTablet() { primitiveFail(); }

// Fills the device list that primitiveReadJoystick depends on; while the list is empty, each read
// answers 0.
std::int32_t initialiseModule() {
  joystick::init();
  return 1;
}

std::int32_t shutdownModule() {
  joystick::shutdown();
  return 1;
}

}  // namespace

extern const ExportTable JoystickTabletPlugin_exports = builtinModule<"JoystickTabletPlugin">({
    exportPrimitive("primitiveReadJoystick", primitiveReadJoystick),
    exportPrimitive("primitiveReadTablet", primitiveTablet),
    exportPrimitive("primitiveGetTabletParameters", primitiveTablet),
    exportFunction("initialiseModule", initialiseModule),
    exportFunction("shutdownModule", shutdownModule),
});

}  // namespace jexlet
