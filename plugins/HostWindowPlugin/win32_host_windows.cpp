// HostWindowPlugin: further top-level windows beside the main window. A window is named by its
// handle as a SmallInteger, or by 1 for the main window; the system's handles are the only record.
// Their events join the main window's queue with the handle in the window-index word.

#include <windows.h>

#include <algorithm>
#include <string>

#include "plugins/support/module.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

constexpr std::int32_t mainWindowIndex = 1;
constexpr std::int32_t moved = 1, closeRequested = 2, iconised = 3, activated = 4, painted = 5;
constexpr std::size_t maxTitleBytes = 1023;

// What the host offers host windows, looked up by name in the VM's own table.
struct Host {
  HWND* mainWindow;
  UINT* buttonState;
  std::int32_t (*recordMouse)();
  std::int32_t (*recordKeyboard)();
  std::int32_t (*recordWindow)(HWND, std::int32_t, const RECT*);
  std::int32_t (*show)(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t, std::int32_t, HWND);
};

const Host* host() {
  static Host entries{};
  static bool found = false;
  if (!found) {
    entries = {static_cast<HWND*>(ioLoadFunctionFrom("stWindow", "")),
               static_cast<UINT*>(ioLoadFunctionFrom("winButtonState", "")),
               moduleFunction<std::int32_t()>("recordCurrentMouseEvent", ""),
               moduleFunction<std::int32_t()>("recordCurrentKeyboardEvent", ""),
               moduleFunction<std::int32_t(HWND, std::int32_t, const RECT*)>("recordHostWindowEvent", ""),
               moduleFunction<std::int32_t(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                           std::int32_t, std::int32_t, std::int32_t, HWND)>(
                   "ioShowDisplayOnWindow", "")};
    found = entries.mainWindow && entries.buttonState && entries.recordMouse && entries.recordKeyboard &&
            entries.recordWindow && entries.show;
  }
  return found ? &entries : nullptr;
}

// A window of this process, by its index; null for anything else.
HWND windowOf(std::int32_t index) {
  const Host* entries = host();
  if (!entries) return nullptr;
  HWND window = index == mainWindowIndex ? *entries->mainWindow
                                         : reinterpret_cast<HWND>(static_cast<std::intptr_t>(index));
  DWORD process = 0;
  if (!window || !IsWindow(window) || !GetWindowThreadProcessId(window, &process) ||
      process != GetCurrentProcessId())
    return nullptr;
  return window;
}

void recordWithRectangle(HWND window, std::int32_t action) {
  RECT outer;
  host()->recordWindow(window, action, GetWindowRect(window, &outer) ? &outer : nullptr);
}

UINT buttonBit(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return MK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return MK_RBUTTON;
    default: return MK_MBUTTON;
  }
}

LRESULT CALLBACK HostWndProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK HostWndProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const Host* entries = host()) {
    switch (message) {
      case WM_MOVE:
      case WM_SIZE: recordWithRectangle(window, moved); break;
      case WM_PAINT: recordWithRectangle(window, painted); break;
      case WM_ACTIVATE: entries->recordWindow(window, wParam ? activated : iconised, nullptr); break;
      case WM_CLOSE: entries->recordWindow(window, closeRequested, nullptr); break;
      case WM_GETMINMAXINFO:
        entries->recordWindow(window, IsIconic(window) ? iconised : activated, nullptr);
        break;
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
      case WM_SYSKEYDOWN:
      case WM_SYSKEYUP:
      case WM_SYSCHAR: entries->recordKeyboard(); break;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        if (GetFocus() != window) SetFocus(window);
        SetCapture(window);
        *entries->buttonState |= buttonBit(message);
        entries->recordMouse();
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
      case WM_MBUTTONUP:
        if (GetFocus() != window) SetFocus(window);
        ReleaseCapture();
        entries->recordMouse();
        *entries->buttonState &= ~buttonBit(message);
        break;
      case WM_MOUSEMOVE: entries->recordMouse(); break;
      default: break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND createWindow(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
  WNDCLASSA windowClass{};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = HostWndProcA;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = LoadIconA(windowClass.hInstance, MAKEINTRESOURCEA(2));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = "JexletHostWindowClass";
  RegisterClassA(&windowClass);  // refused, harmlessly, after the first time
  HWND window = CreateWindowExA(WS_EX_APPWINDOW, "JexletHostWindowClass", "Jexlet!",
                                WS_VISIBLE | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, x, y, width, height,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window)
    SetWindowLongW(window, GWL_WNDPROC, static_cast<LONG>(reinterpret_cast<LONG_PTR>(HostWndProcW)));
  return window;
}

// Geometry comes back as two unsigned 16-bit halves.
Oop pointOf(LONG x, LONG y) { return newPoint(x & 0xFFFF, y & 0xFFFF); }

void primitiveCreateHostWindow() {
  Arguments args{5};
  const std::int32_t width = args.integer(0), height = args.integer(1), x = args.integer(2),
                     y = args.integer(3);
  args.bytes(4);
  if (args.failed()) return;
  HWND window = createWindow(width, height, x, y);
  const auto handle = reinterpret_cast<std::intptr_t>(window);
  if (window && !isIntegerValue(handle)) {
    DestroyWindow(window);
    window = nullptr;
  }
  if (!require(window != nullptr)) return;
  args.answerInteger(handle);
}

void primitiveCloseHostWindow() {
  Arguments args{1};
  HWND window = windowOf(args.integer(0));
  if (!require(window != nullptr) || args.failed()) return;
  DestroyWindow(window);
  args.answerReceiver();
}

template <bool position>
void primitiveHostWindowGeometry() {
  Arguments args{1};
  HWND window = windowOf(args.integer(0));
  RECT outer;
  if (!require(window != nullptr && GetWindowRect(window, &outer)) || args.failed()) return;
  if (position)
    args.answer(pointOf(outer.left, outer.top));
  else
    args.answer(pointOf(outer.right - outer.left, outer.bottom - outer.top));
}

template <bool position>
void primitiveHostWindowGeometrySet() {
  Arguments args{3};
  HWND window = windowOf(args.integer(0));
  const std::int32_t first = args.integer(1), second = args.integer(2);
  RECT outer;
  if (!require(window != nullptr && GetWindowRect(window, &outer)) || args.failed()) return;
  const bool done =
      position ? MoveWindow(window, first, second, outer.right - outer.left, outer.bottom - outer.top, TRUE)
               : MoveWindow(window, outer.left, outer.top, first, second, TRUE);
  if (!require(done && GetWindowRect(window, &outer))) return;
  if (position)
    args.answer(pointOf(outer.left, outer.top));
  else
    args.answer(pointOf(outer.right - outer.left, outer.bottom - outer.top));
}

void primitiveHostWindowTitle() {
  Arguments args{2};
  const std::int32_t index = args.integer(0);
  const std::span title = args.bytes(1);
  if (args.failed()) return;
  if (HWND window = windowOf(index)) {
    const auto end = std::find(title.begin(), title.begin() + std::min(title.size(), maxTitleBytes), 0);
    const std::wstring wide = toUtf16(std::string(title.begin(), end));
    if (!require(SetWindowTextW(window, wide.c_str()) != 0)) return;
  }
  args.answerReceiver();
}

void primitiveShowHostWindowRect() {
  Arguments args{9};
  HWND window = windowOf(args.integer(0));
  const std::span bits = args.words(1);
  const std::int32_t width = args.integer(2), height = args.integer(3), depth = args.integer(4);
  const std::int32_t left = std::max(0, args.integer(5)), right = args.integer(6);
  const std::int32_t top = std::max(0, args.integer(7)), bottom = args.integer(8);
  const std::int64_t absoluteDepth = depth < 0 ? -std::int64_t{depth} : depth;
  const std::int64_t needed = (absoluteDepth * width + 31) / 32 * height;
  require(window != nullptr && width >= 0 && height >= 0 && needed <= static_cast<std::int64_t>(bits.size()));
  if (args.failed()) return;
  if (!require(host()->show(bits.data(), width, height, depth, left, right, top, bottom, window) != 0))
    return;
  args.answerReceiver();
}

}  // namespace

extern const ExportTable HostWindowPlugin_exports = builtinModule<"HostWindowPlugin">({
    exportPrimitive("primitiveCreateHostWindow", primitiveCreateHostWindow),
    exportPrimitive("primitiveCloseHostWindow", primitiveCloseHostWindow),
    exportPrimitive("primitiveHostWindowSize", primitiveHostWindowGeometry<false>),
    exportPrimitive("primitiveHostWindowSizeSet", primitiveHostWindowGeometrySet<false>),
    exportPrimitive("primitiveHostWindowPosition", primitiveHostWindowGeometry<true>),
    exportPrimitive("primitiveHostWindowPositionSet", primitiveHostWindowGeometrySet<true>),
    exportPrimitive("primitiveHostWindowTitle", primitiveHostWindowTitle),
    exportPrimitive("primitiveShowHostWindowRect", primitiveShowHostWindowRect),
});

}  // namespace jexlet
