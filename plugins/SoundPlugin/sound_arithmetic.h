// The arithmetic of the sound buffers. Each direction uses one looping buffer of two halves: while
// the device plays or fills one, the image writes or reads the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

namespace jexlet::sound {

constexpr std::uint32_t frameBytes(bool stereo) { return stereo ? 4 : 2; }

// Bytes in one half, a multiple of 16.
constexpr std::uint32_t halfBytes(std::uint32_t frames, bool stereo) {
  return static_cast<std::uint32_t>(std::uint64_t{frames} * frameBytes(stereo) & ~std::uint64_t{15} &
                                    0xFFFFFFF0);
}

// The half that the device is not using, from its position in the buffer.
constexpr std::uint32_t freeHalf(std::uint32_t devicePosition, std::uint32_t half) {
  return devicePosition < half ? 1 : 0;
}

// Bytes to copy from a half: at most what is left of it and what fits, in whole frames.
constexpr std::uint32_t recordedBytes(std::uint32_t half, std::uint32_t position, std::uint64_t capacity,
                                      bool stereo) {
  const std::uint64_t bytes = std::min<std::uint64_t>(half - position, capacity);
  return static_cast<std::uint32_t>(bytes - bytes % frameBytes(stereo));
}

// The wave-out volume word: left in the low half, right in the high one.
constexpr std::uint32_t volumeWord(double left, double right) {
  const auto scaled = [](double level) {
    return static_cast<std::uint32_t>(std::clamp(level, 0.0, 1.0) * 65535);
  };
  return scaled(left) | scaled(right) << 16;
}

constexpr std::pair<double, double> volumesOf(std::uint32_t word) {
  return {(word & 0xFFFF) / 65535.0, (word >> 16) / 65535.0};
}

}  // namespace jexlet::sound
