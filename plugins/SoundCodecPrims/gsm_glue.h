// The frame loops around the GSM full-rate codec: 160 samples to a 33-byte frame and back. The
// image keeps each codec's state in a byte object of its own.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::gsmglue {

inline constexpr std::size_t stateBytes = 652, samplesPerFrame = 160, bytesPerFrame = 33;

void initState(std::span<std::uint8_t, stateBytes> state);

struct Counts {
  std::int64_t consumed, produced;
};

// Positions are 1-based. As many whole frames as the count, the source and the destination allow.
Counts encode(std::span<std::uint8_t, stateBytes> state, std::int64_t frameCount,
              std::span<std::int16_t> source, std::int64_t sourceIndex, std::span<std::uint8_t> destination,
              std::int64_t destinationIndex);
// A frame that the codec refuses becomes 160 samples of silence.
Counts decode(std::span<std::uint8_t, stateBytes> state, std::int64_t frameCount,
              std::span<std::uint8_t> source, std::int64_t sourceIndex, std::span<std::int16_t> destination,
              std::int64_t destinationIndex);

}  // namespace jexlet::gsmglue
