// Requests to signal a Semaphore come from any thread, but only the VM thread may touch objects, so
// a request is a number in a queue that the VM thread drains at its next event check. Producers
// take turns under a spin lock and never wait for the consumer: when the ring is full, further
// numbers go to an overflow list, and each is still signalled exactly once. The consumer reads the
// ring without the lock and takes it only to collect the overflow.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace jexlet {

class SignalQueue {
 public:
  static constexpr std::int32_t ringSize = 512;  // one slot stays empty, so 511 wait in it

  // Any thread. False, with nothing queued, for an index below 1.
  bool add(std::int32_t index) {
    if (index <= 0) return false;
    lock();
    const std::int32_t high = sigIndexHigh.load(std::memory_order_relaxed);
    const std::int32_t next = high == ringSize - 1 ? 0 : high + 1;
    if (next == sigIndexLow.load(std::memory_order_acquire)) {
      overflow.push_back(index);
      overflowed.store(true, std::memory_order_release);
    } else {
      signalQueue[high].store(index, std::memory_order_relaxed);
      sigIndexHigh.store(next, std::memory_order_release);
    }
    unlock();
    return true;
  }

  // The one consumer. Calls `signal` once for each request, and answers whether any call answered true.
  template <class Signal>
  bool drain(Signal signal) {
    bool result = false;
    std::int32_t low = sigIndexLow.load(std::memory_order_relaxed);
    while (low != sigIndexHigh.load(std::memory_order_acquire)) {
      const std::int32_t index = signalQueue[low].load(std::memory_order_relaxed);
      low = low == ringSize - 1 ? 0 : low + 1;
      sigIndexLow.store(low, std::memory_order_release);
      result |= signal(index);
    }
    if (overflowed.load(std::memory_order_acquire)) {
      lock();
      std::vector<std::int32_t> waiting;
      waiting.swap(overflow);
      overflowed.store(false, std::memory_order_relaxed);
      unlock();
      for (const std::int32_t index : waiting) result |= signal(index);
    }
    return result;
  }

  std::int32_t producerIndex() const { return sigIndexHigh.load(); }
  std::int32_t consumerIndex() const { return sigIndexLow.load(); }

 private:
  void lock() {
    std::int32_t free = 0;
    while (!sigLock.compare_exchange_weak(free, 1, std::memory_order_acquire)) free = 0;
  }
  void unlock() { sigLock.store(0, std::memory_order_release); }

  std::array<std::atomic<std::int32_t>, ringSize> signalQueue{};
  std::atomic<std::int32_t> sigIndexHigh{0};
  std::atomic<std::int32_t> sigIndexLow{0};
  std::atomic<std::int32_t> sigLock{0};
  std::atomic<bool> overflowed{false};
  std::vector<std::int32_t> overflow;  // guarded by sigLock
};

}  // namespace jexlet
