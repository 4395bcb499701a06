// The input of a port: the system's callback adds messages, the VM thread reads them as bytes behind
// a time stamp. One writer and one reader share the ring without a lock. A full ring drops the new
// message; a message cut off at the end of a read is handed over first by the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

#include "plugins/MIDIPlugin/midi_output.h"

namespace jexlet::midi {

// The length of an incoming short message, in bytes; 0 for what cannot come as one.
constexpr std::uint32_t inputLength(std::uint8_t status) {
  if (status < 0x80) return 0;
  const std::int32_t length = messageLength(status);
  return length > 0 ? length : 0;
}

class InputRing {
 public:
  static constexpr std::uint32_t slots = 1024;

  // From the system's callback thread. False when the ring was full and the message dropped.
  bool add(std::uint32_t message, std::uint32_t stamp) {
    const std::uint32_t write = writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t next = (write + 1) % slots;
    if (next == readIndex.load(std::memory_order_acquire)) return false;
    entries[write] = {message | inputLength(message & 0xFF) << 24, stamp};
    writeIndex.store(next, std::memory_order_release);
    return true;
  }

  // Whether the ring holds messages; any thread may ask.
  bool hasMessages() const {
    return readIndex.load(std::memory_order_acquire) != writeIndex.load(std::memory_order_acquire);
  }
  // Whether the reader has anything to hand over.
  bool hasInput() const {
    return remainderCount > 0 ||
           readIndex.load(std::memory_order_relaxed) != writeIndex.load(std::memory_order_acquire);
  }

  // The time stamp of the first message handed over, then message bytes; 0 when none was stored.
  std::uint32_t read(std::span<std::uint8_t> buffer) {
    if (buffer.size() <= 4) return 0;
    std::uint32_t stored = 4;
    bool stamped = false;
    while (stored < buffer.size()) {
      if (remainderCount == 0) {
        const std::uint32_t read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire)) break;
        const Entry entry = entries[read];
        readIndex.store((read + 1) % slots, std::memory_order_release);
        remainderCount = entry.message >> 24;
        remainder = entry.message & 0xFFFFFF;
        remainderStamp = entry.stamp;
        if (remainderCount == 0) continue;
      }
      if (!stamped) {
        std::memcpy(buffer.data(), &remainderStamp, 4);
        stamped = true;
      }
      while (remainderCount > 0 && stored < buffer.size()) {
        buffer[stored++] = remainder & 0xFF;
        remainder >>= 8;
        --remainderCount;
      }
    }
    return stored > 4 ? stored : 0;
  }

  void clear() {
    readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
    remainderCount = 0;
  }

 private:
  struct Entry {
    std::uint32_t message, stamp;
  };
  Entry entries[slots]{};
  std::atomic<std::uint32_t> readIndex = 0, writeIndex = 0;
  std::uint32_t remainder = 0, remainderCount = 0, remainderStamp = 0;
};

}  // namespace jexlet::midi
