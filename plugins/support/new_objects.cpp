#include "plugins/support/new_objects.h"

#include <algorithm>
#include <utility>

#include "plugins/support/operand.h"

namespace jexlet {

Oop newInstance(Oop aClass, std::uint64_t indexableSize) {
  const bool plausible = std::in_range<std::uint32_t>(indexableSize);
  const Oop object = plausible ? instantiateClassindexableSize(aClass, indexableSize) : noObject;
  return require(object != noObject, PrimitiveFailureCode::NoObjectMemory) ? object : nilObject();
}

Oop newByteObject(Oop aClass, std::span<const std::byte> contents) {
  const Oop object = newInstance(aClass, contents.size());
  if (object != nilObject()) std::ranges::copy(contents, firstFixedField<std::byte>(object));
  return object;
}

Oop newArray(std::span<const Oop> elements) {
  const Oop array = newInstance(classArray(), elements.size());
  if (array == nilObject()) return array;
  for (std::uint32_t i = 0; i < elements.size(); ++i) storePointerofObjectwithValue(i, array, elements[i]);
  return array;
}

Oop newPoint(std::int32_t x, std::int32_t y) {
  const Oop point = newInstance(classPoint());
  if (point == nilObject()) return point;
  storePointerofObjectwithValue(PointSlot::x, point, signed32BitIntegerFor(x));
  storePointerofObjectwithValue(PointSlot::y, point, signed32BitIntegerFor(y));
  return point;
}

}  // namespace jexlet
