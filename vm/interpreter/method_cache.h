// The global method cache: 1024 entries of selector, class tag, method and primitive function,
// probed three times at fixed shifts of one hash. Machine code's open PICs read it at the same
// offsets, so its layout is fixed: entry e (a multiple of 4) is words e + 1 to e + 4.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

struct MethodCacheWord {
  static constexpr std::uint32_t selector = 1, classTag = 2, method = 3, primitive = 4;
};
inline constexpr std::uint32_t methodCacheEntries = 1024;
inline constexpr std::uint32_t methodCacheMask = 0xFFC;
inline std::uint32_t methodCache[methodCacheEntries * 4 + 1];
inline std::uint32_t lastMethodCacheProbeWrite;

// The at-cache: two halves of eight entries of receiver, element count, format and fixed fields; the
// first half serves reads, the second writes.
struct AtCacheEntry {
  Oop receiver;
  std::uint32_t size;
  std::uint32_t format;  // + 32 for string access, which answers Characters
  std::uint32_t fixedFields;
};
inline constexpr std::uint32_t atCacheEntries = 8;
inline constexpr std::uint32_t atPutBase = atCacheEntries;
inline constexpr std::uint32_t stringAccessFormatOffset = 32;
inline AtCacheEntry atCache[2 * atCacheEntries];

inline std::uint32_t atCacheIndexFor(Oop receiver) { return bits(receiver) >> 2 & (atCacheEntries - 1); }

}  // namespace jexlet
