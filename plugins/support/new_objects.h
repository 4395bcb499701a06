// Objects for a primitive to answer. When the heap is full these fail the primitive with
// NoObjectMemory and answer nil, so calls can be nested and tested once.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "vm/memory/special_objects.h"

namespace jexlet {

// Filled with nil or zeros.
Oop newInstance(Oop aClass, std::uint64_t indexableSize = 0);

Oop newByteObject(Oop aClass, std::span<const std::byte> contents);
inline Oop newString(std::string_view text) {
  return newByteObject(classString(), std::as_bytes(std::span{text}));
}
inline Oop newByteArray(std::span<const std::uint8_t> bytes) {
  return newByteObject(classByteArray(), std::as_bytes(bytes));
}

// A ByteArray that holds a native record.
template <class Record>
Oop newRecord(const Record& record) {
  return newByteObject(classByteArray(), std::as_bytes(std::span{&record, 1}));
}

Oop newArray(std::span<const Oop> elements);
inline Oop newArray(std::initializer_list<Oop> elements) {
  return newArray(std::span{elements.begin(), elements.size()});
}

Oop newPoint(std::int32_t x, std::int32_t y);

}  // namespace jexlet
