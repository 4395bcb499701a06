#include <windows.h>

#include "host/display.h"
#include "tests/support/primitive_test.h"
#include "vm/host.h"

namespace jexlet {
namespace {

class HostWindows : public PrimitiveTest {
 protected:
  HostWindows() : PrimitiveTest{"HostWindowPlugin"} { SetupPixmaps(); }

  Oop create(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
    return answerOf("primitiveCreateHostWindow", nilObject(),
                    {integerObjectOf(width), integerObjectOf(height), integerObjectOf(x), integerObjectOf(y),
                     newString("")});
  }
  static HWND handleOf(Oop index) {
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(integerValueOf(index)));
  }
  static std::pair<std::int32_t, std::int32_t> point(Oop p) {
    return {integerValueOf(fetchPointerofObject(0, p)), integerValueOf(fetchPointerofObject(1, p))};
  }
  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
};

TEST_F(HostWindows, MoveAndResizeKeepTheOtherHalf) {
  const Oop window = create(200, 150, 30, 40);
  ASSERT_TRUE(isIntegerObject(window));
  EXPECT_TRUE(IsWindow(handleOf(window)));
  EXPECT_EQ(point(answerOf("primitiveHostWindowSize", nilObject(), {window})), std::make_pair(200, 150));
  EXPECT_EQ(point(answerOf("primitiveHostWindowPositionSet", nilObject(),
                           {window, integerObjectOf(60), integerObjectOf(70)})),
            std::make_pair(60, 70));
  EXPECT_EQ(point(answerOf("primitiveHostWindowSize", nilObject(), {window})), std::make_pair(200, 150));
  answerOf("primitiveHostWindowSizeSet", nilObject(), {window, integerObjectOf(220), integerObjectOf(160)});
  EXPECT_EQ(point(answerOf("primitiveHostWindowPosition", nilObject(), {window})), std::make_pair(60, 70));
  EXPECT_EQ(point(answerOf("primitiveHostWindowSize", nilObject(), {window})), std::make_pair(220, 160));
  answerOf("primitiveCloseHostWindow", nilObject(), {window});
  EXPECT_FALSE(IsWindow(handleOf(window)));
  EXPECT_TRUE(fails("primitiveHostWindowSize", nilObject(), {window}));
  // A title for what is no longer a window succeeds and changes nothing.
  answerOf("primitiveHostWindowTitle", nilObject(), {window, newString("gone")});
}

TEST_F(HostWindows, AUsersCloseQueuesAnEventAndEndsTheWindow) {
  const Oop window = create(100, 100, 10, 10);
  ioSetInputSemaphore(3);
  pump();
  SendMessageW(handleOf(window), WM_CLOSE, 0, 0);
  EventRecord closing{};
  bool found = false;
  for (int i = 0; i < 64 && !found; ++i) {
    closing = {};
    ioGetNextEvent(closing);
    found = closing[0] == 5 && closing[2] == 2;
    if (closing[0] == 0) break;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(closing[3], 0);
  EXPECT_EQ(closing[6], 0);
  EXPECT_EQ(closing[7], integerValueOf(window));
  EXPECT_TRUE(fails("primitiveHostWindowSize", nilObject(), {window}));
  ioSetInputSemaphore(0);
}

TEST_F(HostWindows, ShowsOnlyTheRectangleAndChecksTheBits) {
  const Oop window = create(120, 120, 0, 0);
  pump();
  // A 1-bit Form of 32 x 32, all black; only [4, 8) x [4, 8) is shown.
  const Oop bits = newWords(std::vector<std::uint32_t>(32, 0xFFFFFFFF));
  const auto show = [&](std::int32_t width, std::int32_t height, std::int32_t left, std::int32_t right,
                        std::int32_t top, std::int32_t bottom) {
    return call(
        "primitiveShowHostWindowRect", nilObject(),
        {window, bits, integerObjectOf(width), integerObjectOf(height), integerObjectOf(1),
         integerObjectOf(left), integerObjectOf(right), integerObjectOf(top), integerObjectOf(bottom)});
  };
  EXPECT_FALSE(show(32, 32, 4, 8, 4, 8).failed());
  EXPECT_EQ(contentsOf<std::uint32_t>(bits), std::vector<std::uint32_t>(32, 0xFFFFFFFF));
  HDC dc = GetDC(handleOf(window));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 9, 9), RGB(255, 255, 255));
  ReleaseDC(handleOf(window), dc);
  EXPECT_FALSE(show(32, 32, 6, 6, 0, 32).failed());  // nothing to draw
  EXPECT_TRUE(show(32, 33, 0, 32, 0, 33).failed());  // more rows than the bits hold
  EXPECT_TRUE(show(-32, 32, 0, 32, 0, 32).failed());
  EXPECT_FALSE(show(32, 32, -5, 40, -5, 40).failed());
  EXPECT_TRUE(call("primitiveShowHostWindowRect", nilObject(),
                   {window, bits, integerObjectOf(32), integerObjectOf(32), integerObjectOf(2),
                    integerObjectOf(0), integerObjectOf(32), integerObjectOf(0), integerObjectOf(32)})
                  .failed());
}

TEST_F(HostWindows, AnotherProgramsWindowIsNotOurs) {
  const HWND desktop = GetDesktopWindow();
  DWORD process = 0;
  GetWindowThreadProcessId(desktop, &process);
  ASSERT_NE(process, GetCurrentProcessId());
  const Oop foreign = integerObjectOf(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(desktop)));
  EXPECT_TRUE(fails("primitiveHostWindowPositionSet", nilObject(),
                    {foreign, integerObjectOf(0), integerObjectOf(0)}));
  EXPECT_TRUE(fails("primitiveHostWindowSize", nilObject(), {foreign}));
}

}  // namespace
}  // namespace jexlet
