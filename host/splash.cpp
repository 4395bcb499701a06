// The splash screen: a bitmap beside the image (ini "SplashScreen"), shown while the image loads and
// for at least "SplashTime" milliseconds.

#include <windows.h>

#include <cstdlib>

#include "host/image_file.h"
#include "host/output.h"
#include "host/preferences.h"
#include "host/splash.h"
#include "host/window.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

HWND splashWindow = nullptr;
HBITMAP splashBitmap = nullptr;
DWORD shownAt = 0;
DWORD minimumTime = 1000;

LRESULT CALLBACK splashProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT || !splashBitmap) return DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory, splashBitmap);
  const RECT& area = paint.rcPaint;
  BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memory, area.left, area.top,
         SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
  EndPaint(window, &paint);
  return 0;
}

}  // namespace

void ShowSplashScreen() {
  const std::string file = iniText(L"SplashScreen", "Splash.bmp");
  const std::string title = iniText(L"SplashTitle", "Vesk32KezVM!");
  minimumTime = static_cast<DWORD>(std::strtoul(iniText(L"SplashTime", "1000").c_str(), nullptr, 10));
  if (file.empty()) return;
  const std::wstring name = toUtf16(file);
  splashBitmap = static_cast<HBITMAP>(
      LoadImageW(nullptr, name.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!splashBitmap) {
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES) printLastError("LoadImage failed");
    return;
  }
  BITMAP description;
  GetObjectW(splashBitmap, sizeof description, &description);
  WNDCLASSW splashClass{};
  splashClass.lpfnWndProc = splashProcedure;
  splashClass.hInstance = hInstance;
  splashClass.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(2));
  splashClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  splashClass.lpszClassName = L"JexletSplashWindow";
  RegisterClassW(&splashClass);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  splashWindow =
      CreateWindowExW(0, L"JexletSplashWindow", toUtf16(title).c_str(), WS_POPUP,
                      (work.right - description.bmWidth) / 2, (work.bottom - description.bmHeight) / 2,
                      description.bmWidth, description.bmHeight, nullptr, nullptr, hInstance, nullptr);
  if (!splashWindow) return;
  ShowWindow(splashWindow, SW_SHOW);
  UpdateWindow(splashWindow);
  shownAt = GetTickCount();
}

void HideSplashScreen() {
  if (splashWindow) {
    while (GetTickCount() - shownAt < minimumTime) Sleep(100);
    ShowWindow(splashWindow, SW_HIDE);
    DestroyWindow(splashWindow);
    splashWindow = nullptr;
  }
  if (splashBitmap) DeleteObject(splashBitmap);
  splashBitmap = nullptr;
}

bool splashShown() { return splashWindow != nullptr; }

}  // namespace jexlet
