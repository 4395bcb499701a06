/*
 * Puts paths to isAccessiblePathName twice, once for reading and once for writing, and compares
 * the answers with a table. The directories are passed in as an argument, so the tests create no
 * files, share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/SecurityPlugin/sandbox.h"

namespace jexlet::security {
namespace {

TEST(Sandbox, AllowsOnlyInsideItsDirectories) {
  // The untrusted directory as the ini file gives it, the resource directory as the registry does.
  const SandboxDirectories directories{"C:\\Users\\me\\My Jexlet", "C:\\res\\"};
  const std::string untrusted{directories.untrusted};
  // Whole components must match, in exact case: "My JexletEvil" and "C:\resource" merely share a
  // prefix with an allowed directory. A component that begins with two dots is refused even where
  // it would stay inside, as "\sub\.." does. The last two rows bracket the length limit: a path of
  // pathLimit - 1 characters passes, one of pathLimit does not.
  const struct {
    std::string path;
    bool read, write;
  } cases[] = {
      {untrusted, true, true},
      {untrusted + "\\a.txt", true, true},
      {untrusted + "/sub/a.txt", true, true},
      {untrusted + "\\", true, true},
      {untrusted + "\\..\\secret", false, false},
      {untrusted + "\\sub\\..", false, false},
      {untrusted + "\\..name", false, false},
      {untrusted + "Evil\\a.txt", false, false},
      {"c:\\users\\me\\my jexlet\\a.txt", false, false},
      {"C:\\res\\a.txt", true, false},
      {"C:\\res", false, false},
      {"C:\\res\\..\\secret", false, false},
      {"C:\\res\\../secret", false, false},
      {"C:\\resource\\a.txt", false, false},
      {"C:\\Users\\me", false, false},
      {"a.txt", false, false},
      {"", false, false},
      {untrusted + "\\" + std::string(pathLimit - untrusted.size() - 2, 'x'), true, true},
      {untrusted + "\\" + std::string(pathLimit - untrusted.size() - 1, 'x'), false, false},
  };
  for (const auto& [path, read, write] : cases) {
    EXPECT_EQ(isAccessiblePathName(path, false, directories), read) << path;
    EXPECT_EQ(isAccessiblePathName(path, true, directories), write) << path;
  }
}

TEST(Sandbox, ADirectoryThatCouldNotBeResolvedAllowsNothing) {
  for (const char* path : {"\\\\server\\share\\a", "\\a", "C:\\a", ""})
    EXPECT_FALSE(isAccessiblePathName(path, false, {"", ""})) << path;
}

}  // namespace
}  // namespace jexlet::security
