// Semaphores that other threads signal, named by their 1-based index in the image's external
// objects (special object 38).
#pragma once

#include <cstdint>

namespace jexlet {

// Any thread. False for an index below 1.
bool signalSemaphoreWithIndex(std::int32_t index);

// The size of the external objects' table is not limited here.
std::int32_t ioGetMaxExtSemTableSize();
inline void ioSetMaxExtSemTableSize(std::int32_t) {}

// The VM thread's side: `signal` is called once for every request since the last drain. Answers
// whether any of those calls answered true (a process switch is due).
bool drainExternalSignals(bool (*signal)(std::int32_t index));

}  // namespace jexlet
