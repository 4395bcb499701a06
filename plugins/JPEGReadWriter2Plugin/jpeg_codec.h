// Decoding JPEG data into Form bits and encoding Form bits as JPEG, each within one call: nothing
// of the library outlives it. Library errors unwind into the caller and are reported, not fatal.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::jpeg {

// Sizes of the records the image allocates for us, larger than the library's own.
inline constexpr std::uint32_t decompressRecordBytes = 464, compressRecordBytes = 376, errorRecordBytes = 196;

// What the image finds in its error record: the library's error manager, its hooks left out.
void reportInto(std::span<std::uint8_t> errorRecord, const void* errorManager);

enum class Outcome { Done, LibraryError, Unsupported };

struct Header {
  std::uint32_t width = 0, height = 0;
};

Outcome readHeader(std::span<const std::uint8_t> source, Header& header, std::span<std::uint8_t> errorRecord);

// Into bits of exactly the Form's size for the header's width and height, at depth 16 or 32.
// Unsupported, with the bits untouched, for colour spaces other than grey and RGB.
Outcome readImage(std::span<const std::uint8_t> source, const Header& expected, std::uint32_t depth,
                  bool dither, std::span<std::uint32_t> bits, std::span<std::uint8_t> errorRecord);

// The bytes written, 0 after a library error (such as a destination that is too small).
std::uint32_t writeImage(std::span<std::uint8_t> destination, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth, std::span<const std::uint32_t> bits, std::int32_t quality,
                         bool progressive, std::span<std::uint8_t> errorRecord);

inline std::uint64_t formBytes(std::uint64_t width, std::uint64_t height, std::uint32_t depth) {
  const std::uint64_t perWord = 32 / depth;
  return (width + perWord - 1) / perWord * 4 * height;
}

}  // namespace jexlet::jpeg
