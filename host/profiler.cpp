// The sampling profiler: a time-critical thread that, about every millisecond, suspends the VM
// thread, reads its instruction pointer into a ring and resumes it. The ring is replaced or
// cleared only while no sample is being taken.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "host/crash.h"
#include "vm/host.h"

namespace jexlet {
namespace {

std::mutex ringLock;  // held while a sample is stored and while the ring changes
std::vector<std::uint32_t> ring;
std::uint32_t ringNext = 0;
std::uint32_t ringCount = 0;
std::atomic<bool> sampling{false};
HANDLE profilerThread = nullptr;
HANDLE vmThreadHandle = nullptr;

DWORD WINAPI sampleLoop(void*) {
  for (;;) {
    Sleep(1);
    if (!sampling) continue;
    if (SuspendThread(vmThreadHandle) == static_cast<DWORD>(-1)) continue;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    const bool read = GetThreadContext(vmThreadHandle, &context);
    ResumeThread(vmThreadHandle);
    if (!read) continue;
    const std::lock_guard hold{ringLock};
    if (ring.empty()) continue;
    ring[ringNext] = context.Eip;
    ringNext = (ringNext + 1) % ring.size();
    if (ringCount < ring.size()) ++ringCount;
  }
}

}  // namespace

std::uint32_t ioControlNewProfile(bool on, std::uint32_t capacity) {
  if (!profilerThread) {
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &vmThreadHandle,
                         THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0))
      return 0;
    profilerThread = CreateThread(nullptr, 0, sampleLoop, nullptr, 0, nullptr);
    if (!profilerThread) return 0;
    SetThreadPriority(profilerThread, THREAD_PRIORITY_TIME_CRITICAL);
  }
  sampling = false;
  const std::lock_guard hold{ringLock};
  if (capacity != 0 && capacity != ring.size()) {
    std::vector<std::uint32_t> replacement;
    if (capacity <= (1u << 26)) {
      replacement.resize(capacity);
      ring.swap(replacement);
      ringNext = ringCount = 0;
    }
  }
  sampling = on && !ring.empty();
  return ringCount;
}

void ioNewProfileStatus(bool& running, std::uint32_t& capacity) {
  running = sampling;
  const std::lock_guard hold{ringLock};
  capacity = static_cast<std::uint32_t>(ring.size());
}

std::uint32_t ioNewProfileSamplesInto(std::uint32_t* buffer) {
  const std::lock_guard hold{ringLock};
  const std::uint32_t size = static_cast<std::uint32_t>(ring.size());
  for (std::uint32_t i = 0; i < ringCount; ++i) buffer[i] = ring[(ringNext + size - ringCount + i) % size];
  return ringCount;
}

void ioClearProfile() {
  const std::lock_guard hold{ringLock};
  ringNext = ringCount = 0;
}

}  // namespace jexlet
