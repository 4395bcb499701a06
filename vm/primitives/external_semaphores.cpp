#include "vm/primitives/external_semaphores.h"

#include "vm/interpreter/event_checks.h"
#include "vm/primitives/signal_queue.h"

namespace jexlet {
namespace {

SignalQueue externalSignals;

}  // namespace

bool signalSemaphoreWithIndex(std::int32_t index) {
  if (!externalSignals.add(index)) return false;
  forceInterruptCheck();
  return true;
}

bool drainExternalSignals(bool (*signal)(std::int32_t index)) { return externalSignals.drain(signal); }

std::int32_t ioGetMaxExtSemTableSize() { return 10000000; }

}  // namespace jexlet
