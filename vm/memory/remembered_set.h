// An old object that refers to a young one is remembered, so that a scavenge need not read old space.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

void storePointerofObjectwithValue(std::uint32_t index, Oop object, Oop value);

}  // namespace jexlet
