#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {

// How many threads have reached the program's own code: a new thread runs the program's
// thread-attach callbacks before its start routine.
std::atomic<int> threadsAttached{0};

void NTAPI countThreadAttach(void*, DWORD reason, void*) {
  if (reason == DLL_THREAD_ATTACH) ++threadsAttached;
}

// GoogleTest keeps a traced scope's messages and an expected failure's reporter for each thread, and
// on Windows it starts, at a thread's first use of them, a thread that waits for that thread's end.
// Started by a case in its last milliseconds, that thread may still be starting when the process
// exits, and Wine, ending a thread in its start, can die of SIGSEGV after the case has passed. So
// the main thread's watcher is started before the cases, and they run once it has started.
void startTheMainThreadsWatcher() {
  const int before = threadsAttached;
  { testing::ScopedTrace trace(__FILE__, __LINE__, "the main thread's first traced scope"); }
  for (int waited = 0; threadsAttached == before; ++waited) {
    if (waited == 10000) {
      std::fputs("GoogleTest's thread for the main thread did not start within 10 s\n", stderr);
      return;
    }
    Sleep(1);
  }
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK jexletTestThreadAttach =
    countThreadAttach;
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
  startTheMainThreadsWatcher();
#endif
  return RUN_ALL_TESTS();
}
