// What the stand-in core saw: the semaphores signalled.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace jexlet::test {

inline std::vector<std::int32_t> signalledSemaphores;

}  // namespace jexlet::test
