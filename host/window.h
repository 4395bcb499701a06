// The main window is the image's screen. Its procedure turns messages into input records, paints
// and close requests; the VM thread alone creates, pumps and serves it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "vm/export.h"

namespace jexlet {

using MessageHook = int (*)(HWND, UINT, WPARAM, LPARAM);

inline HINSTANCE hInstance = nullptr;
inline HWND stWindow = nullptr;
inline HWND consoleWindow = nullptr;
inline HANDLE vmWakeUpEvent = nullptr;
inline HWND browserWindow = nullptr;
inline bool fBrowserMode = false;
inline RECT stWindowRect{};
inline HRGN updateRgn = nullptr;
inline RECT updateRect{};
inline bool updateRightNow = false;
inline bool fHasFocus = false;
inline const MSG* lastMessage = nullptr;
inline UINT winButtonState = 0;
inline MessageHook preMessageHook = nullptr;
inline MessageHook firstMessageHook = nullptr;
inline UINT launchDropMessage = 0;        // "JEXLET_LAUNCH_DROP"
inline UINT serviceBroadcastMessage = 0;  // "JEXLET_SERVICE_BROADCAST_MESSAGE"

// 0 idle, 1 while pumping, -1 when the image has switched event processing off.
inline std::int32_t inIOProcessEvents = 0;

std::uint32_t SetupWindows();
LRESULT CALLBACK MainWndProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetWindowTitle();
void SetWindowSize();
void SetSystemTrayIcon(bool on);
// The centred placement of a window of `size` in `area` (half the spare room each way).
POINT centredIn(const RECT& area, SIZE size);

}  // namespace jexlet
