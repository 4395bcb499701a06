// Every byte a movie is made of comes through a ByteStream: from a file opened by path, or from a
// private copy of bytes that the image handed over, so that the image may change or drop its object
// at once. A leading ID3v2 tag is not part of the stream: position 0 is the first byte after it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plugins/support/win32_handle.h"

namespace jexlet::mpeg {

class ByteStream {
 public:
  // Null, after a message for an empty stream, when there is nothing to read.
  static std::unique_ptr<ByteStream> openFile(const std::string& path);
  static std::unique_ptr<ByteStream> openBytes(std::span<const std::uint8_t> bytes);
  // A second reader of the same bytes, at position 0, for a stream that is read at its own pace.
  std::unique_ptr<ByteStream> another() const;

  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // The number of bytes copied; 0 at the end.
  std::size_t read(std::span<std::uint8_t> into);
  // The end itself is a valid position; anything outside 0..totalBytes is refused.
  bool seek(std::int64_t position);
  std::int64_t position() const { return logicalPosition; }
  std::int64_t totalBytes() const { return total; }

 private:
  ByteStream() = default;
  bool begin(const std::string& name);
  // From the file at `absolute`, through the buffer.
  std::size_t readFile(std::int64_t absolute, std::span<std::uint8_t> into);

  std::string path;                                       // empty for bytes
  std::shared_ptr<const std::vector<std::uint8_t>> data;  // null for a file
  // A file is read through a buffer of its own: a Windows handle, not a runtime stream, of which
  // a process may have only a few hundred.
  UniqueHandle file;
  std::vector<std::uint8_t> fileBuffer;
  std::int64_t bufferStart = 0;  // the file's byte at fileBuffer[0]
  std::size_t buffered = 0;
  std::int64_t fileBytes = 0;
  std::int64_t tagOffset = 0;
  std::int64_t total = 0;
  std::int64_t logicalPosition = 0;
};

// The size of an ID3v2 tag whose header is at the start of `header` (at least 10 bytes), counting the
// header; 0 when there is none. The size bytes are taken whole, as the tag's writers do.
std::int64_t id3v2TagSize(std::span<const std::uint8_t> header);

}  // namespace jexlet::mpeg
