/*
 * Runs the image-file functions against real files in a scratch directory: knowing an image by its
 * header, opening, reading, writing, replacing and finding it, and deriving names and paths from
 * it. Much of the outcome arrives in globals such as imageName, imagePath, vmName and
 * primFailCode, so the tests assign those they depend on before the call. Relative names resolve
 * into the scratch directory while it exists, because it is then the current directory. The later
 * tests cover the attribute strings and the long forms of short names.
 */
#include "host/image_file.h"

#include <gtest/gtest.h>

#include "host/attributes.h"
#include "host/command_line.h"
#include "host/output.h"
#include "host/unwired.h"
#include "tests/host/scratch_directory.h"
#include "vm/interpreter/primitive_state.h"

namespace jexlet {
namespace {

using test::ScratchDirectory;

// Gives the four bytes in the machine's own order, so word(imageFormat) is a native header and the
// byte-swapped value stands for an image written with the other order.
std::string word(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
constexpr std::uint32_t imageFormat = 6521;

TEST(ImageFile, KnowsAnImageByItsHeaderWord) {
  const ScratchDirectory directory;
  // The expected length counts from the header word, not from the start of the file: the prefixed
  // case holds 512 + 4 + 28 = 544 bytes and yields 32. The prefix-only case has just 2 bytes after
  // its 512, too few for a header word, so it yields 0.
  struct {
    const char* name;
    std::string bytes;
    std::uint64_t length;
  } cases[] = {
      {"native.image", word(imageFormat) + std::string(60, 'x'), 64},
      {"swapped.image", word(__builtin_bswap32(imageFormat)) + std::string(12, 'x'), 16},
      {"prefixed.image", std::string(512, '#') + word(imageFormat) + std::string(28, 'x'), 32},
      {"text.image", std::string(600, 'a'), 0},
      {"short.image", "ab", 0},
      {"prefix-only.image", std::string(514, '#'), 0},
  };
  for (const auto& c : cases) {
    directory.write(c.name, c.bytes);
    EXPECT_EQ(JexletImageLength(directory.path(c.name)), c.length) << c.name;
  }
  EXPECT_EQ(JexletImageLength(directory.path("missing.image")), 0u);
}

TEST(ImageFile, OpensReadsWritesAndCutsAtClose) {
  const ScratchDirectory directory;
  const std::string name = directory.path("snap.image");
  directory.write("snap.image", "0123456789");
  EXPECT_EQ(jxImageFileOpen(name.c_str(), "ab"), jxImageFile::None);
  EXPECT_EQ(jxImageFileOpen(name.c_str(), nullptr), jxImageFile::None);

  jxImageFile file = jxImageFileOpen(name.c_str(), "rb");
  ASSERT_NE(file, jxImageFile::None);
  char buffer[4];
  jxImageFileSeek(file, 6);
  // The count returned is of items, not bytes: two items of 2 bytes from offset 6 give "6789" and
  // leave the position at 6 + 4 = 10.
  EXPECT_EQ(jxImageFileRead(buffer, 2, 2, file), 2u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(jxImageFilePosition(file), 10u);
  EXPECT_TRUE(jxImageFileClose(file));
  EXPECT_EQ(directory.read("snap.image"), "0123456789");  // reading never cuts

  file = jxImageFileOpen(name.c_str(), "wb");
  ASSERT_NE(file, jxImageFile::None);
  EXPECT_EQ(directory.read("snap.image"), "");
  EXPECT_EQ(jxImageFileWrite("abcdef", 3, 2, file), 2u);
  // Closing a written file cuts it at the current position. Six bytes were written, so going back
  // to 4 before the close leaves "abcd".
  jxImageFileSeek(file, 4);
  EXPECT_TRUE(jxImageFileFlush(file));
  EXPECT_TRUE(jxImageFileClose(file));
  EXPECT_EQ(directory.read("snap.image"), "abcd");
}

TEST(ImageFile, AShortReadInAHeadlessRunStopsWithoutAsking) {
  const ScratchDirectory directory;
  directory.write("short.image", "abc");
  fHeadlessImage = true;
  const jxImageFile file = jxImageFileOpen(directory.path("short.image").c_str(), "rb");
  char buffer[8];
  EXPECT_EQ(jxImageFileRead(buffer, 1, 8, file), 3u);
  // The first read used up all three bytes, so no whole item of 4 is left.
  EXPECT_EQ(jxImageFileRead(buffer, 4, 1, file), 0u);
  jxImageFileClose(file);
  // The flag is global and would change how later tests in this process behave.
  fHeadlessImage = false;
}

TEST(ImageFile, ReplacesAndDeletes) {
  const ScratchDirectory directory;
  directory.write("new.tmp", "new");
  directory.write("old.image", "old");
  EXPECT_TRUE(jxImageFileReplace(directory.path("new.tmp").c_str(), directory.path("old.image").c_str()));
  EXPECT_EQ(directory.read("old.image"), "new");
  EXPECT_EQ(directory.read("new.tmp"), "<missing>");
  // The first replace moved new.tmp away, so there is no source for a second one.
  EXPECT_FALSE(jxImageFileReplace(directory.path("new.tmp").c_str(), directory.path("old.image").c_str()));
  jxImageFileDelete(directory.path("old.image").c_str());
  EXPECT_EQ(directory.read("old.image"), "<missing>");
}

TEST(ImageFile, ANameLongerThanWindowsTakesFailsThePrimitive) {
  // Cleared first so that failed() can only tell of the open below, and cleared again afterwards
  // for the tests that follow.
  primFailCode = PrimitiveFailureCode::None;
  const std::string name = "C:\\" + std::string(300, 'n');
  EXPECT_EQ(jxImageFileOpen(name.c_str(), "rb"), jxImageFile::None);
  EXPECT_TRUE(failed());
  primFailCode = PrimitiveFailureCode::None;
}

TEST(ImageFile, FindsTheOnlyImageOfTheDirectory) {
  const ScratchDirectory directory;
  imageName.clear();
  // findImageFile takes no path: it searches the current directory and answers through imageName.
  EXPECT_FALSE(findImageFile());
  directory.write("\xc3\xa9.image", word(imageFormat));
  EXPECT_TRUE(findImageFile());
  EXPECT_EQ(imageName, "\xc3\xa9.image");
  directory.write("second.image", word(imageFormat));
  imageName.clear();
  // Two images are ambiguous, so neither is chosen and imageName stays empty.
  EXPECT_FALSE(findImageFile());
  EXPECT_EQ(imageName, "");
}

TEST(ImageFile, PathsEndInOneBackslashAlsoAtADrivesRoot) {
  vmName = "C:\\vm\\Vesk32KezVM.exe";
  imageName = "C:\\a.image";
  ASSERT_TRUE(SetupFilesAndPath());
  EXPECT_EQ(imagePath, "C:\\");
  EXPECT_EQ(vmPath, "C:\\vm\\");
  const ScratchDirectory directory;
  // A relative image name is made absolute in place, against the current directory, and imagePath
  // then follows from the full name.
  imageName = "rel.image";
  ASSERT_TRUE(SetupFilesAndPath());
  EXPECT_EQ(imageName, directory.path("rel.image"));
  EXPECT_EQ(imagePath, directory.path(""));
}

TEST(ImageFile, TheImageMayRenameItselfWithinTheLimit) {
  imageName = "C:\\img\\old.image";
  // A name without a directory keeps that of the present image; one with a directory replaces the
  // whole name.
  EXPECT_TRUE(imageNamePutLength("new.image", 9));
  EXPECT_EQ(imageName, "C:\\img\\new.image");
  EXPECT_TRUE(imageNamePutLength("D:\\x\\y.image", 12));
  EXPECT_EQ(imageName, "D:\\x\\y.image");
  const std::string tooLong(maxImageNameUnits, 'z');
  EXPECT_FALSE(imageNamePutLength(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())));
  // Three units under the refused length, but the present directory "D:\x\" adds five, so the
  // joined name ends up two units over it. The limit must therefore be checked after joining.
  const std::string fitsAloneButNotInTheDirectory(maxImageNameUnits - 3, 'z');
  EXPECT_FALSE(imageNamePutLength(fitsAloneButNotInTheDirectory.data(),
                                  static_cast<std::uint32_t>(fitsAloneButNotInTheDirectory.size())));
  // Refused names leave the previous one untouched.
  EXPECT_EQ(imageName, "D:\\x\\y.image");
  imageName = "bare.image";
  EXPECT_TRUE(imageNamePutLength("other.image", 11));
  EXPECT_EQ(imageName, "other.image");
}

TEST(ImageFile, AttributesNameTheCommandLineAndThePlatform) {
  vmName = "C:\\vm\\Vesk32KezVM.exe";
  // Negative indexes count into the first list after the program name, so -1 is "--headless" and
  // -2 is "a.image". Positive ones count through the second list from 1. Past either end the
  // answer is null, and index 0 comes from vmName instead.
  setCommandLineAttributes({"vm.exe", "--headless", "a.image"}, {"a.image", "x"});
  EXPECT_STREQ(GetAttributeString(0), "C:\\vm\\Vesk32KezVM.exe");
  EXPECT_STREQ(GetAttributeString(1), "a.image");
  EXPECT_STREQ(GetAttributeString(2), "x");
  EXPECT_EQ(GetAttributeString(3), nullptr);
  EXPECT_STREQ(GetAttributeString(-1), "--headless");
  EXPECT_STREQ(GetAttributeString(-2), "a.image");
  EXPECT_EQ(GetAttributeString(-3), nullptr);
  EXPECT_STREQ(GetAttributeString(1001), "Win32");
  EXPECT_STREQ(GetAttributeString(1003), "IX86");
  EXPECT_STREQ(GetAttributeString(1004), "Kez[Vesk]");
  EXPECT_EQ(GetAttributeString(2000), nullptr);
  // The rest of this text varies with the build, so only its start is compared.
  EXPECT_EQ(std::string(GetAttributeString(1006)).rfind("Win32 built on ", 0), 0u);
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST(ImageFile, ShortNamesGrowLongAndLocalNamesAreKnown) {
  const ScratchDirectory directory;
  directory.write("a rather long file name.image", "x");
  wchar_t shortName[MAX_PATH];
  const std::wstring longWide = toUtf16(directory.path("a rather long file name.image"));
  // The system can only shorten the path of a file that exists, which is why the file is written
  // first.
  ASSERT_GT(GetShortPathNameW(longWide.c_str(), shortName, MAX_PATH), 0u);
  std::string path = toUtf8(shortName);
  ASSERT_TRUE(LongFileNameFromPossiblyShortName(path));
  EXPECT_EQ(path, directory.path("a rather long file name.image"));
  std::string missing = directory.path("none.image");
  EXPECT_FALSE(LongFileNameFromPossiblyShortName(missing));
  // isLocalFileName judges by imagePath, so this must be set before the two checks.
  imagePath = directory.path("");
  EXPECT_TRUE(isLocalFileName(directory.path("x.st")));
  EXPECT_FALSE(isLocalFileName("C:\\elsewhere\\x.st"));
}

}  // namespace
}  // namespace jexlet
