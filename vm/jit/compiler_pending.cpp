// Stands in for the compiler's entry points until the compiler lands: nothing is compiled.
#include "vm/jit/code_zone.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"

namespace jexlet {

void computeEntryOffsets() {}

Address kezselector(Oop, Oop) { return 0; }

AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(std::int32_t object, std::int32_t destination, bool) {
  gen(Opcode::AlignmentNops, 4);
  AbstractInstruction* entry = gLabel();
  gen(Opcode::MoveRR, object, destination);
  gen(Opcode::AndCqR, 1, destination);
  return entry;
}

}  // namespace jexlet
