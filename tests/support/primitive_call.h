// Calling a primitive with no interpreter behind it, and plain data to and from objects. Tests and
// benchmarks share this.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/support/module.h"

namespace jexlet {

struct Outcome {
  PrimitiveFailureCode code;
  Oop result;  // nil after a failure

  bool failed() const { return code != PrimitiveFailureCode::None; }
};

// Both stop the program: when there is no such primitive, and when it breaks the calling convention.
PrimitiveFunction namedPrimitive(const char* name, const char* moduleName);
Outcome callPrimitive(PrimitiveFunction primitive, Oop receiver, const std::vector<Oop>& arguments = {});

// A Bitmap that holds the elements' bytes.
template <class T = std::uint32_t>
Oop newWords(const std::vector<T>& elements) {
  const Oop words = newInstance(classBitmap(), (elements.size() * sizeof(T) + wordSize - 1) / wordSize);
  std::ranges::copy(elements, firstFixedField<T>(words));
  return words;
}

inline Oop newBytes(const std::vector<std::uint8_t>& bytes) { return newByteArray(bytes); }

template <class T = std::uint8_t>
std::vector<T> contentsOf(Oop object) {
  if (isImmediate(object)) return {};
  return {firstFixedField<T>(object), firstFixedField<T>(object) + numBytesOf(object) / sizeof(T)};
}

inline std::string textOf(Oop object) { return std::string{Operand{object}.text()}; }

}  // namespace jexlet
