// vm/host.h on Linux: the heartbeat thread, and waking an idle VM thread. Kept apart from the rest
// of the host because these two call back into the core.

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "plugins/support/vm_services.h"
#include "vm/host.h"
#include "vm/interpreter/event_checks.h"

namespace jexlet {
namespace {

std::atomic<std::int32_t> periodMilliseconds{1};
std::atomic<std::uint32_t> beats{0};
std::atomic<std::uint64_t> measureStart{0};
std::atomic<bool> heartbeatRuns{false};

[[noreturn]] void* beat(void*) {
  heartbeatRuns = true;
  heartbeatRuns.notify_all();
  for (;;) {
    const timespec period{0, periodMilliseconds * 1000000L};
    nanosleep(&period, nullptr);
    beats.fetch_add(1, std::memory_order_relaxed);
    forceInterruptCheckFromHeartbeat();
  }
}

}  // namespace

void ioInitHeartbeat() {
  if (heartbeatRuns) return;
  measureStart = ioUTCMicrosecondsNow();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, beat, nullptr) != 0) error("Fatal error: poll thread init failure");
  pthread_detach(thread);
  heartbeatRuns.wait(false);
}

std::int32_t ioHeartbeatMilliseconds() { return periodMilliseconds; }

void ioSetHeartbeatMilliseconds(std::int32_t period) { periodMilliseconds = period < 1 ? 1 : period; }

std::uint32_t ioHeartbeatFrequency(bool reset) {
  const std::uint64_t elapsed = ioUTCMicrosecondsNow() - measureStart;
  const std::uint32_t frequency =
      elapsed < 1000000 ? 0 : static_cast<std::uint32_t>(beats * 1000000ull / elapsed);
  if (reset) {
    beats = 0;
    measureStart = ioUTCMicrosecondsNow();
  }
  return frequency;
}

bool synchronizedSignalSemaphoreWithIndex(std::int32_t index) { return signalSemaphoreWithIndex(index); }

}  // namespace jexlet
