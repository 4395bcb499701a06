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

// The class tag that the method cache is keyed by: Characters are 2 here, unlike in inline caches.
[[gnu::always_inline]] inline std::uint32_t methodCacheClassTagOf(Oop oop) {
  if (isIntegerObject(oop)) return bits(ClassIndex::SmallInteger);
  if (isCharacterObject(oop)) return bits(ClassIndex::Character);
  return bits(classIndexOf(oop));
}

// On a hit sets newMethod and primitiveFunctionPointer.
[[gnu::always_inline]] inline bool probeMethodCache(Oop selector, std::uint32_t classTag) {
  const std::uint32_t hash = bits(selector) ^ classTag;
  for (std::uint32_t shift = 0; shift < 3; ++shift) {
    const std::uint32_t* entry = &methodCache[(hash >> shift) & methodCacheMask];
    if (entry[MethodCacheWord::selector] == bits(selector) && entry[MethodCacheWord::classTag] == classTag) {
      newMethod = Oop{entry[MethodCacheWord::method]};
      primitiveFunctionPointer = reinterpret_cast<PrimitiveFunction>(entry[MethodCacheWord::primitive]);
      return true;
    }
  }
  return false;
}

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
