/*
 * Checks the text helpers that the executable exports, first by calling them directly, then by
 * loading the built product and looking each one up by name. The last test also sets the global
 * stWindow for a moment and puts it back to null.
 */
#include "host/exported_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/window.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

TEST(ExportedText, ConvertsCopiesAndSearchesTexts) {
  char text[] = "C:\\a\\b.image";
  EXPECT_EQ(toUnicode(text), text);
  EXPECT_EQ(fromUnicode(text), text);
  for (char* (*copy)(const char*) : {toUnicodeNew, fromUnicodeNew}) {
    char* fresh = copy(text);
    EXPECT_NE(fresh, text);
    EXPECT_STREQ(fresh, text);
    // The copies come from the C heap and belong to the caller.
    std::free(fresh);
  }
  // The backslashes stand at indexes 2 and 4; the last one counts.
  EXPECT_EQ(lstrrchr(text, '\\'), text + 4);
  EXPECT_EQ(lstrrchr(text, 'z'), nullptr);
  // Unlike strrchr, a search for the terminator finds nothing.
  EXPECT_EQ(lstrrchr(text, 0), nullptr);
}

TEST(ExportedText, ImageStringsGetBuffersOfTheirOwn) {
  const std::string tooLong(300, 'x');
  const char* first = fromJexlet("abcdef", 3);
  const char* second = fromJexlet2(tooLong.data(), static_cast<int>(tooLong.size()));
  EXPECT_STREQ(first, "abc");  // not overwritten by the other function
  // 300 characters are cut to 259, which with the terminator make 260.
  EXPECT_EQ(std::string(second), std::string(259, 'x'));
  EXPECT_STREQ(fromJexlet("z", -4), "");
  char name[8] = "xxxxxxx";
  EXPECT_EQ(jxGetFilenameFromString(name, "ab.image", 2), 1);
  EXPECT_STREQ(name, "ab");
}

// External modules look them up in the executable by name.
TEST(ExportedText, TheProductExportsThem) {
  HMODULE product = LoadLibraryExW(toUtf16(VM_EXECUTABLE).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(product, nullptr);
  for (const char* name : {"toUnicode", "fromUnicode", "toUnicodeNew", "fromUnicodeNew", "fromJexlet",
                           "fromJexlet2", "lstrrchr", "jxGetFilenameFromString", "ioGetWindowHandle"})
    EXPECT_NE(GetProcAddress(product, name), nullptr) << name;
  FreeLibrary(product);
  stWindow = reinterpret_cast<HWND>(0x1234);
  EXPECT_EQ(ioGetWindowHandle(), stWindow);
  stWindow = nullptr;
}

}  // namespace
}  // namespace jexlet
