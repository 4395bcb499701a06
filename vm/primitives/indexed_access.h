// The indexable elements of an object, as at: and at:put: see them. An object has fixed fields,
// then elements of one width: object pointers, 32-bit words, 16-bit halves or bytes. A compiled
// method's elements are its bytes, but its header and literals are not reachable this way: its
// first index is its first bytecode.
#pragma once

#include "vm/primitives/stack_access.h"

namespace jexlet {

struct Elements {
  enum class Kind { None, Pointers, Words, Halves, Bytes };

  Kind kind = Kind::None;
  std::uint32_t fixedFields = 0;  // units before element 1
  std::uint32_t size = 0;         // the highest index
  std::uint32_t lowest = 1;       // the lowest index
  Address frame = 0;              // for a context married to a live frame: the frame holding them

  bool includes(std::int64_t index) const { return index >= lowest && index <= size; }
};

// For any object; a context's elements are its stack, up to its stack pointer, and live in its
// frame while it is married to one.
Elements elementsOf(Oop object);

// For modules: element `index` of an object (1-based), and the store of one. A bad index fails
// with BadIndex (BadReceiver for an object without indexable elements) and answers 0.
Oop stObjectat(Oop object, std::int32_t index);
Oop stObjectatput(Oop object, std::int32_t index, Oop value);
// Elements after the fixed fields; 0 for an object without any.
std::uint32_t stSizeOf(Oop object);

}  // namespace jexlet
