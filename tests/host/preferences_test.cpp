/*
 * Loads preferences from ini files written into a scratch directory, then flips them by menu
 * command and checks both the variables and the file. LoadPreferences takes the executable's path
 * and reads the ini file of the same name beside it; the executable itself need not exist. The
 * preferences are globals shared by the tests, and the file and security switches belong to other
 * modules, which the last tests check through the menu.
 */
#include "host/preferences.h"

#include <gtest/gtest.h>

#include "host/image_file.h"
#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/win32_text.h"
#include "tests/host/scratch_directory.h"

namespace jexlet {
namespace {

using test::ScratchDirectory;

TEST(Preferences, ReadTheIniFileBesideTheExecutable) {
  const ScratchDirectory directory;
  directory.write(
      "Vesk32KezVM.ini",
      "[Global]\r\nImageFile=images\\\xc3\xa9.image\r\nWindowTitle=T\xc3\xa9st\r\nDeferUpdate=0\r\n"
      "3ButtonMouse=1\r\nJexletNumStackPages=40\r\n");
  LoadPreferences(toUtf16(directory.path("Vesk32KezVM.exe")));
  // A relative image name is taken from the executable's directory; the absolute one further down
  // is kept as written.
  EXPECT_EQ(iniImageName, directory.path("images\\\xc3\xa9.image"));
  EXPECT_EQ(windowTitle, "T\xc3\xa9st");
  EXPECT_FALSE(fDeferredUpdate);
  EXPECT_TRUE(f3ButtonMouse);
  EXPECT_TRUE(fReduceCPUUsage);  // missing keys keep their defaults
  EXPECT_EQ(iniNumStackPages, 40);
  EXPECT_EQ(windowClassName, "JexletWindowClass");

  directory.write("Vesk32KezVM.ini", "[Global]\r\nImageFile=C:\\abs\\b.image\r\n");
  LoadPreferences(toUtf16(directory.path("Vesk32KezVM.exe")));
  EXPECT_EQ(iniImageName, "C:\\abs\\b.image");
}

// Counted in UTF-16 units, as the system counts: 256 fit, one more does not.
TEST(Preferences, AWindowClassNameLongerThanTheSystemTakesIsReplacedByTheDefault) {
  const ScratchDirectory directory;
  // Each letter takes two bytes but one UTF-16 unit, so this name has 512 bytes and 256 units. A
  // limit counted in bytes would wrongly refuse it.
  std::string twoByteLetters;
  for (int i = 0; i < 256; ++i) twoByteLetters += "\xc3\xa9";
  const struct {
    std::string name, expected;
  } cases[] = {{std::string(256, 'c'), std::string(256, 'c')},
               {twoByteLetters, twoByteLetters},
               {std::string(257, 'c'), "JexletWindowClass"}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name.size());
    directory.write("Vesk32KezVM.ini", "[Global]\r\nWindowClassName=" + name + "\r\n");
    LoadPreferences(toUtf16(directory.path("Vesk32KezVM.exe")));
    EXPECT_EQ(windowClassName, expected);
  }
  // Put back so that later tests do not inherit a name from the cases.
  windowClassName = defaultWindowClassName;
}

TEST(Preferences, SwitchesAreWrittenBackAndReReadAtUse) {
  const ScratchDirectory directory;
  directory.write("Vesk32KezVM.ini", "[Global]\r\nDeferUpdate=1\r\n");
  LoadPreferences(toUtf16(directory.path("Vesk32KezVM.exe")));
  HandlePrefsMenu(32);  // "Defer display update"
  EXPECT_FALSE(fDeferredUpdate);
  EXPECT_NE(directory.read("Vesk32KezVM.ini").find("DeferUpdate=0"), std::string::npos);
  EXPECT_TRUE(prefsEnableAltF4Quit());
  // The file changes without another LoadPreferences, so the new answer shows that this switch is
  // read from the file when asked for.
  directory.write("Vesk32KezVM.ini", "[Global]\r\nEnableAltF4Quit=0\r\n");
  EXPECT_FALSE(prefsEnableAltF4Quit());
}

// The image file and every file primitive obey the one switch, from the ini file and from the menu.
TEST(Preferences, TheCaseSensitiveSwitchReachesTheFilesAndTheImageOpener) {
  const ScratchDirectory directory;
  directory.write("Mixed.image", "image");
  const std::string wrongCase = directory.path("mixed.image");
  directory.write("Vesk32KezVM.ini", "[Global]\r\nCaseSensitiveFileMode=1\r\n");
  LoadPreferences(toUtf16(directory.path("Vesk32KezVM.exe")));
  // Windows itself would match the name regardless of case, so the refusal comes from the switch.
  EXPECT_EQ(jxImageFileOpen(wrongCase.c_str(), "rb"), jxImageFile::None);
  const jxImageFile exact = jxImageFileOpen(directory.path("Mixed.image").c_str(), "rb");
  ASSERT_NE(exact, jxImageFile::None);
  jxImageFileClose(exact);
  HandlePrefsMenu(304);  // "Case sensitive files" off
  EXPECT_EQ(files::caseSensitiveFileMode, 0);
  const jxImageFile file = jxImageFileOpen(wrongCase.c_str(), "rb");
  EXPECT_NE(file, jxImageFile::None);
  if (file != jxImageFile::None) jxImageFileClose(file);
  EXPECT_NE(directory.read("Vesk32KezVM.ini").find("CaseSensitiveFileMode=0"), std::string::npos);
}

// The sandbox keeps its own switches; the menu only flips them, and turning one on asks first.
TEST(Preferences, TheSecurityEntriesFlipTheSandboxSwitches) {
  // Static, so that the lambda can read it without a capture.
  static bool agreed = false;
  security::confirmReenabling = [](const wchar_t*) { return agreed; };
  const struct {
    std::uint32_t command;
    // A reference, so each check reads the live switch instead of a copy made when the table was
    // built.
    const std::int32_t& allowed;
  } cases[] = {
      {208, security::allowFileAccess}, {224, security::allowImageWrite}, {240, security::allowSocketAccess}};
  for (const auto& [command, allowed] : cases) {
    SCOPED_TRACE(command);
    ASSERT_EQ(allowed, 1);
    // Turning a switch off succeeds although agreed is still false in the first case; only turning
    // it on depends on the answer. Each case therefore goes 1, 0, 0, 1 and ends as it began.
    HandlePrefsMenu(command);
    EXPECT_EQ(allowed, 0);
    agreed = false;
    HandlePrefsMenu(command);
    EXPECT_EQ(allowed, 0);
    agreed = true;
    HandlePrefsMenu(command);
    EXPECT_EQ(allowed, 1);
  }
  // Removes the global hook, so that later tests do not get this test's answer.
  security::confirmReenabling = nullptr;
}

}  // namespace
}  // namespace jexlet
