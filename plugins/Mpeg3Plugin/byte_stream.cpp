/*
 * Serves reads from either a file, through a 64 KB window, or a shared block of memory, behind one
 * logical position. The factories fill in the source and then call begin, which measures a leading
 * tag and sets the length that remains. After that, read adds the tag's size to the logical
 * position to reach the real byte, and seek merely moves that position.
 */
#include "plugins/Mpeg3Plugin/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "plugins/support/vm_services.h"
#include "plugins/support/win32_text.h"

namespace jexlet::mpeg {

namespace {
constexpr std::size_t fileBufferBytes = 65536;
constexpr std::size_t tagHeaderBytes = 10;
}  // namespace

std::int64_t id3v2TagSize(std::span<const std::uint8_t> header) {
  if (header.size() < tagHeaderBytes || header[0] != 'I' || header[1] != 'D' || header[2] != '3') return 0;
  // Each size byte counts for 7 bits, highest first, and the header's own 10 bytes are added. Size
  // bytes 0 0 2 1 give 257 + 10 = 267.
  return (std::int64_t{header[6]} << 21 | std::int64_t{header[7]} << 14 | std::int64_t{header[8]} << 7 |
          header[9]) +
         static_cast<std::int64_t>(tagHeaderBytes);
}

std::unique_ptr<ByteStream> ByteStream::openFile(const std::string& path) {
  const std::optional<std::wstring> name = toSystemName(path);
  if (!name) return nullptr;
  // Sharing both reading and writing lets the file be opened while others hold it, and lets
  // another() open it a second time.
  UniqueHandle file{CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size)) return nullptr;
  // The constructor is private, so make_unique could not reach it.
  std::unique_ptr<ByteStream> stream{new ByteStream};
  stream->file = std::move(file);
  // The length is taken once, at opening. Bytes appended to the file later are not read.
  stream->fileBytes = size.QuadPart;
  stream->path = path;
  stream->fileBuffer.resize(fileBufferBytes);
  return stream->begin(path) ? std::move(stream) : nullptr;
}

std::unique_ptr<ByteStream> ByteStream::openBytes(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<ByteStream> stream{new ByteStream};
  // The copy is const and shared, so further readers can use it without copying it again.
  stream->data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  return stream->begin("") ? std::move(stream) : nullptr;
}

std::unique_ptr<ByteStream> ByteStream::another() const {
  // A file is opened afresh by its path, giving the new stream its own handle, buffer and
  // position. This can return null if the file can no longer be opened.
  if (!data) return openFile(path);
  std::unique_ptr<ByteStream> stream{new ByteStream};
  stream->data = data;
  return stream->begin("") ? std::move(stream) : nullptr;
}

std::size_t ByteStream::readFile(std::int64_t absolute, std::span<std::uint8_t> into) {
  std::size_t copied = 0;
  while (copied < into.size() && absolute < fileBytes) {
    // Refills when the wanted byte lies outside the window, whether before or after it.
    if (absolute < bufferStart || absolute >= bufferStart + static_cast<std::int64_t>(buffered)) {
      LARGE_INTEGER at;
      at.QuadPart = absolute;
      DWORD got = 0;
      // Emptied first, so that after a failed read no position counts as buffered and stale bytes
      // are not handed out.
      buffered = 0;
      if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) ||
          !ReadFile(file.get(), fileBuffer.data(), static_cast<DWORD>(fileBuffer.size()), &got, nullptr) ||
          got == 0)
        break;
      bufferStart = absolute;
      buffered = got;
    }
    const std::size_t offset = static_cast<std::size_t>(absolute - bufferStart);
    // A request may span windows: 100 bytes at 65500, with the window starting at 0, take 36 from
    // it and the other 64 after a refill at 65536.
    const std::size_t count = std::min(into.size() - copied, buffered - offset);
    std::memcpy(into.data() + copied, fileBuffer.data() + offset, count);
    copied += count;
    absolute += static_cast<std::int64_t>(count);
  }
  return copied;
}

// A tag that claims more than there is leaves nothing, which is an empty stream like any other.
bool ByteStream::begin(const std::string& name) {
  std::uint8_t header[tagHeaderBytes]{};
  std::size_t got = 0;
  if (data) {
    got = std::min(data->size(), tagHeaderBytes);
    std::memcpy(header, data->data(), got);
  } else {
    got = readFile(0, header);
  }
  // Bytes past the end read as 0, so a short stream that starts with the letters has a tag too.
  tagOffset = id3v2TagSize(header);
  const std::int64_t length = data ? static_cast<std::int64_t>(data->size()) : fileBytes;
  total = length - tagOffset;
  if (total <= 0) {
    jxFprintf(stderr, "MP2 - empty file %s\n", name.c_str());
    total = 0;
    return false;
  }
  return seek(0);
}

std::size_t ByteStream::read(std::span<std::uint8_t> into) {
  // Cut to what is left: at 990 of 1000 a request for 64 bytes becomes 10, and at the end it
  // becomes 0.
  const std::size_t wanted = static_cast<std::size_t>(
      std::clamp<std::int64_t>(total - logicalPosition, 0, static_cast<std::int64_t>(into.size())));
  std::size_t got = 0;
  if (data) {
    std::memcpy(into.data(), data->data() + tagOffset + logicalPosition, wanted);
    got = wanted;
  } else {
    got = readFile(tagOffset + logicalPosition, into.first(wanted));
  }
  // Advances by what was really copied, so a short file read leaves the position at the first byte
  // not delivered.
  logicalPosition += static_cast<std::int64_t>(got);
  return got;
}

bool ByteStream::seek(std::int64_t position) {
  // A refused seek leaves the position unchanged. An accepted one does not touch the file, as the
  // next read refills the window if it has to.
  if (position < 0 || position > total) return false;
  logicalPosition = position;
  return true;
}

}  // namespace jexlet::mpeg
