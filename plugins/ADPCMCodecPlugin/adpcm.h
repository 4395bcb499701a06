// The image's ADPCM codec: 16-bit samples as frames of a header and deltas of 2 to 5 bits, packed
// from the most significant bit of each byte. The state is the image's codec object, copied in and
// written back whole.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::adpcm {

struct Channel {
  std::int32_t predicted;
  std::int32_t index;
};

struct Codec {
  Channel left, right;
  std::uint32_t signMask, valueMask, valueHighBit, frameSizeMask;
  std::uint32_t currentByte, bitPosition;
  std::uint32_t byteIndex;  // bytes of the stream written or consumed
  std::span<std::uint8_t> bytes;
  std::span<std::int16_t> samples, rightSamples;
  std::uint32_t sampleIndex;  // samples already processed
  std::uint32_t bitsPerSample;
  std::span<const std::int16_t> stepSizes, indexAdjustments;

  // Each answers false when it would reach outside the stream, a buffer or a table; what it did
  // before then is left in the buffers, and the fields above are to be thrown away.
  bool encodeMono(std::uint32_t count);
  bool decodeMono(std::uint32_t count);
  bool decodeStereo(std::uint32_t count);

 private:
  bool putBits(std::uint32_t value, std::uint32_t count);
  bool getBits(std::uint32_t count, std::uint32_t& value);
  bool stepSize(std::int32_t index, std::int32_t& step) const;
  bool adjust(Channel& channel, std::uint32_t delta) const;
  bool decodeDelta(Channel& channel, std::uint32_t delta) const;
  bool readHeader(Channel& channel);
};

}  // namespace jexlet::adpcm
