#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "plugins/Win32OSProcessPlugin/process_layer.h"
#include "tests/support/win32_signals.h"

namespace jexlet::osprocess {
namespace {

using namespace test;

struct Pipe {
  HANDLE reader, writer;
  Pipe() {
    CreatePipe(&reader, &writer, nullptr, 0);
    giveOut(reader);
    giveOut(writer);
  }
  void write(const char* text) const {
    DWORD written;
    WriteFile(writer, text, std::strlen(text), &written, nullptr);
  }
};

TEST(ProcessLayer, ActsOnlyOnHandlesItGaveOut) {
  const Pipe pipe;
  const auto value = [](HANDLE handle) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  };
  EXPECT_EQ(accepted(value(pipe.reader)), pipe.reader);
  EXPECT_EQ(accepted(value(GetStdHandle(STD_OUTPUT_HANDLE))), GetStdHandle(STD_OUTPUT_HANDLE));
  const HANDLE foreign = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(accepted(value(foreign)), nullptr);
  EXPECT_EQ(accepted(value(foreign), [](std::uint32_t) { return true; }), foreign);
  EXPECT_EQ(accepted(0), nullptr);
  EXPECT_TRUE(closeGivenOut(pipe.reader));
  EXPECT_EQ(accepted(value(pipe.reader)), nullptr);
  EXPECT_FALSE(closeGivenOut(pipe.reader));
  EXPECT_FALSE(closeGivenOut(foreign));
  EXPECT_EQ(WaitForSingleObject(foreign, 0), WAIT_TIMEOUT);
  giveOut(GetCurrentProcess());
  EXPECT_TRUE(closeGivenOut(GetCurrentProcess()));
  EXPECT_EQ(accepted(value(GetCurrentProcess())), GetCurrentProcess());
}

TEST(ProcessLayer, ReadsOneByteAtATimeUntilThePipeBreaks) {
  const Pipe pipe;
  pipe.write("A");
  int before = signals;
  ASSERT_NE(startReading(5, pipe.reader, countSignal), nullptr);
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(lastSignalled, 5);
  const SlotValues read = slotValues(5);
  EXPECT_EQ(read.byte, 'A');
  EXPECT_EQ(read.count, 1u);
  EXPECT_NE(read.status, 0);

  CloseHandle(pipe.writer);
  before = signals;
  startReading(5, pipe.reader, countSignal);
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(slotValues(5).status, 0);
}

TEST(ProcessLayer, AnOvertakenReadKeepsOutOfTheSlot) {
  const Pipe first, second;
  const int before = signals;
  startReading(7, first.reader, countSignal);
  Sleep(20);
  startReading(7, second.reader, countSignal);
  first.write("x");
  EXPECT_FALSE(awaitSignal(before, 200));
  EXPECT_EQ(slotValues(7).status, 0);
  second.write("y");
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(slotValues(7).byte, 'y');
}

TEST(ProcessLayer, ItsOwnWorkersEndOnRequestWithoutASignal) {
  const Pipe pipe;
  const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const int before = signals;
  const HANDLE reader = startReading(9, pipe.reader, countSignal);
  const HANDLE waiter = startWaiting(std::span{&never, 1}, 10, countSignal);
  Sleep(20);
  EXPECT_TRUE(endWorker(reader));
  EXPECT_TRUE(endWorker(waiter));
  EXPECT_EQ(WaitForSingleObject(reader, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(waiter, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(signals, before);
  EXPECT_FALSE(endWorker(GetCurrentThread()));

  startWaiting({}, 11, countSignal);
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(lastSignalled, 11);
}

TEST(ProcessLayer, ChildrenRunWithTheStreamsTheyAreGiven) {
  const Pipe output;
  const std::optional<Started> child = command(
      "cmd /c echo hello& exit 3", std::array{GetStdHandle(STD_INPUT_HANDLE), output.writer, output.writer});
  ASSERT_TRUE(child.has_value());
  const int before = signals;
  startWaiting(std::span{&child->process, 1}, 12, countSignal);
  ASSERT_TRUE(awaitSignal(before, 10000));
  DWORD code;
  ASSERT_TRUE(GetExitCodeProcess(child->process, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(output.writer);
  char text[64];
  DWORD count = 0;
  ReadFile(output.reader, text, sizeof text, &count, nullptr);
  EXPECT_EQ(std::string(text, count).substr(0, 5), "hello");
  EXPECT_TRUE(closeGivenOut(child->process));
  EXPECT_TRUE(closeGivenOut(child->thread));
  EXPECT_FALSE(command("no-such-program-here.exe", std::nullopt).has_value());
}

}  // namespace
}  // namespace jexlet::osprocess
