// An argv-style block for a foreign call: n words, a 0 word, then the strings. The words are made to
// point into the block itself, so they hold only until the block moves.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::osprocess {

// False, with the block unchanged, unless every offset lies inside the block, the words fit before
// its end, and the word after them is 0.
inline bool fixPointers(std::span<std::uint8_t> block, std::span<const std::int32_t> offsets) {
  const std::uint64_t wordBytes = 4 * std::uint64_t{offsets.size()};
  if (wordBytes + 4 > block.size()) return false;
  for (const std::int32_t offset : offsets)
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= block.size()) return false;
  std::uint32_t terminator;
  __builtin_memcpy(&terminator, block.data() + wordBytes, 4);
  if (terminator != 0) return false;
  const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block.data()));
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint32_t pointer = base + offsets[i];
    __builtin_memcpy(block.data() + 4 * i, &pointer, 4);
  }
  return true;
}

}  // namespace jexlet::osprocess
