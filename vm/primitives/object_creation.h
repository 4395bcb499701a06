// New objects for primitives and modules.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

// A Point of the two SmallIntegers (the numbers are not range-checked). Fails with NoObjectMemory
// and answers noObject when there is no room.
Oop makePointwithxValueyValue(std::int32_t x, std::int32_t y);

}  // namespace jexlet
