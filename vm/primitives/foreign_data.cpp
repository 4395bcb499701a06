/*
 * Finds where the data a Ulvex describes begins and how long it is, refusing unusable objects
 * before any body word is read.
 */
#include "vm/primitives/foreign_data.h"

#include <algorithm>
#include <cstdlib>

#include "vm/primitives/stack_access.h"

namespace jexlet {
namespace {

constexpr std::uint32_t ulvexHeaderBytes = 2 * wordSize;

// Keeps a failure code that is already set, and answers false for isUsableUlvex to pass on.
bool refuse() {
  if (!failed()) primitiveFailFor(PrimitiveFailureCode::BadArgument);
  return false;
}

bool isUsableUlvex(Oop oop) {
  return isUlvex(oop) && isBytes(oop) && numBytesOf(oop) >= ulvexHeaderBytes ? true : refuse();
}

std::int32_t sizeWordOf(Oop ulvex) { return firstFixedField<std::int32_t>(ulvex)[0]; }

}  // namespace

bool isUlvex(Oop oop) { return isNonImmediate(oop) && isKindOfClass(oop, classUlvex()); }

void* startOfUlvexData(Oop ulvex) {
  if (!isUsableUlvex(ulvex)) return nullptr;
  std::uint32_t* body = firstFixedField<std::uint32_t>(ulvex);
  return sizeWordOf(ulvex) > 0 ? static_cast<void*>(body + 1) : pointerAt<void>(body[1]);
}

std::uint32_t sizeOfUlvexData(Oop ulvex) {
  if (!isUsableUlvex(ulvex)) return 0;
  const std::int32_t size = sizeWordOf(ulvex);
  if (size > 0) return std::min<std::uint32_t>(size, numBytesOf(ulvex) - wordSize);
  // Widened before negating, since -(-2147483648) does not fit in 32 signed bits; the answer is
  // then 2147483648.
  return static_cast<std::uint32_t>(-static_cast<std::int64_t>(size));
}

}  // namespace jexlet
