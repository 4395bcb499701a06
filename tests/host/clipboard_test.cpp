#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "vm/host.h"

namespace jexlet {
namespace {

std::wstring systemClipboard() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"<closed>";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

std::string imageClipboard() {
  std::string text(clipboardSize(), '\0');
  clipboardReadIntoAt(static_cast<std::uint32_t>(text.size()), text.data(), 0);
  return text;
}

TEST(Clipboard, LineEndsAreCRInTheImageAndCRLFOutside) {
  const struct {
    std::string written;
    std::wstring onClipboard;
    std::string readBack;
  } cases[] = {
      {"a\rb", L"a\r\nb", "a\rb"},
      {"a\r\nb", L"a\r\nb", "a\rb"},
      {"a\nb\r", L"a\nb\r\n", "a\nb\r"},
      {"\xc3\xa9t\xc3\xa9", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {"", L"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string framed = "xx" + c.written;
    clipboardWriteFromAt(static_cast<std::uint32_t>(c.written.size()), framed.data(), 2);
    EXPECT_EQ(systemClipboard(), c.onClipboard);
    EXPECT_EQ(clipboardSize(), c.readBack.size());
    EXPECT_EQ(imageClipboard(), c.readBack);
  }
}

TEST(Clipboard, APictureAloneReadsAsNoText) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 1, nullptr);
  SetClipboardData(CF_BITMAP, bitmap);
  CloseClipboard();
  EXPECT_EQ(clipboardSize(), 0u);
}

}  // namespace
}  // namespace jexlet
