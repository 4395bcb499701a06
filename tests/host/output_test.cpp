/*
 * Checks where the host's messages go: to the current output, to the log file that mirrors it, and
 * to standard error when a headless run aborts. LogTest points logName at a file in a fresh
 * directory for each test, so reading "<missing>" proves that nothing was logged. The remaining
 * tests cover the log directory, the phase times and the stack of output redirections.
 */
#include "host/output.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/host/scratch_directory.h"
#include "vm/host.h"

namespace jexlet {
namespace {

using test::ScratchDirectory;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    logName = directory.path("vm.log");
    // The mirror is written only while this is false, so it must not depend on how the tests were
    // started.
    fIsConsole = false;
  }
  void TearDown() override { logName.clear(); }
  ScratchDirectory directory;
};

TEST_F(LogTest, MirrorsEachConversionTheRuntimeKnows) {
  // The pointer prints as eight digits without a 0x prefix, and the precision 3 is taken from the
  // arguments, which cuts "abcdef" to "abc".
  jxPrintf("\t[%p] %.*s + %d in %s\n", reinterpret_cast<void*>(0x401000), 3, "abcdef", 3, "vm.exe");
  jxPrintf("%f %d %g\n", 1.5, 7, 0.25);
  jxFprintf(stderr, "to %s\n", "stderr");
  EXPECT_EQ(directory.read("vm.log"), "\t[00401000] abc + 3 in vm.exe\n1.500000 7 0.25\nto stderr\n");
}

TEST_F(LogTest, MirrorsLongMessagesWhole) {
  const std::string text(1500, 'w');  // past what a fixed 1024-character buffer takes
  jxPrintf("%s|", text.c_str());
  EXPECT_EQ(directory.read("vm.log"), text + "|");
}

TEST_F(LogTest, OtherThreadsWriteTheLogAtOnce) {
  std::thread{[] { jxPrintf("from %s\n", "a thread"); }}.join();
  EXPECT_EQ(directory.read("vm.log"), "from a thread\n");
}

TEST_F(LogTest, AConsoleGetsNoMirror) {
  fIsConsole = true;
  jxPrintf("quiet\n");
  fIsConsole = false;
  EXPECT_EQ(directory.read("vm.log"), "<missing>");
}

TEST_F(LogTest, SystemErrorsArePrintedWithTheirCodeAndText) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  printLastError("open");
  // Set afresh, because the calls made while printing may have changed the thread's last error.
  SetLastError(ERROR_FILE_NOT_FOUND);
  vprintLastError("open %s", "a.image");  // the formatting does not lose the error
  const std::string log = directory.read("vm.log");
  EXPECT_EQ(log.rfind("open (2) -- ", 0), 0u) << log;
  EXPECT_NE(log.find("\nopen a.image (2: "), std::string::npos) << log;
  // The string compared with is the two lines without any system text, so a longer log shows that
  // text was added.
  EXPECT_GT(log.size(), std::string("open (2) -- \nopen a.image (2: )\n").size()) << "no system text";
}

// A module DLL that is there but does not load is reported under the name tried; one that is not
// there is not.
TEST_F(LogTest, ALibraryThatDoesNotLoadIsReported) {
  // The file exists but is no valid executable, so loading fails for another reason than absence.
  // The loader itself adds ".dll" to the name given.
  directory.write("damaged.dll", std::string(4096, 'M'));
  EXPECT_EQ(ioLoadModule(directory.path("absent")), nullptr);
  EXPECT_EQ(directory.read("vm.log"), "<missing>");
  EXPECT_EQ(ioLoadModule(directory.path("damaged")), nullptr);
  const std::string log = directory.read("vm.log");
  EXPECT_NE(log.find("LoadLibrary(" + directory.path("damaged.dll") + ") ("), std::string::npos) << log;
}

TEST(Output, TheLogDirectoryKeepsItsLimit) {
  ASSERT_TRUE(ioSetLogDirectoryOfSize("C:\\logs", 7));
  const std::string tooLong(maxPathBytes, 'd');
  EXPECT_FALSE(ioSetLogDirectoryOfSize(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())));
  EXPECT_STREQ(ioGetLogDirectory(), "C:\\logs");
}

TEST(Output, PhaseTimesRoundToMilliseconds) {
  // Microseconds go in: 1999600 is 1999.6 ms and rounds up to 2.000 s, while 1499 is 1.499 ms and
  // rounds down to 0.001.
  EXPECT_EQ(secondsText(1999600), "2.000");
  EXPECT_EQ(secondsText(500000), "0.500");
  EXPECT_EQ(secondsText(1499), "0.001");
}

TEST(Output, AHeadlessAbortSaysWhyOnStandardErrorAndFails) {
  fHeadlessImage = true;
  // The abort runs in a child process, so the test program survives it.
  EXPECT_EXIT(abortMessage("Color depth %d not supported", 2), testing::ExitedWithCode(-1),
              "Color depth 2 not supported");
  fHeadlessImage = false;
}

}  // namespace
}  // namespace jexlet

namespace jexlet {
namespace {

TEST(Output, RedirectionsStackUpToFour) {
  const ScratchDirectory directory;
  const std::string name = directory.path("out.txt");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pushOutputFile(name.c_str()));
  jxPrintf("one %d\n", 1);
  ASSERT_TRUE(pushOutputStream(stderr));
  jxPrintf("to stderr\n");
  ASSERT_TRUE(pushOutputFile(name.c_str()));
  // This fourth push fills the stack. The file already holds "one 1", and the text expected below
  // shows that opening it again keeps what is there.
  ASSERT_TRUE(pushOutputFile(name.c_str()));
  // A refused push leaves the top as it was, so "four" still reaches the file.
  EXPECT_FALSE(pushOutputFile(name.c_str()));
  jxPrintf("four\n");
  for (int i = 0; i < 4; ++i) popOutputFile();
  // One pop too many is reported on standard error and leaves stdout as the output.
  popOutputFile();
  EXPECT_FALSE(pushOutputFile(directory.path("no\\such\\dir\\x.txt").c_str()));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(directory.read("out.txt"), "one 1\nfour\n");
  EXPECT_NE(errors.find("to stderr\n"), std::string::npos);
  EXPECT_NE(errors.find("output file stack is full.\n"), std::string::npos);
  EXPECT_NE(errors.find("output file stack is empty.\n"), std::string::npos);
  EXPECT_NE(errors.find("could not open"), std::string::npos);
  EXPECT_EQ(currentOutput(), stdout);
}

}  // namespace
}  // namespace jexlet
