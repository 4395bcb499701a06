// Where the data of a foreign-data object lies: inline after its size word, or at an address it
// holds. An extent of 0 means unknown, so nothing is bounds-checked; inline data never reaches past
// the object.
#pragma once

#include <cstdint>
#include <optional>

namespace jexlet::foreigndata {

struct Extent {
  std::uint8_t* start;
  std::uint64_t bytes;  // 0: unknown
};

// The byte range [index, index + width) counted from 1, or nothing when it lies outside.
inline std::optional<std::uint8_t*> fieldAt(const Extent& data, std::uint64_t index, std::uint64_t width) {
  if (index < 1 || (data.bytes != 0 && index + width - 1 > data.bytes)) return {};
  return data.start + (index - 1);
}

}  // namespace jexlet::foreigndata
