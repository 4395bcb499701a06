// Turning the bytes that the image writes into MIDI messages. A short message is packed into a word,
// first byte lowest; a message cut off at the end of a write waits for the next one, and so does a
// system-exclusive message still being collected. A data byte where a status is due continues the
// last channel status, which also gives its length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jexlet::midi {

// The bytes of a system message, by the low four bits of its status; 0 or less starts a
// system-exclusive message.
inline constexpr std::int8_t systemMessageLengths[] = {-1, 2, 3, 2, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1};

constexpr std::int32_t messageLength(std::uint8_t status) {
  if (status >= 0xF0) return systemMessageLengths[status & 15];
  return status >= 0xC0 && status <= 0xDF ? 2 : 3;
}

// Where the messages go. Either answers false when it did not take the message.
class MessageSink {
 public:
  virtual bool shortMessage(std::uint32_t message, std::uint32_t due) = 0;
  virtual bool longMessage(std::span<const std::uint8_t> message) = 0;

 protected:
  ~MessageSink() = default;
};

class OutputStream {
 public:
  static constexpr std::size_t exclusiveLimit = 511;

  // The bytes taken: a message that the sink drops and what follows it are not. Nothing for a
  // system-exclusive message that grows too long or cannot be sent; it is dropped.
  std::optional<std::uint32_t> write(std::span<const std::uint8_t> bytes, std::uint32_t due,
                                     MessageSink& sink);

 private:
  std::optional<std::uint32_t> collectExclusive(std::span<const std::uint8_t> bytes, MessageSink& sink);

  std::uint8_t partial[3]{};
  std::uint32_t partialCount = 0, partialMissing = 0, partialDue = 0;
  std::uint8_t lastStatus = 0;
  std::vector<std::uint8_t> exclusive;
  bool collecting = false;
};

}  // namespace jexlet::midi
