#include "vm/primitives/object_creation.h"

#include "vm/memory/allocation.h"
#include "vm/memory/special_objects.h"
#include "vm/primitives/stack_access.h"

namespace jexlet {

Oop makePointwithxValueyValue(std::int32_t x, std::int32_t y) {
  const Oop point = instantiateClassindexableSize(classPoint(), 0);
  if (point == noObject) {
    primitiveFailFor(PrimitiveFailureCode::NoObjectMemory);
    return noObject;
  }
  storePointerUncheckedofObjectwithValue(PointSlot::x, point, integerObjectOf(x));
  storePointerUncheckedofObjectwithValue(PointSlot::y, point, integerObjectOf(y));
  return point;
}

}  // namespace jexlet
