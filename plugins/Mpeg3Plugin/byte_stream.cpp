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
  return (std::int64_t{header[6]} << 21 | std::int64_t{header[7]} << 14 | std::int64_t{header[8]} << 7 |
          header[9]) +
         static_cast<std::int64_t>(tagHeaderBytes);
}

std::unique_ptr<ByteStream> ByteStream::openFile(const std::string& path) {
  const std::optional<std::wstring> name = toSystemName(path);
  if (!name) return nullptr;
  std::FILE* const file = _wfopen(name->c_str(), L"rb");
  if (!file) return nullptr;
  std::unique_ptr<ByteStream> stream{new ByteStream};
  stream->file = file;
  stream->path = path;
  stream->fileBuffer.resize(fileBufferBytes);
  std::setvbuf(file, stream->fileBuffer.data(), _IOFBF, fileBufferBytes);
  return stream->begin(path) ? std::move(stream) : nullptr;
}

std::unique_ptr<ByteStream> ByteStream::openBytes(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<ByteStream> stream{new ByteStream};
  stream->data = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  return stream->begin("") ? std::move(stream) : nullptr;
}

std::unique_ptr<ByteStream> ByteStream::another() const {
  if (!data) return openFile(path);
  std::unique_ptr<ByteStream> stream{new ByteStream};
  stream->data = data;
  return stream->begin("") ? std::move(stream) : nullptr;
}

ByteStream::~ByteStream() {
  if (file) std::fclose(file);
}

// A tag that claims more than there is leaves nothing, which is an empty stream like any other.
bool ByteStream::begin(const std::string& name) {
  std::uint8_t header[tagHeaderBytes]{};
  std::size_t got = 0;
  if (data) {
    got = std::min(data->size(), tagHeaderBytes);
    std::memcpy(header, data->data(), got);
  } else {
    got = std::fread(header, 1, tagHeaderBytes, file);
  }
  tagOffset = id3v2TagSize(std::span{header, got});
  std::int64_t length = 0;
  if (data) {
    length = static_cast<std::int64_t>(data->size());
  } else if (_fseeki64(file, 0, SEEK_END) == 0) {
    length = _ftelli64(file);
  }
  total = length - tagOffset;
  if (total <= 0) {
    jxPrintf("MP2 - empty file %s\n", name.c_str());
    total = 0;
    return false;
  }
  return seek(0);
}

std::size_t ByteStream::read(std::span<std::uint8_t> into) {
  const std::size_t wanted = static_cast<std::size_t>(
      std::clamp<std::int64_t>(total - logicalPosition, 0, static_cast<std::int64_t>(into.size())));
  std::size_t got = 0;
  if (data) {
    std::memcpy(into.data(), data->data() + tagOffset + logicalPosition, wanted);
    got = wanted;
  } else {
    got = std::fread(into.data(), 1, wanted, file);
  }
  logicalPosition += static_cast<std::int64_t>(got);
  return got;
}

bool ByteStream::seek(std::int64_t position) {
  if (position < 0 || position > total) return false;
  if (!data && _fseeki64(file, position + tagOffset, SEEK_SET) != 0) return false;
  logicalPosition = position;
  return true;
}

}  // namespace jexlet::mpeg
