// What the stand-in core saw: the semaphores signalled and the beats of the heartbeat.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace jexlet::test {

inline std::vector<std::int32_t> signalledSemaphores;
inline std::atomic<std::uint32_t> heartbeatCalls{0};

}  // namespace jexlet::test
