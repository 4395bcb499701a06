#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "plugins/AsynchFilePlugin/async_file.h"
#include "tests/support/win32_signals.h"

namespace jexlet::asyncfile {
namespace {

using namespace test;

class AsyncFiles : public testing::Test {
 protected:
  AsyncFiles() {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    name = std::wstring{temporary} + L"jexlet-async-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  }
  ~AsyncFiles() override { DeleteFileW(name.c_str()); }

  static std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span{text}); }

  std::wstring name;
};

TEST_F(AsyncFiles, WritesThenReadsWhatIsThere) {
  EXPECT_EQ(open(name, false, 3, countSignal), nullptr);
  std::shared_ptr<AsyncFile> file = open(name, true, 3, countSignal);
  ASSERT_NE(file, nullptr);

  int before = signals;
  ASSERT_TRUE(startRead(*file, 0, 0));
  ASSERT_TRUE(awaitSignal(before));
  std::byte destination[100];
  EXPECT_EQ(readResult(*file, destination), 0);

  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  before = signals;
  ASSERT_TRUE(startWrite(*file, 0, bytesOf(text)));
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(lastSignalled, 3);
  EXPECT_EQ(writeResult(*file), 40);

  before = signals;
  ASSERT_TRUE(startRead(*file, 30, 100));
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(readResult(*file, destination), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination), 10), "uvwxyzABCD");
  EXPECT_EQ(readResult(*file, std::span{destination, 4}), 4);

  // A buffer that cannot grow refuses the read and keeps the last result.
  EXPECT_FALSE(startRead(*file, 0, 0xFFFFFFF0));
  EXPECT_EQ(readResult(*file, destination), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination), 10), "uvwxyzABCD");
  EXPECT_TRUE(close(file));

  file = open(name, false, 4, countSignal);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(startWrite(*file, 0, bytesOf("x")));
  EXPECT_TRUE(close(file));
}

// A close right after a start lets the operation finish, even when the worker has not yet woken for it.
TEST_F(AsyncFiles, AWriteStartedJustBeforeACloseLands) {
  const std::string text = "written just before the close";
  for (int round = 0; round < 50; ++round) {
    DeleteFileW(name.c_str());
    std::shared_ptr<AsyncFile> file = open(name, true, 6, countSignal);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(startWrite(*file, 0, bytesOf(text)));
    ASSERT_TRUE(close(std::move(file)));
    const HANDLE check =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(check, INVALID_HANDLE_VALUE);
    char contents[64];
    DWORD read = 0;
    ReadFile(check, contents, sizeof contents, &read, nullptr);
    CloseHandle(check);
    ASSERT_EQ(std::string(contents, read), text) << "round " << round;
  }
}

TEST_F(AsyncFiles, OneOperationAtATimeAndACloseThatDoesNotWaitForever) {
  const std::wstring pipeName = L"\\\\.\\pipe\\jexlet-async-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::shared_ptr<AsyncFile> file = open(pipeName, false, 5, countSignal);
  ASSERT_NE(file, nullptr);

  int before = signals;
  ASSERT_TRUE(startRead(*file, 0, 8));
  std::byte destination[8];
  Sleep(50);
  EXPECT_EQ(readResult(*file, destination), busyResult);
  EXPECT_EQ(writeResult(*file), busyResult);
  EXPECT_FALSE(startRead(*file, 0, 8));
  DWORD written;
  WriteFile(server, "abc", 3, &written, nullptr);
  ASSERT_TRUE(awaitSignal(before));
  EXPECT_EQ(readResult(*file, destination), 3);

  // Nothing more comes, so the read blocks until the close gives up and cancels it.
  ASSERT_TRUE(startRead(*file, 0, 8));
  Sleep(50);
  std::weak_ptr<AsyncFile> watch = file;
  const DWORD started = GetTickCount();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(close(std::move(file), 200));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Terminating async thread\n");
  EXPECT_LT(GetTickCount() - started, 2000u);
  for (int i = 0; i < 2000 && !watch.expired(); ++i) Sleep(1);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(WriteFile(server, "d", 1, &written, nullptr));
  CloseHandle(server);
}

}  // namespace
}  // namespace jexlet::asyncfile
