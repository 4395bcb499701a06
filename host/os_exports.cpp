// The host's own named entries, found by modules under the empty module name. The published rows
// come first, in their published order.

#include "host/browser_plugin.h"
#include "host/display.h"
#include "host/events.h"
#include "host/output.h"
#include "host/preferences.h"
#include "host/startup.h"
#include "host/window.h"
#include "plugins/JoystickTabletPlugin/joystick.h"
#include "plugins/SocketPlugin/socket_layer.h"
#include "vm/host.h"
#include "vm/primitives/export_table.h"

namespace jexlet {
namespace {

const char* attributeString(std::int32_t id) { return GetAttributeString(id); }
std::int32_t printSocketState() {
  sockets::printState();
  return 1;
}

// For the host windows of HostWindowPlugin, whose messages go into the main window's queue.
std::int32_t recordCurrentMouseEvent() { return recordMouseEvent(lastMessage, 0); }
std::int32_t recordCurrentKeyboardEvent() { return recordKeyboardEvent(lastMessage); }
std::int32_t recordHostWindowEvent(HWND window, std::int32_t action, const RECT* rectangle) {
  EventRecord& record = jxNextEventPut();
  record = {WindowEventType,
            static_cast<std::int32_t>(lastMessage ? lastMessage->time : GetTickCount()),
            action,
            rectangle ? static_cast<std::int32_t>(rectangle->left) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->top) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->right) : 0,
            rectangle ? static_cast<std::int32_t>(rectangle->bottom) : 0,
            static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window))};
  return 1;
}
std::int32_t recordDrag(HWND window, std::int32_t type, std::int32_t x, std::int32_t y, std::int32_t files) {
  recordDragDropEvent(window, type, x, y, files);
  return 1;
}
std::int32_t showOnWindow(void* bits, std::int32_t width, std::int32_t height, std::int32_t depth,
                          std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom,
                          HWND window) {
  return showFormOnWindow(window, bits, width, height, depth, left, right, top, bottom) ? 1 : 0;
}

}  // namespace

const ExportTable os_exports = {
    "",
    {
        exportFunction("GetAttributeString", attributeString),
        exportPrimitive("win32JoystickDebugInfo", joystick::win32JoystickDebugInfo),
        exportPrimitive("win32JoystickDebugPrintRawValues", joystick::win32JoystickDebugPrintRawValues),
        exportPrimitive("win32JoystickDebugPrintAlternativeValues",
                        joystick::win32JoystickDebugPrintAlternativeValues),
        exportFunction("win32DebugPrintSocketState", printSocketState),
        exportPrimitive("primitivePluginBrowserReady", primitivePluginBrowserReady),
        exportPrimitive("primitivePluginRequestURLStream", primitivePluginRequestURLStream),
        exportPrimitive("primitivePluginRequestURL", primitivePluginRequestURL),
        exportPrimitive("primitivePluginPostURL", primitivePluginPostURL),
        exportPrimitive("primitivePluginRequestFileHandle", primitivePluginRequestFileHandle),
        exportPrimitive("primitivePluginDestroyRequest", primitivePluginDestroyRequest),
        exportPrimitive("primitivePluginRequestState", primitivePluginRequestState),
        {"printf", reinterpret_cast<void*>(&jxPrintf), ExportEntry::Kind::Function},
        exportData("stWindow", &stWindow),
        exportData("firstMessageHook", &firstMessageHook),
        exportData("preMessageHook", &preMessageHook),
        exportData("fUseOpenGL", &fUseOpenGL),
        // Beyond the published rows, those that the built-in modules look up: the report of the
        // last system error, the sandbox's switch, the event pump's flag, and the host windows' and
        // the drop target's way into the event queue and onto the screen.
        exportFunction("printLastError", printLastError),
        exportData("fLowRights", &fLowRights),
        exportData("inIOProcessEvents", &inIOProcessEvents),
        exportData("winButtonState", &winButtonState),
        exportFunction("recordCurrentMouseEvent", recordCurrentMouseEvent),
        exportFunction("recordCurrentKeyboardEvent", recordCurrentKeyboardEvent),
        exportFunction("recordHostWindowEvent", recordHostWindowEvent),
        exportFunction("recordDragDropEvent", recordDrag),
        exportFunction("ioShowDisplayOnWindow", showOnWindow),
    }};

}  // namespace jexlet
