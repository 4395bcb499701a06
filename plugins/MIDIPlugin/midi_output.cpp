#include "plugins/MIDIPlugin/midi_output.h"

namespace jexlet::midi {
namespace {

std::uint32_t packed(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t message = 0;
  for (std::uint32_t i = 0; i < count; ++i) message |= std::uint32_t{bytes[i]} << (8 * i);
  return message;
}

}  // namespace

std::optional<std::uint32_t> OutputStream::collectExclusive(std::span<const std::uint8_t> bytes,
                                                            MessageSink& sink) {
  std::uint32_t taken = 0;
  while (taken < bytes.size() && bytes[taken] < 0x80) exclusive.push_back(bytes[taken++]);
  if (exclusive.size() > exclusiveLimit) {
    exclusive.clear();
    collecting = false;
    return std::nullopt;
  }
  if (taken == bytes.size()) return taken;
  if (bytes[taken] == 0xF7) {
    exclusive.push_back(0xF7);
    ++taken;
  }
  collecting = false;
  const bool sent = sink.longMessage(exclusive);
  exclusive.clear();
  if (!sent) return std::nullopt;
  return taken;
}

std::optional<std::uint32_t> OutputStream::write(std::span<const std::uint8_t> bytes, std::uint32_t due,
                                                 MessageSink& sink) {
  std::uint32_t taken = 0;
  if (collecting) {
    const std::optional<std::uint32_t> collected = collectExclusive(bytes, sink);
    if (!collected || collecting) return collected;
    taken = *collected;
  }
  if (partialMissing > 0) {
    while (partialMissing > 0 && taken < bytes.size()) {
      partial[partialCount++] = bytes[taken++];
      --partialMissing;
    }
    if (partialMissing > 0) return taken;
    if (!sink.shortMessage(packed(partial, partialCount), partialDue)) return taken;
  }
  while (taken < bytes.size()) {
    const std::uint8_t first = bytes[taken];
    std::uint8_t message[3]{};
    std::uint32_t length, fromInput;
    if (first >= 0xF0 && messageLength(first) <= 0) {
      collecting = true;
      exclusive.assign(1, first);
      const std::optional<std::uint32_t> collected = collectExclusive(bytes.subspan(taken + 1), sink);
      if (!collected) return std::nullopt;
      taken += 1 + *collected;
      continue;
    }
    if (first >= 0x80) {
      if (first < 0xF0) lastStatus = first;
      length = fromInput = messageLength(first);
    } else if (lastStatus != 0) {
      length = messageLength(lastStatus);
      fromInput = length - 1;
      message[0] = lastStatus;
    } else {
      ++taken;  // data with no status to continue
      continue;
    }
    const std::uint32_t start = length - fromInput;
    const std::uint32_t available = std::min<std::uint32_t>(fromInput, bytes.size() - taken);
    for (std::uint32_t i = 0; i < available; ++i) message[start + i] = bytes[taken + i];
    if (available < fromInput) {
      std::copy(message, message + start + available, partial);
      partialCount = start + available;
      partialMissing = fromInput - available;
      partialDue = due;
      return bytes.size();
    }
    if (!sink.shortMessage(packed(message, length), due)) return taken;
    taken += fromInput;
  }
  partialMissing = 0;
  return taken;
}

}  // namespace jexlet::midi
