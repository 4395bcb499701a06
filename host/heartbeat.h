// The heartbeat: a thread of the highest priority that wakes every beat, advances the clocks and
// calls the beat function, which forces the VM thread into its event check.
#pragma once

#include <cstdint>

namespace jexlet {

// Starts the thread unless `suppressed`; then only the period is kept.
void startHeartbeat(void (*beat)(), bool suppressed);
void ioReleaseTime();

}  // namespace jexlet
