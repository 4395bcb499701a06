// Allocation never collects, so object pointers in native variables stay valid across it.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

// An eden object of fewer than 255 slots whose body is not initialised. A full eden is fatal.
Oop allocateSmallNewSpaceSlotsformatclassIndex(std::uint32_t numSlots, ObjectFormat format, ClassIndex index);

// A new instance filled with nil or zeros, or noObject.
Oop instantiateClassindexableSize(Oop aClass, std::uint32_t indexableSize);

}  // namespace jexlet
