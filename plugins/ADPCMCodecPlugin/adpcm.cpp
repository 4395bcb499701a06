#include "plugins/ADPCMCodecPlugin/adpcm.h"

#include <algorithm>
#include <cstdlib>

namespace jexlet::adpcm {

bool Codec::putBits(std::uint32_t value, std::uint32_t count) {
  while (true) {
    const std::int32_t available = 8 - static_cast<std::int32_t>(bitPosition);
    const std::int32_t shift = available - static_cast<std::int32_t>(count);
    if (shift >= 0) {
      currentByte += value << shift;
      bitPosition += count;
      return true;
    }
    currentByte += value >> -shift;
    if (byteIndex >= bytes.size()) return false;
    bytes[byteIndex++] = static_cast<std::uint8_t>(currentByte);
    currentByte = 0;
    bitPosition = 0;
    value &= (1u << -shift) - 1;
    count -= available;
  }
}

bool Codec::getBits(std::uint32_t count, std::uint32_t& value) {
  value = 0;
  std::int32_t remaining = static_cast<std::int32_t>(count);
  while (true) {
    const std::int32_t shift = remaining - static_cast<std::int32_t>(bitPosition);
    value += shift >= 0 ? currentByte << shift : currentByte >> -shift;
    if (shift <= 0) {
      bitPosition -= remaining;
      currentByte &= 0xFFu >> (8 - bitPosition);
      return true;
    }
    remaining -= static_cast<std::int32_t>(bitPosition);
    if (byteIndex >= bytes.size()) return false;
    currentByte = bytes[byteIndex++];
    bitPosition = 8;
  }
}

bool Codec::stepSize(std::int32_t index, std::int32_t& step) const {
  if (index < 0 || static_cast<std::uint32_t>(index) >= stepSizes.size()) return false;
  step = stepSizes[index];
  return true;
}

bool Codec::adjust(Channel& channel, std::uint32_t delta) const {
  if (delta >= indexAdjustments.size()) return false;
  channel.index = std::clamp(channel.index + indexAdjustments[delta], 0, 88);
  return true;
}

bool Codec::decodeDelta(Channel& channel, std::uint32_t delta) const {
  std::int32_t step;
  if (!stepSize(channel.index, step)) return false;
  std::int32_t predictedDelta = 0;
  for (std::uint32_t bit = valueHighBit; bit > 0; bit >>= 1) {
    if (delta & bit) predictedDelta += step;
    step >>= 1;
  }
  predictedDelta += step;
  channel.predicted =
      std::clamp(channel.predicted + (delta & signMask ? -predictedDelta : predictedDelta), -32768, 32767);
  return adjust(channel, delta & valueMask);
}

bool Codec::readHeader(Channel& channel) {
  std::uint32_t sample, index;
  if (!getBits(16, sample) || !getBits(6, index)) return false;
  channel.predicted = static_cast<std::int16_t>(sample);
  channel.index = static_cast<std::int32_t>(index);
  return true;
}

bool Codec::encodeMono(std::uint32_t count) {
  if (std::uint64_t{sampleIndex} + count > samples.size()) return false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::int32_t sample = samples[sampleIndex++];
    if ((i & frameSizeMask) == 1) {
      left.predicted = sample;
      if (!putBits(static_cast<std::uint32_t>(sample) & 0xFFFF, 16)) return false;
      if (i < count) {
        const std::int32_t difference = std::abs(samples[sampleIndex] - sample);
        std::int32_t j = 1;
        for (; j <= 62; ++j) {
          if (static_cast<std::uint32_t>(j - 1) >= stepSizes.size()) return false;
          if (stepSizes[j - 1] >= difference) break;
        }
        left.index = j;
      }
      // Six bits: a larger index carried from the previous frame would run into the sample.
      if (!putBits(static_cast<std::uint32_t>(std::min(left.index, 63)), 6)) return false;
      continue;
    }
    std::int32_t step;
    if (!stepSize(left.index, step)) return false;
    std::int32_t difference = sample - left.predicted;
    const std::uint32_t sign = difference < 0 ? signMask : 0;
    if (difference < 0) difference = -difference;
    std::uint32_t delta = 0;
    std::int32_t predictedDelta = 0;
    for (std::uint32_t bit = valueHighBit; bit > 0; bit >>= 1) {
      if (difference >= step) {
        delta += bit;
        predictedDelta += step;
        difference -= step;
      }
      step >>= 1;
    }
    predictedDelta += step;
    left.predicted = std::clamp(left.predicted + (sign ? -predictedDelta : predictedDelta), -32768, 32767);
    if (!adjust(left, delta)) return false;
    if (!putBits(sign | delta, bitsPerSample)) return false;
  }
  if (bitPosition > 0) {
    if (byteIndex >= bytes.size()) return false;
    bytes[byteIndex++] = static_cast<std::uint8_t>(currentByte);
  }
  return true;
}

bool Codec::decodeMono(std::uint32_t count) {
  if (std::uint64_t{sampleIndex} + count > samples.size()) return false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    if ((i & frameSizeMask) == 1) {
      if (!readHeader(left)) return false;
    } else {
      std::uint32_t delta;
      if (!getBits(bitsPerSample, delta) || !decodeDelta(left, delta)) return false;
    }
    samples[sampleIndex++] = static_cast<std::int16_t>(left.predicted);
  }
  return true;
}

bool Codec::decodeStereo(std::uint32_t count) {
  if (std::uint64_t{sampleIndex} + count > std::min(samples.size(), rightSamples.size())) return false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    if ((i & frameSizeMask) == 1) {
      if (!readHeader(left) || !readHeader(right)) return false;
    } else {
      std::uint32_t leftDelta, rightDelta;
      if (!getBits(bitsPerSample, leftDelta) || !getBits(bitsPerSample, rightDelta)) return false;
      if (!decodeDelta(left, leftDelta) || !decodeDelta(right, rightDelta)) return false;
    }
    samples[sampleIndex] = static_cast<std::int16_t>(left.predicted);
    rightSamples[sampleIndex] = static_cast<std::int16_t>(right.predicted);
    ++sampleIndex;
  }
  return true;
}

}  // namespace jexlet::adpcm
