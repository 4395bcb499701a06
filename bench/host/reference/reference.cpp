// The references of the host benchmark, a windowed program like the VM: "--window" makes a window
// as the VM makes its own (the kernel image never shows it) and quits; "--tick" wakes every
// millisecond until it is ended.

#include <windows.h>

#include <cstring>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR line, int) {
  if (std::strstr(line, "--tick")) {
    timeBeginPeriod(1);
    for (;;) Sleep(1);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"JexletBenchWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"bench", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                nullptr, nullptr, instance, nullptr);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  DestroyWindow(window);
  return 0;
}
