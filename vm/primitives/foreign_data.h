// A Ulvex is a byte object that describes foreign data. Body word 0 is a signed size: above 0 the
// data follows inline from body word 1; below 0 body word 1 is the address of -size bytes outside
// the heap; 0 means an address of unknown extent. Inline data is never taken to be longer than
// the object.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

bool isUlvex(Oop oop);
// Both fail with BadArgument and answer 0 for anything that is not a kind of Ulvex.
void* startOfUlvexData(Oop ulvex);
std::uint32_t sizeOfUlvexData(Oop ulvex);

}  // namespace jexlet
