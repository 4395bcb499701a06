// The semaphore signals that a module under test gives. A module signals through a plain function,
// so there is one record for the program: the signals in all, at each index, and the last index.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace jexlet::test {

inline std::atomic<int> signals;
inline std::atomic<std::int32_t> lastSignalled;
inline std::array<std::atomic<int>, 64> signalsAt;

inline bool countSignal(std::int32_t index) {
  if (index >= 0 && static_cast<std::size_t>(index) < signalsAt.size()) ++signalsAt[index];
  lastSignalled = index;
  ++signals;
  return true;
}

// Whether more than `before` signals came, in all or at one index, within about `milliseconds`.
inline bool awaitSignal(int before, int milliseconds = 3000) {
  for (int i = 0; i < milliseconds && signals <= before; ++i) Sleep(1);
  return signals > before;
}
inline bool awaitSignalAt(std::int32_t index, int before, int milliseconds = 3000) {
  for (int i = 0; i < milliseconds && signalsAt[index] <= before; ++i) Sleep(1);
  return signalsAt[index] > before;
}

}  // namespace jexlet::test
