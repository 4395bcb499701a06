/*
 * Exercises the file and directory layer against real files, pipes and devices. A JXFile record
 * carries a session number and a handle, and the layer checks both before it acts, so many cases
 * are about records it must refuse. Failures come back as false or an empty optional, which keeps
 * them apart from a read of zero bytes at the end. The directory cases walk entries by 1-based
 * index, and the last test checks the conversion of calendar times to seconds since 1901.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/FilePlugin/file_layer.h"
#include "plugins/FilePlugin/jexlet_time.h"
#include "plugins/support/win32_text.h"

namespace jexlet::files {
namespace {

constexpr std::int32_t session = 0x1234;

// A fresh directory of real files, and the file layer started for one run. The process's standard
// handles, which some cases replace, are given back afterwards.
class FileLayer : public testing::Test {
 protected:
  // The standard handles are saved first because cases replace them. The folder's name joins
  // process id and test name, so runs side by side do not meet in one folder.
  FileLayer() {
    for (int i = 0; i < 3; ++i) standardHandles[i] = GetStdHandle(standardStreams[i]);
    init(session);
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    folder = toUtf8(temporary) + "jexlet-files-" + std::to_string(GetCurrentProcessId()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryW(toUtf16(folder).c_str(), nullptr);
  }
  // The case mode is global and is reset here in case a test ended early. Files go before the
  // folder, since RemoveDirectoryW removes empty directories alone.
  ~FileLayer() override {
    caseSensitiveFileMode = 0;
    for (const std::string& name : made) DeleteFileW(toUtf16(name).c_str());
    RemoveDirectoryW(toUtf16(folder).c_str());
    for (int i = 0; i < 3; ++i) SetStdHandle(standardStreams[i], standardHandles[i]);
  }

  // Notes the name for deletion before the file exists; a name that is never created does no harm
  // there.
  std::string path(std::string_view name) {
    made.push_back(folder + "\\" + std::string{name});
    return made.back();
  }

  static std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span{text}); }

  // Makes a single read of at most room bytes. A failed read is reported as a test failure and
  // gives an empty text, so a result of "" without a failure means zero bytes were read.
  static std::string readAll(const JXFile& file, std::size_t room = 100) {
    std::string text(room, '\0');
    const std::optional<std::uint32_t> count = read(file, std::as_writable_bytes(std::span{text}));
    EXPECT_TRUE(count.has_value());
    text.resize(count.value_or(0));
    return text;
  }

  JXFile opened(std::string_view name, bool writable) {
    JXFile file{};
    EXPECT_TRUE(open(file, name, writable)) << name;
    return file;
  }

  std::string folder;
  std::vector<std::string> made;
  // The order matches the records filled by stdioHandlesInto: input, output, error.
  static constexpr DWORD standardStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE standardHandles[3];
};

TEST_F(FileLayer, WritingKeepsExistingBytesAndReadingStopsAtTheEnd) {
  const std::string name = path("data.bin");
  JXFile file{};
  // Opening for reading does not create a missing file, while opening as writable below does.
  EXPECT_FALSE(open(file, name, false));
  EXPECT_EQ(file.sessionID, 0);

  file = opened(name, true);
  EXPECT_EQ(file.sessionID, session);
  EXPECT_EQ(file.writable, 1);
  EXPECT_TRUE(write(file, bytesOf("hello world")));
  EXPECT_EQ(position(file), 11u);
  EXPECT_TRUE(close(file));
  EXPECT_EQ(file.handle, 0u);

  file = opened(name, true);
  EXPECT_EQ(position(file), 0u);
  EXPECT_EQ(size(file), 11u);
  // Opening an existing file as writable neither empties it nor moves to its end, so J replaces
  // the h and the size stays 11.
  EXPECT_TRUE(write(file, bytesOf("J")));
  EXPECT_TRUE(close(file));

  file = opened(name, false);
  EXPECT_FALSE(write(file, bytesOf("x")));
  EXPECT_EQ(readAll(file, 5), "Jello");
  EXPECT_EQ(atEnd(file), false);
  EXPECT_EQ(readAll(file), " world");
  EXPECT_EQ(atEnd(file), true);
  // Reading at the end succeeds with zero bytes.
  EXPECT_EQ(readAll(file), "");
  EXPECT_TRUE(setPosition(file, 6));
  EXPECT_EQ(readAll(file), "world");
  EXPECT_TRUE(flush(file));
  // A record opened for reading may not change the file, so the size below is still 11.
  EXPECT_FALSE(truncate(file, 2));
  EXPECT_EQ(size(file), 11u);
  EXPECT_TRUE(close(file));
}

TEST_F(FileLayer, PositionsAndSizesBeyondFourGigabytes) {
  const std::string name = path("sparse.bin");
  JXFile file = opened(name, true);
  DWORD ignored;
  // Marks the file as sparse, so that the gap before the written bytes need not take up disk
  // space.
  DeviceIoControl(reinterpret_cast<HANDLE>(file.handle), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored,
                  nullptr);
  // 5 << 30 is 5368709120, above the 4294967296 that 32 bits can count, so losing the upper half
  // would show.
  constexpr std::uint64_t beyond = 5ull << 30;
  EXPECT_TRUE(setPosition(file, beyond));
  EXPECT_TRUE(write(file, bytesOf("end")));
  EXPECT_EQ(position(file), beyond + 3);
  EXPECT_EQ(size(file), beyond + 3);
  EXPECT_TRUE(truncate(file, beyond + 1));
  EXPECT_EQ(size(file), beyond + 1);
  // Truncating leaves the position at the new end, two bytes before where the write had left it.
  EXPECT_EQ(position(file), beyond + 1);
  EXPECT_TRUE(truncate(file, 0));
  // As a signed 64-bit offset this value would be -1, so it has to be refused and not passed on.
  EXPECT_FALSE(setPosition(file, UINT64_MAX));
  EXPECT_FALSE(truncate(file, UINT64_MAX));
  EXPECT_EQ(size(file), 0u);
  EXPECT_TRUE(close(file));
}

TEST_F(FileLayer, IoErrorsAreFailuresNotTheEnd) {
  // Under Wine drive Z: is the root of the host system. On Linux, writing to /dev/full fails for
  // lack of space, and reading /proc/self/mem at address 0 gives an error.
  JXFile full = opened("Z:\\dev\\full", true);
  EXPECT_FALSE(write(full, bytesOf("x")));
  JXFile memory = opened("Z:\\proc\\self\\mem", false);
  std::byte buffer[16];
  // An empty optional means an error; the end of a file would give a count of 0.
  EXPECT_FALSE(read(memory, buffer).has_value());
  EXPECT_TRUE(close(full));
  EXPECT_TRUE(close(memory));
}

TEST_F(FileLayer, StaleClosedAndForgedRecordsAreRefused) {
  const std::string name = path("a.txt");
  JXFile file = opened(name, true);
  // The copy keeps the handle value after close() has cleared the original record.
  JXFile copy = file;
  EXPECT_TRUE(close(file));

  // Opened again, the file is likely to get the closed handle's value back.
  JXFile earlierRun = opened(name, false);
  earlierRun.sessionID = session + 1;

  // A handle that is really open in this process, but which the layer did not open itself.
  const HANDLE foreign = CreateFileW(toUtf16(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  JXFile forged{};
  forged.sessionID = session;
  forged.handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(foreign));

  // A closed record and one from another session are refused silently. A record with the current
  // session whose handle the layer does not recognise draws the warning.
  const struct {
    JXFile* record;
    const char* warning;
  } cases[] = {{&file, ""},
               {&copy, "WARNING: Manufactured file handle detected!\n"},
               {&earlierRun, ""},
               {&forged, "WARNING: Manufactured file handle detected!\n"}};
  for (const auto& [record, warning] : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(valid(record));
    std::byte buffer[4];
    EXPECT_FALSE(read(*record, buffer).has_value());
    EXPECT_FALSE(position(*record).has_value());
    EXPECT_FALSE(close(*record));
    const std::string printed = testing::internal::GetCapturedStdout();
    // Several refused calls run under one capture and may each print, so the beginning alone is
    // compared.
    EXPECT_EQ(printed.substr(0, std::string_view{warning}.size()), warning);
    // An empty prefix matches whatever was printed, so silence needs a check of its own.
    if (!*warning) {
      EXPECT_EQ(printed, "");
    }
  }
  EXPECT_FALSE(valid(nullptr));

  JXFile open = opened(name, false);
  // Starting the layer again, even with the same session number, makes it forget the handles it
  // had open.
  init(session);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(valid(&open));
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  CloseHandle(foreign);
}

TEST_F(FileLayer, NamesAreTakenWholeOrRefused) {
  // Folder, separator and filler add up to exactly MAX_PATH = 260 characters, the longest name
  // accepted; one more n is refused.
  const std::string longest = folder + "\\" + std::string(MAX_PATH - folder.size() - 1, 'n');
  JXFile file{};
  // The 77 is a marker: a name that is refused for its length leaves the record untouched.
  file.sessionID = 77;
  EXPECT_FALSE(open(file, longest + "n", true));
  EXPECT_EQ(file.sessionID, 77);
  // The name has a null character in its middle. Windows would stop there and create "cut", so the
  // next line checks that no such file exists.
  EXPECT_FALSE(open(file, path("cut") + std::string{"\0.txt", 5}, true));
  EXPECT_EQ(GetFileAttributesW(toUtf16(path("cut")).c_str()), INVALID_FILE_ATTRIBUTES);

  file = opened(path(longest.substr(folder.size() + 1)), true);
  EXPECT_TRUE(close(file));

  // The literal is split because the e that follows would otherwise be read as another hex digit
  // of \x9F.
  const std::string unicode = path(
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC.txt");
  file = opened(unicode, true);
  EXPECT_TRUE(close(file));
  EXPECT_NE(GetFileAttributesW(toUtf16(unicode).c_str()), INVALID_FILE_ATTRIBUTES);
  const std::string renamed = path("renamed.txt");
  EXPECT_TRUE(rename(unicode, renamed));
  file = opened(path("other.txt"), true);
  EXPECT_TRUE(close(file));
  // Renaming does not replace a file that already has the new name.
  EXPECT_FALSE(rename(renamed, path("other.txt")));
  EXPECT_TRUE(remove(renamed));
  EXPECT_FALSE(remove(renamed));
}

TEST_F(FileLayer, APipeIsAtItsEndOnlyWhenEmptyAndBroken) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  SetStdHandle(STD_INPUT_HANDLE, reader);
  JXFile streams[3];
  // The answer has one bit for each stream, so 7 means that all three are present.
  EXPECT_EQ(stdioHandlesInto(streams), 7u);
  JXFile& input = streams[0];
  EXPECT_EQ(input.writable, 0);
  EXPECT_EQ(streams[1].writable, 1);
  EXPECT_EQ(input.isConsole, 0);

  DWORD written;
  WriteFile(writer, "ab", 2, &written, nullptr);
  EXPECT_EQ(atEnd(input), false);
  EXPECT_EQ(readAll(input, 1), "a");
  // With the writer gone the pipe is broken, but the b is still in it, so this is not yet the end.
  CloseHandle(writer);
  EXPECT_EQ(atEnd(input), false);
  EXPECT_EQ(position(input), 0u);
  EXPECT_EQ(size(input), 0u);
  // A pipe has no position: the call is accepted without effect, and the next read still gets the
  // b.
  EXPECT_TRUE(setPosition(input, 10));
  EXPECT_EQ(readAll(input), "b");
  EXPECT_EQ(atEnd(input), true);
  EXPECT_EQ(readAll(input), "");
  EXPECT_TRUE(close(input));
}

// A device answers no question about its end: a read that finds nothing is its end, for every record
// of the handle, until a read finds bytes again.
TEST_F(FileLayer, ADeviceIsAtItsEndOnceAReadFindsNothing) {
  // NUL is a character device whose reads succeed with zero bytes.
  const HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_EQ(GetFileType(device), static_cast<DWORD>(FILE_TYPE_CHAR));
  SetStdHandle(STD_INPUT_HANDLE, device);
  JXFile streams[3], again[3];
  stdioHandlesInto(streams);
  EXPECT_EQ(atEnd(streams[0]), false);
  // A read that asks for nothing says nothing about the end, so it must not set the mark.
  EXPECT_EQ(readAll(streams[0], 0), "");
  EXPECT_EQ(atEnd(streams[0]), false);
  EXPECT_EQ(readAll(streams[0]), "");
  EXPECT_EQ(atEnd(streams[0]), true);
  // These are new records for the same handle, and they already see the end that was found through
  // the first ones.
  stdioHandlesInto(again);
  EXPECT_EQ(atEnd(again[0]), true);
  EXPECT_TRUE(close(streams[0]));
}

TEST_F(FileLayer, AProcessWithoutStandardStreamsGetsRecordsThatAreRefused) {
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
  JXFile streams[3];
  stdioHandlesInto(streams);
  // A missing stream gets handle 0, and using the record is then refused with a printed warning.
  EXPECT_EQ(streams[1].handle, 0u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(write(streams[1], bytesOf("x")));
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST_F(FileLayer, ListsADirectoryEntryByEntry) {
  for (const char* name : {"b.txt", "a.txt", "c.txt"}) {
    JXFile file = opened(path(name), true);
    // Each file holds its own name, which is where the expected size of 5 comes from.
    write(file, bytesOf(name));
    close(file);
  }
  ASSERT_TRUE(createDirectory(folder + "\\sub"));
  EXPECT_FALSE(createDirectory(folder + "\\sub"));

  std::vector<std::string> names;
  DirectoryEntry entry;
  // Indices start at 1, and the walk ends at the first result other than Found. The expected list
  // shows that "." and ".." are left out.
  for (std::int32_t index = 1; lookup(folder, index, entry) == Lookup::Found; ++index) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.isDirectory, entry.name == "sub") << entry.name;
    EXPECT_EQ(entry.size, entry.isDirectory ? 0u : 5u) << entry.name;
    // The number is the start of 2000 in seconds since 1901, the same value as in the table of the
    // last test.
    EXPECT_GT(entry.modificationTime, 3124137600u) << entry.name;
    EXPECT_FALSE(entry.isSymlink);
  }
  // The order of entries is up to the file system, so the names are sorted before they are
  // compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "sub"}));

  // Asking out of turn, or for another directory in between, restarts the search and loses nothing.
  DirectoryEntry second, third, again;
  EXPECT_EQ(lookup(folder, 2, second), Lookup::Found);
  EXPECT_EQ(lookup(folder + "\\sub", 1, entry), Lookup::NoEntry);
  EXPECT_EQ(lookup(folder, 3, third), Lookup::Found);
  EXPECT_EQ(lookup(folder, 2, again), Lookup::Found);
  EXPECT_EQ(again.name, second.name);
  EXPECT_NE(third.name, second.name);
  EXPECT_EQ(lookup(folder, 0, entry), Lookup::NoEntry);
  // The folder has four entries, so 5 is the first index past the end.
  EXPECT_EQ(lookup(folder, 5, entry), Lookup::NoEntry);
  EXPECT_EQ(lookup(folder, 6, entry), Lookup::NoEntry);
  // A directory that cannot be searched is told apart from one that has no such entry.
  EXPECT_EQ(lookup(folder + "\\missing", 1, entry), Lookup::BadDirectory);

  EXPECT_EQ(entryLookup(folder, "A.TXT", entry), Lookup::Found);
  // The entry carries the name as it was asked for, not as it is stored on disk.
  EXPECT_EQ(entry.name, "A.TXT");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_NE(entry.permissions, 0u);
  EXPECT_EQ(entryLookup(folder, "nothing", entry), Lookup::NoEntry);

  // A directory with entries in it is not deleted. The empty "sub" has to go here, because the
  // fixture deletes files and then the folder alone.
  EXPECT_FALSE(deleteDirectory(folder));
  EXPECT_TRUE(deleteDirectory(folder + "\\sub"));
}

TEST_F(FileLayer, ListsAndFindsDrives) {
  DirectoryEntry entry;
  // An empty path stands for the list of drives.
  EXPECT_EQ(lookup("", 1, entry), Lookup::Found);
  EXPECT_EQ(entry.name, "C:");
  EXPECT_TRUE(entry.isDirectory);
  std::int32_t count = 1;
  while (lookup("", count + 1, entry) == Lookup::Found) ++count;
  // GetLogicalDrives sets one bit per drive letter, and the mask keeps the 26 bits for A to Z.
  EXPECT_EQ(count, std::popcount(GetLogicalDrives() & 0x3FFFFFF));
  EXPECT_EQ(entryLookup("", "c:", entry), Lookup::Found);
  EXPECT_EQ(entry.name, "C:");
  EXPECT_EQ(entryLookup("", "c", entry), Lookup::NoEntry);
}

TEST_F(FileLayer, ReadsTheModeOfANonAsciiPath) {
  // The accented letters take two bytes each in UTF-8, so a path passed on without conversion
  // would not find the file.
  const std::string name = "\xC3\xA9t\xC3\xA9.txt";
  JXFile file = opened(path(name), true);
  close(file);
  DirectoryEntry entry;
  EXPECT_EQ(lookup(folder, 1, entry), Lookup::Found);
  EXPECT_EQ(entry.name, name);
  EXPECT_NE(entry.permissions, 0777u);
  EXPECT_EQ(entryLookup(folder, name, entry), Lookup::Found);
  EXPECT_NE(entry.permissions, 0u);
}

TEST_F(FileLayer, TheCaseSensitiveModeRefusesNamesThatDifferInCaseAlone) {
  JXFile file = opened(path("Mixed.txt"), true);
  close(file);
  caseSensitiveFileMode = 1;
  EXPECT_TRUE(valid(&file) == false);
  file = opened(path("Mixed.txt"), false);
  close(file);
  // Windows itself would open Mixed.txt under this name; in this mode the layer has to compare the
  // spelling.
  EXPECT_FALSE(open(file, folder + "\\mixed.txt", false));
  EXPECT_EQ(file.sessionID, 0);
  EXPECT_FALSE(remove(folder + "\\MIXED.TXT"));
  // A new file can still be created in this mode, since there is no stored name to differ from.
  file = opened(path("new\xC3\xA9.txt"), true);
  close(file);
  DirectoryEntry entry;
  EXPECT_EQ(lookup(folder, 1, entry), Lookup::Found);
  std::string upper = folder;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // The folder's own name contains lower-case letters, so its upper-case form differs and is
  // refused until the mode is off again.
  EXPECT_EQ(lookup(upper, 1, entry), Lookup::BadDirectory);
  caseSensitiveFileMode = 0;
  EXPECT_EQ(lookup(upper, 1, entry), Lookup::Found);
}

TEST(JexletTime, CountsLocalSecondsFrom1901) {
  // From 1901 to 2000 there are 99 * 365 + 24 = 36159 days, or 3124137600 seconds. The cases
  // around the end of February check that 1904 and 2000 count as leap years, and the last one lies
  // close below the limit of 32 bits, 4294967295.
  const struct {
    CalendarTime time;
    std::uint32_t seconds;
  } cases[] = {
      {{1901, 1, 1, 0, 0, 0}, 0},
      {{2000, 1, 1, 0, 0, 0}, 3124137600u},
      {{2000, 3, 1, 0, 0, 0}, 3124137600u + 60 * 86400},
      {{1904, 2, 29, 23, 59, 59}, (3 * 365 + 59) * 86400u - 1 + 86400},
      {{2036, 12, 31, 23, 59, 59}, 4291833599u},
  };
  for (const auto& [time, seconds] : cases) EXPECT_EQ(jexletSeconds(time), seconds) << time.year;
}

}  // namespace
}  // namespace jexlet::files
