#include "host/splash.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "host/preferences.h"
#include "host/window.h"
#include "plugins/support/win32_text.h"
#include "tests/host/scratch_directory.h"

namespace jexlet {
namespace {

using test::ScratchDirectory;

// A 4 x 2 bitmap file of 24 bits, rows padded to whole words.
std::string bitmapFile() {
  BITMAPINFOHEADER info{sizeof info, 4, 2, 1, 24, BI_RGB, 24, 0, 0, 0, 0};
  BITMAPFILEHEADER file{0x4D42, 14 + sizeof info + 24, 0, 0, 14 + sizeof info};
  return std::string(reinterpret_cast<const char*>(&file), 14) +
         std::string(reinterpret_cast<const char*>(&info), sizeof info) + std::string(24, '\x7f');
}

TEST(Splash, ShowsForItsMinimumTimeAndOnlyWhenTheFileIsThere) {
  const ScratchDirectory directory;
  hInstance = GetModuleHandleW(nullptr);
  jexletIniName = toUtf16(directory.path("vm.ini"));
  directory.write("vm.ini", "[Global]\r\nSplashScreen=missing.bmp\r\nSplashTime=300\r\n");
  ShowSplashScreen();
  EXPECT_FALSE(splashShown());

  directory.write("splash.bmp", bitmapFile());
  directory.write("vm.ini", "[Global]\r\nSplashScreen=" + directory.path("splash.bmp") +
                                "\r\nSplashTitle=Loading\r\nSplashTime=300\r\n");
  ShowSplashScreen();
  ASSERT_TRUE(splashShown());
  HWND window = FindWindowW(L"JexletSplashWindow", L"Loading");
  ASSERT_NE(window, nullptr);
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, 4);
  const DWORD start = GetTickCount();
  HideSplashScreen();
  EXPECT_GE(GetTickCount() - start, 200u);
  EXPECT_FALSE(splashShown());
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace jexlet
