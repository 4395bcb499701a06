// What the test programs themselves start. Under Wine, a thread that is still starting when its
// process exits can bring the process down with SIGSEGV after every case has passed, so what a case
// may use of GoogleTest on the main thread, a traced scope or an expected failure, starts no thread.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <set>

namespace {

std::set<DWORD> threadsOfThisProcess() {
  std::set<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  CloseHandle(snapshot);
  return threads;
}

TEST(Harness, TracedScopesAndExpectedFailuresStartNoThread) {
  const std::set<DWORD> before = threadsOfThisProcess();
  ASSERT_TRUE(before.contains(GetCurrentThreadId()));
  {
    SCOPED_TRACE("a traced scope");
    EXPECT_NONFATAL_FAILURE(ADD_FAILURE() << "an expected failure", "an expected failure");
  }
  EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
