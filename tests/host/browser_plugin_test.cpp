#include "host/browser_plugin.h"

#include <string>

#include "host/window.h"
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

// The browser's side: a window of ours that receives the VM's posts, and the request pipe.
class BrowserMode : public PrimitiveTest {
 protected:
  void SetUp() override {
    pluginInit();
    browser = CreateWindowExW(0, L"STATIC", L"browser", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(browser, nullptr);
    browserWindow = browser;
    fBrowserMode = true;
    ASSERT_TRUE(CreatePipe(&requestRead, &requestWrite, nullptr, 4096));
    handle("JexletBrowserPipe", 0, reinterpret_cast<LPARAM>(requestWrite));
    MSG posted;
    ASSERT_TRUE(PeekMessageA(&posted, browser, RegisterWindowMessageA("JexletClientPipe"),
                             RegisterWindowMessageA("JexletClientPipe"), PM_REMOVE));
    responseWrite = reinterpret_cast<HANDLE>(posted.lParam);
  }
  void TearDown() override {
    pluginExit();
    browserWindow = nullptr;
    fBrowserMode = false;
  }

  static void handle(const char* name, WPARAM wParam, LPARAM lParam) {
    pluginHandleEvent(MSG{nullptr, RegisterWindowMessageA(name), wParam, lParam, 0, {}});
  }
  std::string readRequest(std::size_t bytes) const {
    std::string record(bytes, '\0');
    DWORD got = 0;
    ReadFile(requestRead, record.data(), static_cast<DWORD>(bytes), &got, nullptr);
    record.resize(got);
    return record;
  }
  void respond(std::int32_t id, bool success, const std::string& data) const {
    const auto size = static_cast<std::int32_t>(data.size());
    DWORD written = 0;
    WriteFile(responseWrite, &size, 4, &written, nullptr);
    if (size > 0) WriteFile(responseWrite, data.data(), size, &written, nullptr);
    handle("JexletReceiveData", id, success);
  }
  static std::string sized(const std::string& text) {
    const auto size = static_cast<std::int32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&size), 4) + text;
  }
  Oop request(const char* url) {
    return answerOf("primitivePluginRequestURL", nilObject(),
                    {newString(url), newString("_top"), integerObjectOf(3)});
  }

  HWND browser = nullptr;
  HANDLE requestRead = nullptr, requestWrite = nullptr, responseWrite = nullptr;
};

TEST_F(BrowserMode, ARequestIsWrittenAnsweredAndDestroyed) {
  EXPECT_EQ(answerOf("primitivePluginBrowserReady", nilObject()), trueObject());
  const Oop id = request("http://example.org/a");
  EXPECT_EQ(id, integerObjectOf(0));
  EXPECT_EQ(readRequest(8 + 20 + 4), sized("http://example.org/a") + sized("_top"));
  EXPECT_EQ(answerOf("primitivePluginRequestState", nilObject(), {id}), nilObject());
  respond(0, true, "C:\\cache\\a.html");
  EXPECT_EQ(answerOf("primitivePluginRequestState", nilObject(), {id}), trueObject());
  answerOf("primitivePluginDestroyRequest", nilObject(), {id});
  EXPECT_TRUE(fails("primitivePluginRequestState", nilObject(), {id}));
  answerOf("primitivePluginDestroyRequest", nilObject(), {id});  // an empty slot is accepted
}

TEST_F(BrowserMode, APostWithoutTargetAndAFailedResponse) {
  const Oop id =
      answerOf("primitivePluginPostURL", nilObject(),
               {newString("http://example.org/p"), nilObject(), newString("k=v"), integerObjectOf(2)});
  EXPECT_EQ(readRequest(4 + 20 + 4 + 4 + 3), sized("http://example.org/p") + sized("") + sized("k=v"));
  respond(integerValueOf(id), false, "dropped");
  EXPECT_EQ(answerOf("primitivePluginRequestState", nilObject(), {id}), falseObject());
  EXPECT_TRUE(fails("primitivePluginRequestFileHandle", nilObject(), {id}));
}

TEST_F(BrowserMode, AResponseTooLargeToHoldCompletesAsFailed) {
  const Oop id = request("http://example.org/big");
  const std::int32_t size = 0x7FFFFFFF;
  DWORD written = 0;
  WriteFile(responseWrite, &size, 4, &written, nullptr);
  WriteFile(responseWrite, "abc", 3, &written, nullptr);
  CloseHandle(responseWrite);  // the browser goes away before the rest arrives
  handle("JexletReceiveData", integerValueOf(id), true);
  EXPECT_EQ(answerOf("primitivePluginRequestState", nilObject(), {id}), falseObject());
  EXPECT_TRUE(fails("primitivePluginRequestFileHandle", nilObject(), {id}));
  // A new pair of pipes, so that the exit closes none of these twice.
  HANDLE read, write;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
  handle("JexletBrowserPipe", 0, reinterpret_cast<LPARAM>(write));
  CloseHandle(read);
}

TEST_F(BrowserMode, SlotsRunOutAndAreReused) {
  for (int i = 0; i < maxBrowserRequests; ++i) request("http://x/");
  EXPECT_TRUE(
      fails("primitivePluginRequestURLStream", nilObject(), {newString("http://x/"), integerObjectOf(1)}));
  answerOf("primitivePluginDestroyRequest", nilObject(), {integerObjectOf(5)});
  EXPECT_EQ(request("http://x/"), integerObjectOf(5));
}

TEST_F(BrowserMode, FileURLsAreRefused) {
  EXPECT_TRUE(isFileURL("  FILE:/c/x", 11));
  EXPECT_FALSE(isFileURL("http://a/file:x", 15));
  EXPECT_FALSE(isFileURL("file", 4));
  EXPECT_TRUE(fails("primitivePluginRequestURL", nilObject(),
                    {newString("  File:///etc"), newString(""), integerObjectOf(1)}));
}

TEST(BrowserMessages, QuitOnlyABrowserSession) {
  pluginInit();
  const MSG quit{nullptr, RegisterWindowMessageA("JexletQuitSession"), 0, 0, 0, {}};
  browserWindow = nullptr;
  EXPECT_EXIT(
      {
        pluginHandleEvent(quit);
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
  browserWindow = GetDesktopWindow();
  EXPECT_EXIT(
      {
        pluginHandleEvent(quit);
        std::exit(7);
      },
      testing::ExitedWithCode(0), "");
  browserWindow = nullptr;
}

}  // namespace
}  // namespace jexlet
