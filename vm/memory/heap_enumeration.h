// The image asks for every object, or every instance of a class. The answer Array is built in place
// inside the largest free chunk, so walking the heap allocates nothing; when the objects do not fit,
// the answer is their count as a SmallInteger, and the primitive grows old space and asks again.
// Objects with class index 31 or below (free chunks, bridges, forwarders, the VM's own) are never
// answered, and neither is the answer itself.
#pragma once

#include "vm/memory/object.h"

namespace jexlet {

Oop allObjects();
Oop allInstancesOf(Oop aClass);

}  // namespace jexlet
