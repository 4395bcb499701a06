// The sampling profiler: a time-critical thread that, about every millisecond while sampling is on,
// suspends the VM thread, reads its instruction pointer into a ring and resumes it. Between sampling
// periods it waits on its semaphore without a time-out, so an image that profiled once costs nothing
// afterwards. The ring is replaced or cleared only while no sample is being stored. The thread ends
// at exit.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "host/output.h"
#include "vm/host.h"

namespace jexlet {
namespace {

enum class ProfileState : std::int32_t { Ended = 0, NotStarted = 1, Idle = 2, Sampling = 3 };

constexpr std::uint32_t maxRingSamples = 1u << 26;  // larger requests keep the old ring
constexpr LONG maxSemaphoreCount = 65535;
constexpr SIZE_T profilerStackBytes = 2048;

std::atomic<ProfileState> profileState{ProfileState::NotStarted};
HANDLE profileSemaphore = nullptr;
HANDLE profileThread = nullptr;
HANDLE VMThread = nullptr;

std::mutex ringLock;  // held while a sample is stored and while the ring changes
std::unique_ptr<std::uint32_t[]> ring;
std::uint32_t ringSize = 0;
std::uint32_t ringNext = 0;
std::uint32_t ringCount = 0;

void setState(ProfileState state) {
  profileState = state;
  if (!ReleaseSemaphore(profileSemaphore, 1, nullptr))
    abortMessage("ReleaseSemaphore(profileSemaphore... error");
}

bool haveRing() {
  const std::lock_guard hold{ringLock};
  return ringSize != 0;
}

// No lock is held while the VM thread is suspended: it may hold one itself.
void takeSample() {
  if (!haveRing() || SuspendThread(VMThread) == static_cast<DWORD>(-1)) return;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  const bool read = GetThreadContext(VMThread, &context);
  ResumeThread(VMThread);
  if (!read) return;
  const std::lock_guard hold{ringLock};
  if (ringSize == 0) return;
  ring[ringNext] = context.Eip;
  ringNext = (ringNext + 1) % ringSize;
  if (ringCount < ringSize) ++ringCount;
}

DWORD WINAPI profileStateMachine(void*) {
  profileState = ProfileState::Idle;
  while (profileState != ProfileState::Ended) {
    const bool sampling = profileState == ProfileState::Sampling;
    const DWORD result = WaitForSingleObject(profileSemaphore, sampling ? 1 : INFINITE);
    if (result == WAIT_FAILED)
      abortMessage("WaitForSingleObject(profileSemaphore... error %ld", GetLastError());
    if (result == WAIT_TIMEOUT && sampling) takeSample();
  }
  return 0;
}

// Ends the thread before the process exits: a thread that is ended while it holds the VM thread
// suspended would leave the exit hanging.
void stopProfileThread() {
  if (!profileThread) return;
  setState(ProfileState::Ended);
  WaitForSingleObject(profileThread, INFINITE);
}

void startProfileThread() {
  const bool duplicated = DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                          &VMThread, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  if (duplicated) profileSemaphore = CreateSemaphoreW(nullptr, 0, maxSemaphoreCount, nullptr);
  if (profileSemaphore)
    profileThread = CreateThread(nullptr, profilerStackBytes, profileStateMachine, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!profileThread || !SetThreadPriority(profileThread, THREAD_PRIORITY_TIME_CRITICAL))
    abortMessage("Fatal: profile thread init failure %ld", GetLastError());
  while (profileState == ProfileState::NotStarted) WaitForSingleObject(profileSemaphore, 1);
  std::atexit(stopProfileThread);
}

// A larger ring, empty; the old one stays when the new one cannot be had.
void growRing(std::uint32_t capacity) {
  if (capacity <= ringSize || capacity > maxRingSamples) return;
  std::unique_ptr<std::uint32_t[]> replacement{new (std::nothrow) std::uint32_t[capacity]};
  if (!replacement) return;
  ring = std::move(replacement);
  ringSize = capacity;
  ringNext = ringCount = 0;
}

}  // namespace

std::uint32_t ioControlNewProfile(bool on, std::uint32_t capacity) {
  if (capacity > ringSize) {
    if (profileState == ProfileState::Sampling) setState(ProfileState::Idle);
    const std::lock_guard hold{ringLock};
    growRing(capacity);
  }
  if (profileState == ProfileState::NotStarted) startProfileThread();
  setState(on ? ProfileState::Sampling : ProfileState::Idle);
  const std::lock_guard hold{ringLock};
  return ringCount;
}

void ioNewProfileStatus(bool& running, std::uint32_t& capacity) {
  const std::lock_guard hold{ringLock};
  running = profileState == ProfileState::Sampling && ringSize != 0;
  capacity = ringSize;
}

std::uint32_t ioNewProfileSamplesInto(std::uint32_t* buffer) {
  const std::lock_guard hold{ringLock};
  for (std::uint32_t i = 0; i < ringCount; ++i)
    buffer[i] = ring[(ringNext + ringSize - ringCount + i) % ringSize];
  return ringCount;
}

void ioClearProfile() {
  const std::lock_guard hold{ringLock};
  ringNext = ringCount = 0;
}

}  // namespace jexlet
