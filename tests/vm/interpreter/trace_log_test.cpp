// The trace rings print oldest first, name their events and sources, and mark what is not a
// selector; warnings become fatal on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/posix_host.h"
#include "vm/debug/debug_output.h"
#include "vm/interpreter/trace_log.h"

namespace jexlet {
namespace {

// Both rings are globals that outlive a test, so SetUp empties them before each test and TearDown
// does the same again for whatever runs next in the process.
class TraceRings : public testing::Test {
 protected:
  void SetUp() override {
    clearTraceLog();
    std::memset(primTraceLog, 0, sizeof primTraceLog);
    primTraceLogIndex = 0;
  }
  void TearDown() override { SetUp(); }

  // Only one stdout capture can be open at a time, so print must not start one itself.
  template <class Print>
  static std::string output(Print print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(TraceRings, EventsPrintWithTheirSources) {
  recordTraceEvent(trace_event::stackOverflow, integerObjectOf(0), trace_source::machineCode);
  recordTraceEvent(trace_event::fullGC, integerObjectOf(0), trace_source::interpreter);
  recordTraceEvent(trace_event::contextSwitch, Oop{0x1000}, trace_source::semaphoreSignal);
  recordTraceEvent(trace_event::callbackReturn, integerObjectOf(0), trace_source::callbackLeave);
  // The context switch prints its object in a ten-column hex field: four blanks and 0x1000 after
  // the separating space. The integer 0 given to the other events does not appear.
  EXPECT_EQ(output(dumpTraceLog),
            "m stack overflow\n"
            "i fullGC\n"
            "context switch from     0x1000 signal\n"
            "return from callback callbackLeave\n");
}

TEST_F(TraceRings, AWrappedTraceLogStartsAtItsOldestEntry) {
  EXPECT_EQ(output(dumpTraceLog), "") << "an empty log prints nothing";
  recordTraceEvent(trace_event::stackOverflow, integerObjectOf(0), trace_source::machineCode);
  // Together with the stack overflow these fill the ring exactly, so the compactCode that follows
  // wraps round and replaces just that first entry.
  for (std::uint32_t i = 0; i < traceLogSize - 1; ++i)
    recordTraceEvent(trace_event::incrementalGC, integerObjectOf(0), trace_source::interpreter);
  recordTraceEvent(trace_event::compactCode, integerObjectOf(0), trace_source::interpreter);
  const std::string lines = output(dumpTraceLog);
  EXPECT_EQ(lines.find("stack overflow"), std::string::npos) << "the first entry was overwritten";
  // rfind with position 0 can match only at the start, so this asks whether the dump begins with
  // that line.
  EXPECT_EQ(lines.rfind("i incrementalGC\n", 0), 0u);
  EXPECT_TRUE(lines.ends_with("i incrementalGC\ni compactCode\n"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), static_cast<long>(traceLogSize));
}

TEST_F(TraceRings, ThePrimitiveTraceNamesItsMarkers) {
  EXPECT_EQ(output(dumpPrimTraceLog), "");
  recordPrimTrace(integerObjectOf(trace_event::incrementalGC));
  recordPrimTrace(integerObjectOf(trace_event::fullGC));
  recordPrimTrace(integerObjectOf(trace_event::compactCode));
  recordPrimTrace(integerObjectOf(99));
  EXPECT_EQ(output(dumpPrimTraceLog), "**IncrementalGC**\n**FullGC**\n**CompactCode**\n???\n");
  // This adds primTraceLogSize - 2 entries to the four above, two more than the ring holds. The
  // first two markers are lost and CompactCode becomes the oldest.
  for (std::uint32_t i = 4; i < primTraceLogSize + 2; ++i)
    recordPrimTrace(integerObjectOf(trace_event::fullGC));
  EXPECT_TRUE(output(dumpPrimTraceLog).starts_with("**CompactCode**\n???\n**FullGC**\n"))
      << "a wrapped trace starts at its oldest entry";
}

TEST(DebugOutput, HexIsRightAlignedInTenColumns) {
  testing::internal::CaptureStdout();
  printHex(5);
  // Eight digits and the 0x fill all ten columns, so nothing separates this number from the one
  // before.
  printHex(0xDEADBEEF);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "       0x50xdeadbeef");
}

TEST(DebugOutput, WarningsNameTheProcessAndMayStopIt) {
  testing::internal::CaptureStdout();
  warnpid = 7;
  warningat("evicted", 3);
  // A zero warnpid leaves the pid out of the message, as the second warning shows.
  warnpid = 0;
  warning("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nevicted 3 pid 7\n\nplain\n");
#ifndef _WIN32  // the Windows host's fatal error waits for the user to close its box
  // The statement runs in a child process, so setting erroronwarn there does not make later
  // warnings in this process fatal. The pattern is matched against the child's stderr.
  EXPECT_EXIT(
      {
        erroronwarn = true;
        warning("first warning");
      },
      testing::ExitedWithCode(fatalErrorExitCode), "first warning");
#endif
}

}  // namespace
}  // namespace jexlet
