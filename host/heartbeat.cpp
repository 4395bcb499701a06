#include "host/heartbeat.h"

#include <windows.h>

#include <mmsystem.h>

#include <atomic>

#include "host/clock.h"
#include "host/output.h"
#include "vm/host.h"

namespace jexlet {
namespace {

enum BeatState : std::int32_t { Ended = 0, StopRequested = 1, New = 2, Running = 4 };

std::atomic<std::int32_t> beatThreadState{New};
std::atomic<std::int32_t> beatMilliseconds{1};
HANDLE beatSemaphore = nullptr;
UINT dwTimerPeriod = 0;
bool resolutionRaised = false;
std::atomic<std::uint64_t> frequencyMeasureStart{0};
std::atomic<std::uint32_t> heartbeats{0};
void (*beatFunction)() = nullptr;

DWORD waitTime() {
  const std::int32_t period = beatMilliseconds;
  return period < 1 ? 1 : static_cast<DWORD>(period);
}

void beat() {
  updateMicrosecondClock();
  if (frequencyMeasureStart.load() == 0) {
    frequencyMeasureStart = ioUTCMicroseconds();
    heartbeats = 0;
  } else {
    heartbeats.fetch_add(1, std::memory_order_relaxed);
  }
  beatFunction();
}

DWORD WINAPI beatThreadStateMachine(void*) {
  beatThreadState = Running;
  while (beatThreadState != StopRequested) {
    const DWORD result =
        WaitForSingleObject(beatSemaphore, beatThreadState == Running ? waitTime() : INFINITE);
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0)
      beat();
    else if (result == WAIT_FAILED)
      abortMessage("Fatal: WaitForSingleObject(beatSemaphore) %ld", GetLastError());
    else
      printLastError("beatThreadStateMachine WaitForSingleObject");
  }
  beatThreadState = Ended;
  return 0;
}

void startTimer() {
  if (static_cast<UINT>(beatMilliseconds) == dwTimerPeriod) return;
  ioReleaseTime();
  dwTimerPeriod = 0;
  TIMECAPS capabilities;
  if (timeGetDevCaps(&capabilities, sizeof capabilities) != MMSYSERR_NOERROR) return;
  const UINT period = std::max<UINT>(waitTime(), capabilities.wPeriodMin);
  dwTimerPeriod = period;
  // The wait's time-out paces the beat, and the raised resolution makes that time-out a millisecond.
  // No periodic timer pulses the semaphore: a semaphore cannot be pulsed, so it would only wake a
  // thread of its own a thousand times a second for nothing.
  resolutionRaised = timeBeginPeriod(period) == TIMERR_NOERROR;
}

}  // namespace

void startHeartbeat(void (*function)(), bool suppressed) {
  if (suppressed || beatSemaphore) return;
  beatFunction = function;
  beatSemaphore = CreateSemaphoreW(nullptr, 0, 65535, nullptr);
  HANDLE thread = beatSemaphore ? CreateThread(nullptr, 2048, beatThreadStateMachine, nullptr,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                                : nullptr;
  if (!thread || !SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST))
    abortMessage("Fatal error: poll thread init failure %ld", GetLastError());
  CloseHandle(thread);
  while (beatThreadState == New) {
    if (WaitForSingleObject(beatSemaphore, 1) == WAIT_FAILED)
      abortMessage("Fatal: WaitForSingleObject(beatSemaphore) %ld", GetLastError());
  }
  startTimer();
}

std::int32_t ioHeartbeatMilliseconds() { return beatMilliseconds; }

void ioSetHeartbeatMilliseconds(std::int32_t period) {
  if (period == beatMilliseconds) return;
  beatMilliseconds = period;
  if (!beatSemaphore) return;
  if (beatThreadState != Running) {
    beatThreadState = Running;
    if (!ReleaseSemaphore(beatSemaphore, 1, nullptr))
      abortMessage("Fatal: ReleaseSemaphore(beatSemaphore) %ld", GetLastError());
  }
  startTimer();
}

void ioReleaseTime() {
  if (!resolutionRaised) return;
  timeEndPeriod(dwTimerPeriod);
  resolutionRaised = false;
}

std::uint32_t ioHeartbeatFrequency(bool reset) {
  const std::uint64_t start = frequencyMeasureStart.load();
  const std::uint64_t seconds = start == 0 ? 0 : (ioUTCMicroseconds() - start) / 1000000;
  const std::uint32_t frequency = seconds == 0 ? 0 : static_cast<std::uint32_t>(heartbeats / seconds);
  if (reset) frequencyMeasureStart = 0;
  return frequency;
}

}  // namespace jexlet
