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
    fIsConsole = false;
  }
  void TearDown() override { logName.clear(); }
  ScratchDirectory directory;
};

TEST_F(LogTest, MirrorsEachConversionTheRuntimeKnows) {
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

TEST(Output, TheLogDirectoryKeepsItsLimit) {
  ASSERT_TRUE(ioSetLogDirectoryOfSize("C:\\logs", 7));
  const std::string tooLong(maxPathBytes, 'd');
  EXPECT_FALSE(ioSetLogDirectoryOfSize(tooLong.data(), static_cast<std::uint32_t>(tooLong.size())));
  EXPECT_STREQ(ioGetLogDirectory(), "C:\\logs");
}

TEST(Output, PhaseTimesRoundToMilliseconds) {
  EXPECT_EQ(secondsText(1999600), "2.000");
  EXPECT_EQ(secondsText(500000), "0.500");
  EXPECT_EQ(secondsText(1499), "0.001");
}

TEST(Output, AHeadlessAbortSaysWhyOnStandardErrorAndFails) {
  fHeadlessImage = true;
  EXPECT_EXIT(abortMessage("Color depth %d not supported", 2), testing::ExitedWithCode(-1),
              "Color depth 2 not supported");
  fHeadlessImage = false;
}

}  // namespace
}  // namespace jexlet
