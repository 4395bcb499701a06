// Stands in for the compiler's entry points until the compiler lands: nothing is compiled.
#include "vm/jit/code_zone.h"
#include "vm/jit/jit_registers.h"

namespace jexlet {

void computeEntryOffsets() {}

Address kezselector(Oop, Oop) { return 0; }

}  // namespace jexlet
