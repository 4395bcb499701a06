/*
 * Runs initSecurity against an ini file and the registry, then tests the path check and the socket
 * switch that depend on the module's settings. Directories and switches are variables of the
 * namespace, which the tests read and assign directly, so each initSecurity call is judged by what
 * it leaves in them. The order of the calls matters in the first test, where each step adds a
 * source that overrides the one before.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/win32_text.h"

namespace jexlet::security {
namespace {

std::string temporaryFolder() {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  // GetTempPathW ends its path with a backslash, so callers append a file name directly.
  return toUtf8(path);
}

std::string environment(const char* name) {
  char value[MAX_PATH];
  const DWORD size = GetEnvironmentVariableA(name, value, sizeof value);
  // The call returns the length without the terminator; a variable that is not set gives 0 and so
  // an empty string.
  return {value, size};
}

// Every source in one case, since the prefix's registry is shared by all tests.
TEST(Security, BuildsItsDirectoriesFromEverySourceInTurn) {
  const std::string folder = temporaryFolder();
  const std::wstring iniFile =
      toUtf16(folder + "security-test-" + std::to_string(GetCurrentProcessId()) + ".ini");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // initSecurity reads it.
  std::ofstream{iniFile.c_str()}
      << "[Security]\nUserDirectory=C:\\ini\\%USERNAME%\nUserDirectoryLow=%MYDOCUMENTS%low\n"
         "ResourceDirectory=C:\\ini\\resources\n";

  initSecurity({"C:\\image\\", L"", false});
  // Nine characters are "My Jexlet" without its backslash, so documents still ends in one and can
  // stand for %MYDOCUMENTS% below.
  const std::string documents = directories.untrustedUser.substr(0, directories.untrustedUser.size() - 9);
  EXPECT_TRUE(directories.untrustedUser.ends_with("\\My Jexlet")) << directories.untrustedUser;
  EXPECT_EQ(directories.resource, "C:\\image");
  EXPECT_EQ(directories.secureUser, "C:\\image\\" + environment("USERNAME"));

  initSecurity({"C:\\image\\", iniFile, false});
  EXPECT_EQ(directories.untrustedUser, "C:\\ini\\" + environment("USERNAME"));
  EXPECT_EQ(directories.resource, "C:\\ini\\resources");
  // The last field being true selects UserDirectoryLow instead of UserDirectory.
  initSecurity({"C:\\image\\", iniFile, true});
  EXPECT_EQ(directories.untrustedUser, documents + "low");

  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Jexlet", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const auto setValue = [&](const wchar_t* name, std::wstring_view value, DWORD type = REG_SZ) {
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()),
                   value.size() * sizeof(wchar_t));
  };
  // Stored without a terminator, and one too long to keep.
  setValue(L"UserDirectory", L"C:\\registry\\user", REG_BINARY);
  // This value has 12 + MAX_PATH characters and is passed over, so the resource directory still
  // comes from the ini file.
  setValue(L"ResourceDirectory", L"C:\\registry\\" + std::wstring(MAX_PATH, L'r'));
  setValue(L"SecureDirectory", L"C:\\Gr\u00FC\u00DFe\\");
  initSecurity({"C:\\image\\", iniFile, true});
  // A registry directory ends in one backslash: it is added here, and the one already stored in
  // SecureDirectory is not doubled.
  EXPECT_EQ(directories.untrustedUser, "C:\\registry\\user\\");
  EXPECT_EQ(directories.resource, "C:\\ini\\resources");
  // The literal is split because an e right after \x9F would be read as another hexadecimal digit.
  EXPECT_EQ(directories.secureUser,
            "C:\\Gr\xC3\xBC\xC3\x9F"
            "e\\");
  RegCloseKey(key);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\Jexlet");
  DeleteFileW(iniFile.c_str());
}

TEST(Security, WithFileAccessOffNoPathReachesADevice) {
  directories.untrustedUser = temporaryFolder() + "sandbox";
  directories.resource = "";
  EXPECT_TRUE(canUsePath("C:\\anything", true));
  allowFileAccess = 0;
  const std::string inside = directories.untrustedUser + "\\";
  EXPECT_TRUE(canUsePath(inside + "notes.txt", true));
  // Device names count in either case and with an extension, even below the allowed directory.
  for (const char* device : {"COM1", "com5.txt", "NUL", "lpt1.log", "CON"})
    EXPECT_FALSE(canUsePath(inside + device, false)) << device;
  // The explicit length 3 keeps the zero byte and the b after it in the string.
  EXPECT_FALSE(canUsePath(inside + std::string{"a\0b", 3}, false));
  EXPECT_FALSE(canUsePath("C:\\anything", false));
}

TEST(Security, SwitchingOnAsksAndSwitchingOffDoesNot) {
  // Static, so that the lambda can use both without capturing them.
  static int questions;
  static bool answer;
  confirmReenabling = [](const wchar_t* warning) {
    ++questions;
    EXPECT_NE(std::wstring_view{warning}.find(L"sockets"), std::wstring_view::npos);
    return answer;
  };
  // Access is already on here, so nothing is asked, as the count of 0 below confirms.
  EXPECT_TRUE(setSocketAccess(true));
  EXPECT_TRUE(setSocketAccess(false));
  EXPECT_EQ(allowSocketAccess, 0);
  EXPECT_EQ(questions, 0);
  answer = false;
  EXPECT_FALSE(setSocketAccess(true));
  EXPECT_EQ(allowSocketAccess, 0);
  answer = true;
  EXPECT_TRUE(setSocketAccess(true));
  EXPECT_EQ(allowSocketAccess, 1);
  EXPECT_EQ(questions, 2);
}

}  // namespace
}  // namespace jexlet::security
