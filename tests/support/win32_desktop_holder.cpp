// Holds the desktop of a Wine prefix, and an icon in its tray, until its standard input ends.
//
// Wine starts its desktop process from the first program that asks for the desktop window, and
// that process keeps the program's standard error for as long as any program uses the desktop. A
// test runner reading a test's output would then wait for the desktop as well. scripts/wine starts
// this program, with none of its callers' descriptors, before the programs it runs.
//
// The desktop shows its tray as a window of its own while the tray holds an icon, and withdraws it
// with the last one. On a display with no window manager nobody acknowledges that withdrawal, and
// Wine waits 2 s for it, so the program that removed the last icon (every headless VM, as it exits)
// waits with it. The holder keeps an icon of its own there, so the tray is shown once and stays; it
// moves the tray off the screen, where it covers no window that a test reads pixels from.
// `desktop_holder --tray` prints where the tray stands instead: "shown" or "hidden", then "off the
// screen" or "on the screen".
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr UINT iconId = 1;

// Ends the message loop once standard input ends, which is when scripts/wine lets go.
DWORD WINAPI awaitEndOfInput(void* mainThread) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD count = 0;
  while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(mainThread)), WM_QUIT, 0, 0);
  return 0;
}

NOTIFYICONDATAW trayIcon(HWND owner) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner;
  icon.uID = iconId;
  icon.uFlags = NIF_ICON | NIF_TIP;
  icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  lstrcpynW(icon.szTip, L"desktop holder", 64);
  return icon;
}

// The tray of a display that has none of its own, made by the desktop for its first icon.
HWND tray() { return FindWindowW(L"__winex11_standalone_tray", nullptr); }

void moveTrayOffScreen() {
  if (HWND window = tray())
    SetWindowPos(window, nullptr, GetSystemMetrics(SM_CXVIRTUALSCREEN) + 100,
                 GetSystemMetrics(SM_CYVIRTUALSCREEN) + 100, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int reportTray() {
  HWND window = tray();
  RECT area{};
  if (window) GetWindowRect(window, &area);
  const bool outside =
      area.left >= GetSystemMetrics(SM_CXVIRTUALSCREEN) || area.top >= GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::printf("%s, %s\n", window && IsWindowVisible(window) ? "shown" : "hidden",
              outside ? "off the screen" : "on the screen");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--tray") == 0) return reportTray();
  if (GetDesktopWindow() == nullptr) return 1;
  HWND owner =
      CreateWindowExW(0, L"STATIC", L"desktop holder", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NOTIFYICONDATAW icon = trayIcon(owner);
  if (owner && Shell_NotifyIconW(NIM_ADD, &icon)) moveTrayOffScreen();
  const DWORD self = GetCurrentThreadId();
  HANDLE reader = CreateThread(nullptr, 0, awaitEndOfInput,
                               reinterpret_cast<void*>(static_cast<UINT_PTR>(self)), 0, nullptr);
  if (!reader) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (owner) Shell_NotifyIconW(NIM_DELETE, &icon);
  return 0;
}
