#include "host/window.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>

#include "host/browser_plugin.h"
#include "host/command_line.h"
#include "host/core_services.h"
#include "host/display.h"
#include "host/events.h"
#include "host/image_file.h"
#include "host/output.h"
#include "host/preferences.h"
#include "plugins/DropPlugin/win32_drop_target.h"
#include "plugins/support/win32_text.h"
#include "vm/primitives/external_semaphores.h"

namespace jexlet {
namespace {

constexpr UINT trayMessage = 1066;
constexpr int consoleHeight = 100;
UINT wheelMessage = 0;
DWORD lastClickTime = 0;
std::int32_t nrClicks = 0;
std::uint32_t lastScreenSize = 0;

LRESULT CALLBACK MainWndProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

bool consoleHasFocus() { return consoleWindow && GetFocus() == consoleWindow; }

RECT workAreaNear(HWND window) {
  MONITORINFO info{sizeof info, {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

void handleWheel(WPARAM wParam) {
  const auto delta = static_cast<short>(HIWORD(wParam));
  if (inputSemaphoreIndex) {
    if (!lastMessage) return;
    EventRecord& record = jxNextEventPut();
    record = {KeyboardEventType,
              static_cast<std::int32_t>(lastMessage->time),
              delta > 0 ? 30 : 31,
              KeyCharacter,
              ControlBit,
              0,
              0,
              0};
  } else {
    buttonState = 64;
    recordVirtualKey(delta >= 0 ? VK_UP : VK_DOWN);
  }
}

void buttonDown(HWND window, UINT bit) {
  winButtonState |= bit;
  SetFocus(window);
  SetCapture(window);
  const DWORD now = lastMessage ? lastMessage->time : GetMessageTime();
  nrClicks = now - lastClickTime > GetDoubleClickTime() ? 1 : nrClicks + 1;
  lastClickTime = now;
  if (inputSemaphoreIndex) {
    recordMouseEvent(lastMessage, nrClicks);
  } else {
    recordMouseDown();
    recordModifierButtons();
    SetCapture(window);
  }
}

void buttonUp(HWND window, UINT bit) {
  if (!(winButtonState & bit)) return;
  winButtonState &= ~bit;
  SetFocus(window);
  ReleaseCapture();
  if (inputSemaphoreIndex) {
    recordMouseEvent(lastMessage, nrClicks);
  } else {
    recordMouseDown();
    recordModifierButtons();
  }
}

void storePosition(LPARAM lParam) {
  mousePosition.x = LOWORD(lParam);
  mousePosition.y = HIWORD(lParam);
}

enum class CloseAnswer { Quit, Stay, AskTheImage };

// A headless run has nobody to ask, so its close box does what the user would have chosen there: an
// image that takes events is told and decides, as it is when the question is switched off; any other
// quits, since nothing else could end it.
CloseAnswer answerToClose() {
  if (fHeadlessImage) return inputSemaphoreIndex ? CloseAnswer::AskTheImage : CloseAnswer::Quit;
  if (!prefsEnableAltF4Quit() && !(GetKeyState(VK_SHIFT) & 0x8000)) return CloseAnswer::AskTheImage;
  const std::string text = iniText(L"QuitDialogMessage", "Quit Vesk32KezVM without saving?");
  const std::string caption = iniText(L"QuitDialogLabel", "Vesk32KezVM");
  const bool yes = jxMessageBox(MB_YESNO | MB_ICONQUESTION, caption.c_str(), text, IDNO) == IDYES;
  return yes ? CloseAnswer::Quit : CloseAnswer::Stay;
}

LRESULT closeRequested(HWND window) {
  switch (answerToClose()) {
    case CloseAnswer::Quit: DestroyWindow(window); ioExitWithErrorCode(0);
    case CloseAnswer::Stay: return 0;
    case CloseAnswer::AskTheImage: break;
  }
  recordWindowEvent(WindowClose, nullptr);
  return 1;
}

// A key message: queued as records for an image with an input semaphore, else kept in the polling
// state. False sends it on to the default procedure (which makes characters and Alt+F4's close).
bool keyTaken(UINT message, WPARAM wParam) {
  if (consoleHasFocus()) return false;
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (inputSemaphoreIndex) {
        recordKeyboardEvent(lastMessage);
        if (wParam == VK_F2 && prefsEnableF2Menu()) TrackPrefsMenu();
        return wParam != VK_F4;
      }
      recordModifierButtons();
      return recordVirtualKey(static_cast<UINT>(wParam));
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (inputSemaphoreIndex)
        recordKeyboardEvent(lastMessage);
      else
        recordModifierButtons();
      return true;
    default:  // a character
      if (inputSemaphoreIndex) {
        recordKeyboardEvent(lastMessage);
      } else {
        recordModifierButtons();
        recordKeystroke(static_cast<std::uint32_t>(wParam));
      }
      return true;
  }
}

UINT buttonOf(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return MK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return MK_RBUTTON;
    default: return MK_MBUTTON;
  }
}

void mouseMoved(LPARAM lParam) {
  const DWORD now = lastMessage ? lastMessage->time : GetMessageTime();
  if (now - lastClickTime > GetDoubleClickTime()) nrClicks = 0;
  if (inputSemaphoreIndex)
    recordMouseEvent(lastMessage, nrClicks);
  else
    storePosition(lParam);
}

// Redraws the whole Display through the window's update region.
void paint(HWND window) {
  GetUpdateRgn(window, updateRgn, FALSE);
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  updateRect = paint.rcPaint;
  EndPaint(window, &paint);
  if (IsRectEmpty(&updateRect)) return;
  updateRightNow = true;
  fullDisplayUpdate();
  updateRightNow = false;
}

// Keeps stWindowRect on the client area in screen coordinates, and the console pane at its bottom.
void clientAreaChanged(HWND window, bool resized) {
  GetClientRect(window, &stWindowRect);
  if (resized && consoleWindow)
    MoveWindow(consoleWindow, 0, std::max<LONG>(0, stWindowRect.bottom - consoleHeight), stWindowRect.right,
               std::min<LONG>(consoleHeight, stWindowRect.bottom), TRUE);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&stWindowRect), 2);
}

// Menu commands, the headless minimise and the close; nothing when the default procedure should act.
std::optional<LRESULT> command(HWND window, WPARAM wParam) {
  const UINT command = static_cast<UINT>(wParam) & 0xFFF0;
  if (command >= firstPrefsCommand && command <= lastPrefsCommand) {
    HandlePrefsMenu(command);
    return 1;
  }
  if (command == SC_MINIMIZE && fHeadlessImage) {
    ShowWindow(window, SW_HIDE);
    return 1;
  }
  if (command == SC_CLOSE) return closeRequested(window);
  return std::nullopt;
}

void trayIconClicked(HWND window, WPARAM wParam, LPARAM lParam) {
  if (reinterpret_cast<HINSTANCE>(wParam) != hInstance || lParam != WM_LBUTTONDBLCLK) return;
  if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
  BringWindowToTop(window);
}

LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == wheelMessage || message == WM_MOUSEWHEEL) {
    handleWheel(wParam);
    return 1;
  }
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      if (keyTaken(message, wParam)) return 1;
      break;
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR: return 1;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      storePosition(lParam);
      buttonDown(window, buttonOf(message));
      return 1;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      storePosition(lParam);
      buttonUp(window, buttonOf(message));
      return 1;
    case WM_MOUSEMOVE: mouseMoved(lParam); return 1;
    case WM_PAINT: paint(window); return 1;
    case WM_SIZE:
    case WM_MOVE:
      if (window != stWindow) break;
      clientAreaChanged(window, message == WM_SIZE);
      return 1;
    case WM_ACTIVATE:
      SetThreadPriority(GetCurrentThread(), LOWORD(wParam) != WA_INACTIVE && fPriorityBoost
                                                ? THREAD_PRIORITY_ABOVE_NORMAL
                                                : THREAD_PRIORITY_NORMAL);
      return 1;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: fHasFocus = message == WM_SETFOCUS; break;
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
      if (LOWORD(lParam) == HTCLIENT && currentCursor) {
        SetCursor(currentCursor);
        return 1;
      }
      break;
    case WM_CLOSE: return closeRequested(window);
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      if (const auto answer = command(window, wParam)) return *answer;
      break;
    case trayMessage: trayIconClicked(window, wParam, lParam); return 0;
    default:
      if (firstMessageHook && firstMessageHook(window, message, wParam, lParam)) return 1;
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LRESULT jxLaunchDrop() {
  using Splitter = LPWSTR* WINAPI(LPCWSTR, int*);
  static Splitter* split = [] {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<Splitter*>(
                       reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")))
                 : nullptr;
  }();
  if (!split || !IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(stWindow)) return 0;
  std::wstring line;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) line = text;
    GlobalUnlock(data);
  }
  CloseClipboard();
  int count = 0;
  wchar_t** words = line.empty() ? nullptr : split(line.c_str(), &count);
  if (!words) return 0;
  if (count > 1) {
    const std::string document = toUtf8(words[count - 1]);
    if (fitsImageName(document)) drop::dropLaunchFile(document);
  }
  LocalFree(words);
  return 0;
}

LRESULT CALLBACK MainWndProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (preMessageHook && preMessageHook(window, message, wParam, lParam)) return 1;
  if (message == launchDropMessage && launchDropMessage) return jxLaunchDrop();
  return dispatch(window, message, wParam, lParam);
}

std::uint32_t SetupWindows() {
  updateRgn = CreateRectRgn(0, 0, 1, 1);
  const std::wstring className = toUtf16(windowClassName);
  WNDCLASSW windowClass{};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(MainWndProcA));
  windowClass.hInstance = hInstance;
  windowClass.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(2));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = className.c_str();
  RegisterClassW(&windowClass);
  if (browserWindow) {
    fBrowserMode = true;
    stWindow = CreateWindowExW(0, className.c_str(), L"Vesk32KezVM!", WS_CHILD | WS_CLIPCHILDREN, 0, 0,
                               GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), browserWindow,
                               nullptr, hInstance, nullptr);
  } else {
    stWindow = CreateWindowExW(WS_EX_APPWINDOW, className.c_str(), L"Vesk32KezVM!",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, hInstance, nullptr);
  }
  if (!stWindow) return getSavedWindowSize();
  SetWindowLongPtrW(stWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MainWndProcW));
  wheelMessage = RegisterWindowMessageW(L"MSWHEEL_ROLLMSG");
  consoleWindow =
      CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_BORDER | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE, 0, 0, 0,
                      0, stWindow, nullptr, hInstance, nullptr);
  if (consoleWindow) SendMessageW(consoleWindow, EM_SETLIMITTEXT, 0, 0);
  CreatePrefsMenu();
  SetWindowTitle();
  // A headless run keeps its window hidden, and must not take the keyboard from the user's.
  if (!fHeadlessImage) SetForegroundWindow(stWindow);
  drop::SetupDragAndDrop(stWindow);
  return ioScreenSize();
}

void SetWindowTitle() {
  if (!stWindow) return;
  const std::string title =
      windowTitle.empty() ? formatText("%s! (%s)", "Vesk32KezVM", imageName.c_str()) : windowTitle;
  std::wstring wide = toUtf16(title);
  if (wide.size() > 280) wide.resize(280);
  SetWindowTextW(stWindow, wide.c_str());
}

POINT centredIn(const RECT& area, SIZE size) {
  return {(area.right - area.left - size.cx) / 2, (area.bottom - area.top - size.cy) / 2};
}

// The window is placed hidden and not activated: it takes the foreground when it is first shown, and
// a headless run never takes it from the user's window.
void SetWindowSize() {
  if (fBrowserMode || !stWindow) return;
  const std::uint32_t saved = getSavedWindowSize();
  LONG width = saved ? std::max<LONG>(64, saved >> 16) : 640;
  LONG height = saved ? std::max<LONG>(64, saved & 0xFFFF) : 480;
  const RECT area = workAreaNear(stWindow);
  const LONG areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  width = std::min(width, areaWidth);
  height = std::min(height, areaHeight);
  POINT at = centredIn(area, {width, height});
  SetWindowPos(stWindow, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  RECT outer, client;
  GetWindowRect(stWindow, &outer);
  GetClientRect(stWindow, &client);
  width = std::min(width + (outer.right - outer.left) - client.right, areaWidth);
  height = std::min(height + (outer.bottom - outer.top) - client.bottom, areaHeight);
  at = centredIn(area, {width, height});
  SetWindowPos(stWindow, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void SetSystemTrayIcon(bool on) {
  using NotifyIcon = BOOL WINAPI(DWORD, NOTIFYICONDATAW*);
  static NotifyIcon* notify = [] {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    return shell ? reinterpret_cast<NotifyIcon*>(
                       reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconW")))
                 : nullptr;
  }();
  if (!notify || !stWindow) return;
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = stWindow;
  icon.uID = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(hInstance));
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = trayMessage;
  icon.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(1));
  lstrcpynW(icon.szTip, L"Vesk32KezVM!", 64);
  notify(on ? NIM_ADD : NIM_DELETE, &icon);
}

void ioProcessEvents() {
  if (inIOProcessEvents != 0) return;
  inIOProcessEvents = 1;
  MSG message;
  lastMessage = &message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
    if (!GetMessageA(&message, nullptr, 0, 0)) break;
    if (!message.hwnd) pluginHandleEvent(message);
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  lastMessage = nullptr;
  if (fBrowserMode && !IsWindow(browserWindow)) ioExitWithErrorCode(0);
  if (inIOProcessEvents > 0) --inIOProcessEvents;
  flushConsolePane();
}

void ioRelinquishProcessorForMicroseconds(std::int32_t microseconds) {
  // The wait also ends when the image's next timer is due, so an idle image may ask for long waits
  // and still wake in time; input and signals from other threads end it at once.
  DWORD milliseconds = microseconds > 0 ? static_cast<DWORD>(microseconds / 1000) : 0;
  if (const std::uint64_t wakeup = nextWakeupUsecs.load(); wakeup != 0 && milliseconds > 0) {
    const std::uint64_t now = ioUTCMicrosecondsNow();
    milliseconds =
        now >= wakeup
            ? 0
            : static_cast<DWORD>(std::min<std::uint64_t>(milliseconds, (wakeup - now + 999) / 1000));
  }
  // Only a wait that the event ended needs to reset it; a time-out leaves it clear.
  const DWORD woken = milliseconds > 0 ? MsgWaitForMultipleObjects(vmWakeUpEvent ? 1 : 0, &vmWakeUpEvent,
                                                                   FALSE, milliseconds, QS_ALLINPUT)
                                       : WAIT_OBJECT_0;
  if (vmWakeUpEvent && woken != WAIT_TIMEOUT) ResetEvent(vmWakeUpEvent);
  ioProcessEvents();
}

bool synchronizedSignalSemaphoreWithIndex(std::int32_t index) {
  const bool result = signalSemaphoreWithIndex(index);
  if (vmWakeUpEvent) SetEvent(vmWakeUpEvent);
  return result;
}

void ioSetWindowLabelOfSize(const char* bytes, std::uint32_t length) {
  windowTitle.assign(bytes, std::min<std::uint32_t>(length, maxPathBytes - 1));
  SetWindowTitle();
}

const char* ioGetWindowLabel() { return windowTitle.c_str(); }

std::int32_t ioGetWindowWidth() {
  RECT outer;
  return stWindow && GetWindowRect(stWindow, &outer) ? outer.right - outer.left : -1;
}

std::int32_t ioGetWindowHeight() {
  RECT outer;
  return stWindow && GetWindowRect(stWindow, &outer) ? outer.bottom - outer.top : -1;
}

void ioSetWindowWidthHeight(std::int32_t width, std::int32_t height) {
  if (!stWindow) return;
  width = std::max(width, 64);
  height = std::max(height, 64);
  RECT outer;
  GetWindowRect(stWindow, &outer);
  RECT area = workAreaNear(stWindow);
  const RECT wanted{outer.left, outer.top, outer.left + width, outer.top + height};
  MONITORINFO info{sizeof info, {}, {}, 0};
  GetMonitorInfoW(MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST), &info);
  RECT inside;
  if (IntersectRect(&inside, &wanted, &info.rcWork) && EqualRect(&inside, &wanted)) area = info.rcWork;
  width = std::min<std::int32_t>(width, area.right - area.left);
  height = std::min<std::int32_t>(height, area.bottom - area.top);
  POINT at{outer.left, outer.top};
  if (fBrowserMode) {
    at = {0, 0};
  } else if (at.x < area.left || at.y < area.top || at.x + width >= area.right ||
             at.y + height >= area.bottom) {
    at = {area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
  }
  SetWindowPos(stWindow, nullptr, at.x, at.y, width, height, SWP_NOZORDER);
}

std::uint32_t ioScreenSize() {
  if (!stWindow) return getSavedWindowSize();
  if (IsIconic(stWindow)) return lastScreenSize;
  RECT client;
  HWND measured = fBrowserMode && GetParent(stWindow) == browserWindow ? browserWindow : stWindow;
  GetClientRect(measured, &client);
  lastScreenSize =
      (static_cast<std::uint32_t>(client.right) << 16) | (static_cast<std::uint32_t>(client.bottom) & 0xFFFF);
  return lastScreenSize;
}

bool ioIsWindowObscured() {
  if (!stWindow || IsIconic(stWindow)) return true;
  RECT client = stWindowRect, desktop, overlap;
  GetWindowRect(GetDesktopWindow(), &desktop);
  if (!IntersectRect(&overlap, &client, &desktop) || !EqualRect(&overlap, &client)) return true;
  for (HWND above = GetWindow(stWindow, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
    RECT other;
    if (IsWindowVisible(above) && GetWindowRect(above, &other) && IntersectRect(&overlap, &client, &other))
      return true;
  }
  return false;
}

void ioBeep() { MessageBeep(MB_OK); }

bool ioDisablePowerManager(std::int32_t) {
  success(false);
  return false;
}

}  // namespace jexlet
