#include "host/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "host/crash.h"
#include "host/events.h"
#include "host/output.h"
#include "host/preferences.h"
#include "host/window.h"
#include "vm/host.h"
#include "vm/interpreter/event_checks.h"

namespace jexlet {
namespace {

TEST(Display, ReordersOnlyTheWordsOfTheRectangle) {
  // Depth 8, 12 pixels a row: three words; x from 1 to 3 lies in the first.
  std::vector<std::uint32_t> bits{0x01020304, 0x05060708, 0x090A0B0C, 0x11121314, 0x15161718, 0x191A1B1C};
  const auto original = bits;
  reorderImageWords(bits.data(), 8, 12, 1, 3, 0, 2);
  EXPECT_EQ(bits, (std::vector<std::uint32_t>{0x04030201, 0x05060708, 0x090A0B0C, 0x14131211, 0x15161718,
                                              0x191A1B1C}));
  reorderImageWords(bits.data(), 8, 12, 1, 3, 0, 2);
  EXPECT_EQ(bits, original);
  reorderImageWords(bits.data(), 16, 6, 5, 6, 1, 2);
  EXPECT_EQ(bits[5], 0x1B1C191Au);
  const WordRange range = wordRangeOf(1, 33, 31, 33);
  EXPECT_EQ(range.firstWord, 0);
  EXPECT_EQ(range.endWord, 2);
  EXPECT_EQ(range.wordsPerRow, 2);
}

TEST(Display, CursorPlanesFollowBitsAndMask) {
  std::uint32_t bits[16] = {}, mask[16] = {};
  mask[0] = 0xFFFF0000;            // mask only: white
  bits[1] = mask[1] = 0x80000000;  // both: black
  bits[2] = 0x00010000;            // bits only: inverts
  std::uint8_t andPlane[4 * 32], xorPlane[4 * 32];
  cursorPlanes(bits, mask, andPlane, xorPlane, 4, 32);
  EXPECT_EQ(andPlane[0], 0x00);
  EXPECT_EQ(xorPlane[0], 0xFF);
  EXPECT_EQ(andPlane[4] & 0x80, 0);
  EXPECT_EQ(xorPlane[4] & 0x80, 0);
  EXPECT_EQ(andPlane[9] & 1, 1);
  EXPECT_EQ(xorPlane[9] & 1, 1);
  EXPECT_EQ(andPlane[2], 0xFF);  // outside the 16 x 16 corner: transparent
  EXPECT_EQ(andPlane[4 * 20], 0xFF);
}

TEST(Display, KnowsItsDepths) {
  for (const int depth : {1, 4, 8, 16, 32, -8, -16, -32}) EXPECT_TRUE(ioHasDisplayDepth(depth)) << depth;
  for (const int depth : {0, 2, 24, -1, 64}) EXPECT_FALSE(ioHasDisplayDepth(depth)) << depth;
}

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    hInstance = GetModuleHandleW(nullptr);
    ioInitThreads();
    fEnablePrefsMenu = false;
    SetupPixmaps();
    SetupWindows();
    ASSERT_NE(stWindow, nullptr) << "no display";
    SetWindowPos(stWindow, HWND_TOP, 50, 50, 300, 300, SWP_SHOWWINDOW);
    fDeferredUpdate = false;
    pump();
  }
  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  static COLORREF pixel(int x, int y) {
    HDC dc = GetDC(stWindow);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(stWindow, dc);
    return colour;
  }
};

struct DepthCase {
  std::int32_t depth;
  std::uint32_t word;  // a word of pixels of one colour
  COLORREF colour;
};

TEST_F(ScreenTest, DrawsAFormAtEveryDepthToItsLastRowAndColumn) {
  constexpr int width = 40, height = 20;
  const DepthCase cases[] = {
      {1, 0xFFFFFFFF, RGB(0, 0, 0)},    {4, 0x44444444, RGB(255, 0, 0)},
      {8, 0x05050505, RGB(0, 255, 0)},  {-8, 0x06060606, RGB(0, 0, 255)},
      {16, 0x7C007C00, RGB(255, 0, 0)}, {-16, 0x001F001F, RGB(0, 0, 255)},
      {32, 0xFF00FF00, RGB(0, 255, 0)}, {-32, 0xFFFF00FF, RGB(255, 0, 255)},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.depth);
    const int absolute = c.depth < 0 ? -c.depth : c.depth;
    const int words = (width * absolute + 31) / 32;
    std::vector<std::uint32_t> bits(words * height, c.word);
    bits[0] = c.depth == 1 ? 0x7FFFFFFF : bits[0];  // depth 1: the first pixel stays white
    const auto original = bits;
    EXPECT_TRUE(ioShowDisplay(bits.data(), width, height, c.depth, 0, width, 0, height));
    EXPECT_EQ(bits, original);
    EXPECT_EQ(pixel(width - 1, height - 1), c.colour);
    EXPECT_EQ(pixel(width / 2, 0), c.colour);
    if (c.depth == 1) {
      EXPECT_EQ(pixel(0, 0), RGB(255, 255, 255));
    }
  }
}

TEST_F(ScreenTest, DrawsOnlyTheRectangleAsked) {
  std::vector<std::uint32_t> white(16 * 16, 0xFFFFFFFF), black(16 * 16, 0xFF000001);
  ioShowDisplay(white.data(), 16, 16, 32, 0, 16, 0, 16);
  ioShowDisplay(black.data(), 16, 16, 32, 4, 8, 4, 8);
  EXPECT_EQ(pixel(5, 5), RGB(0, 0, 1));
  EXPECT_EQ(pixel(8, 8), RGB(255, 255, 255));
  EXPECT_EQ(pixel(3, 3), RGB(255, 255, 255));
}

// A stand-in browser holds the window as its child; full screen takes it out as a top-level window
// over the whole screen, and switching back puts it into the browser again.
TEST(BrowserFullScreen, TheWindowLeavesTheBrowserAndComesBack) {
  hInstance = GetModuleHandleW(nullptr);
  fEnablePrefsMenu = false;
  HWND browser = CreateWindowExW(0, L"STATIC", L"browser", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(browser, nullptr) << "no display";
  browserWindow = browser;
  SetupPixmaps();
  SetupWindows();
  ASSERT_EQ(GetParent(stWindow), browser);
  ShowWindow(stWindow, SW_SHOW);

  ioSetFullScreen(true);
  EXPECT_EQ(GetAncestor(stWindow, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindowLongPtrW(stWindow, GWL_STYLE) & WS_CHILD, 0);
  RECT area{};
  GetWindowRect(stWindow, &area);
  EXPECT_GE(area.right - area.left, GetSystemMetrics(SM_CXSCREEN) - 1);
  EXPECT_TRUE(getFullScreenFlag());

  ioSetFullScreen(false);
  EXPECT_EQ(GetParent(stWindow), browser);
  EXPECT_NE(GetWindowLongPtrW(stWindow, GWL_STYLE) & WS_CHILD, 0);
  RECT client{};
  GetClientRect(browser, &client);
  GetWindowRect(stWindow, &area);
  EXPECT_EQ(area.right - area.left, client.right);
  EXPECT_TRUE(IsWindowVisible(stWindow));
  EXPECT_FALSE(getFullScreenFlag());

  DestroyWindow(browser);  // and its child, the main window
  stWindow = nullptr;
  browserWindow = nullptr;
  fBrowserMode = false;
}

TEST_F(ScreenTest, ACloseWithoutQuittingQueuesAWindowRecord) {
  WritePrivateProfileStringW(L"Global", L"EnableAltF4Quit", L"0", jexletIniName.c_str());
  fEnableAltF4Quit = false;
  jexletIniName = L"";  // no file: the current value stands
  EXPECT_EQ(SendMessageW(stWindow, WM_CLOSE, 0, 0), 1);
  EXPECT_TRUE(IsWindow(stWindow));
  EXPECT_EQ(SendMessageW(stWindow, WM_SYSCOMMAND, SC_CLOSE, 0), 1);
  EXPECT_TRUE(IsWindow(stWindow));
}

TEST_F(ScreenTest, SizesStayWithinLimits) {
  ioSetWindowWidthHeight(200, 150);
  EXPECT_EQ(ioGetWindowWidth(), 200);
  EXPECT_EQ(ioGetWindowHeight(), 150);
  ioSetWindowWidthHeight(10, 10);  // raised to 64, or to what the window system allows a frame
  EXPECT_EQ(ioGetWindowWidth(), std::max(64, GetSystemMetrics(SM_CXMINTRACK)));
  EXPECT_EQ(ioGetWindowHeight(), std::max(64, GetSystemMetrics(SM_CYMINTRACK)));
  const char label[] = "a label";
  ioSetWindowLabelOfSize(label, 7);
  EXPECT_STREQ(ioGetWindowLabel(), "a label");
  const std::string tooLong(400, 'l');
  ioSetWindowLabelOfSize(tooLong.data(), 400);
  EXPECT_EQ(std::string(ioGetWindowLabel()).size(), 259u);
}

TEST_F(ScreenTest, ASignalEndsTheIdleWaitAtOnce) {
  vmWakeUpEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetEvent(vmWakeUpEvent);
  const DWORD start = GetTickCount();
  ioRelinquishProcessorForMicroseconds(2000000);
  EXPECT_LT(GetTickCount() - start, 500u);
  EXPECT_EQ(WaitForSingleObject(vmWakeUpEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // reset after the wait
  const DWORD before = GetTickCount();
  ioRelinquishProcessorForMicroseconds(-5);
  EXPECT_LT(GetTickCount() - before, 100u);
}

// An idle image asks for long waits; the image's next timer still ends them in time.
TEST_F(ScreenTest, TheNextTimerEndsTheIdleWait) {
  vmWakeUpEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (const std::uint64_t ahead : {0, 50000}) {
    nextWakeupUsecs = ioUTCMicrosecondsNow() + ahead;
    const DWORD start = GetTickCount();
    ioRelinquishProcessorForMicroseconds(3000000);
    EXPECT_LT(GetTickCount() - start, 1000u) << ahead;
  }
  nextWakeupUsecs = 0;
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST_F(ScreenTest, ThePaneAppearsWithTheFirstOutputAndKeepsItsLimit) {
  fIsConsole = false;
  fDynamicConsole = true;
  ShowWindow(stWindow, SW_HIDE);  // as in a headless run
  jxPrintf("first line\nsecond line\n");
  ASSERT_TRUE(GetWindowLongW(consoleWindow, GWL_STYLE) & WS_VISIBLE);
  std::wstring text(GetWindowTextLengthW(consoleWindow) + 1, L'\0');
  GetWindowTextW(consoleWindow, text.data(), static_cast<int>(text.size()));
  EXPECT_NE(text.find(L"# Debug console\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"first line\r\nsecond line\r\n"), std::wstring::npos);
  const std::string block(1000, 'p');
  for (int i = 0; i < 40; ++i) jxPrintf("%s\n", block.c_str());
  EXPECT_LE(GetWindowTextLengthW(consoleWindow), 30000);
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST_F(ScreenTest, ACursorIsReplacedOnlyByOneThatWasMade) {
  std::uint32_t bits[16] = {}, mask[16];
  std::fill(std::begin(mask), std::end(mask), 0xFFFF0000u);  // white across its 16 pixels
  ioSetCursorWithMask(bits, mask, -3, -4);
  const HCURSOR first = currentCursor;
  ASSERT_NE(first, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(first, &info));
  EXPECT_EQ(info.xHotspot, 3u);
  EXPECT_EQ(info.yHotspot, 4u);
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  EXPECT_FALSE(ioSetCursorARGB(bits, 0, 16, 0, 0));  // nothing to make: the old cursor stays
  EXPECT_EQ(currentCursor, first);
  std::vector<std::uint32_t> argb(16 * 16, 0xFF00FF00);
  EXPECT_TRUE(ioSetCursorARGB(argb.data(), 16, 16, 0, 0));
  EXPECT_NE(currentCursor, first);
}

TEST_F(ScreenTest, PrintingWithoutAPrinterOrWithABadScaleAnswersFalse) {
  std::vector<std::uint32_t> bits(16 * 16, 0xFFFFFFFF);
  const auto original = bits;
  EXPECT_FALSE(ioFormPrint(bits.data(), 16, 16, 8, 0.0, 72.0, true));  // refused before a printer is sought
  EXPECT_FALSE(ioFormPrint(bits.data(), 16, 16, 8, 72.0, std::nan(""), true));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ioFormPrint(bits.data(), 16, 16, 32, 72.0, 72.0, false));  // a fresh prefix has no printer
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No printer configured\n");
  EXPECT_EQ(bits, original);
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST_F(ScreenTest, KeysAndClicksReachTheQueueThroughThePump) {
  ioSetInputSemaphore(9);
  SetForegroundWindow(stWindow);
  SetFocus(stWindow);
  SetCursorPos(stWindowRect.left + 20, stWindowRect.top + 30);
  ioProcessEvents();
  EventRecord drained{};
  for (drained[0] = 1; drained[0] != 0;) {
    drained = {};
    ioGetNextEvent(drained);
  }
  INPUT inputs[6] = {};
  for (INPUT& input : inputs) input.type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = 'A';
  inputs[1].ki.wVk = 'A';
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  inputs[2].ki.wVk = VK_DOWN;
  inputs[3].ki.wVk = VK_DOWN;
  inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
  inputs[4].type = inputs[5].type = INPUT_MOUSE;
  inputs[4].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[5].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(6, inputs, sizeof(INPUT)), 6u);
  std::vector<EventRecord> records;
  for (int round = 0; round < 50 && records.size() < 9; ++round) {
    Sleep(10);
    EventRecord record{};
    ioGetNextEvent(record);
    while (record[0] != 0) {
      if (record[0] != MouseEventType || record[4] != 0)
        records.push_back(record);  // moves without buttons aside
      record = {};
      ioGetNextEvent(record);
    }
  }
  ioSetInputSemaphore(0);
  const auto has = [&](std::int32_t type, std::int32_t code, std::int32_t press) {
    return std::ranges::any_of(records, [&](const EventRecord& r) {
      return r[0] == type && r[2] == code && r[3] == press && r[7] == 0;
    });
  };
  EXPECT_TRUE(has(KeyboardEventType, 'A', KeyDown));
  EXPECT_TRUE(has(KeyboardEventType, 'a', KeyCharacter));
  EXPECT_TRUE(has(KeyboardEventType, 31, KeyDown));
  EXPECT_TRUE(has(KeyboardEventType, 31, KeyCharacter));
  EXPECT_TRUE(has(KeyboardEventType, 31, KeyUp));
  EXPECT_TRUE(std::ranges::any_of(records, [](const EventRecord& r) {
    return r[0] == MouseEventType && r[4] == 4 && r[6] == 1;  // red button, first click
  }));
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

bool systemMenuHasPreferences() {
  HMENU menu = GetSystemMenu(stWindow, FALSE);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = L"";
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    if (std::wstring(text) == L"&VM Preferences") return true;
  }
  return false;
}

TEST_F(ScreenTest, ThePreferencesMenuIsAttachedOnlyWhenEnabled) {
  EXPECT_FALSE(systemMenuHasPreferences());  // the fixture turned it off
  DestroyWindow(stWindow);
  fEnablePrefsMenu = true;
  SetupWindows();
  EXPECT_TRUE(systemMenuHasPreferences());
}

}  // namespace
}  // namespace jexlet
