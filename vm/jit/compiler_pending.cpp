// Stands in for the compiler's entry points until the compiler lands: nothing is compiled.
#include "vm/jit/code_zone.h"
#include "vm/jit/jit_registers.h"
#include "vm/jit/object_representation.h"

namespace jexlet {

// The offsets the method prologue is to have.
void computeEntryOffsets() {
  kmEntryOffset = 48;
  kmNoCheckEntryOffset = 66;
  missOffset = 39;
  entryPointMask = 3;
  checkedEntryAlignment = 0;
  uncheckedEntryAlignment = 2;
}

Address kezselector(Oop, Oop) { return 0; }

AbstractInstruction* genGetInlineCacheClassTagFromintoforEntry(std::int32_t object, std::int32_t destination,
                                                               bool) {
  gen(Opcode::AlignmentNops, 4);
  AbstractInstruction* immediate = gen(Opcode::AndCqR, 1, destination);
  AbstractInstruction* toEnd = genJump(Opcode::Jump);
  gen(Opcode::AlignmentNops, 4);
  AbstractInstruction* entry = gLabel();
  gen(Opcode::MoveRR, object, destination);
  gen(Opcode::AndCqR, 3, destination);
  jmpTarget(genJump(Opcode::JumpNonZero), immediate);
  gen(Opcode::MoveMwrR, 0, object, destination);
  gen(Opcode::AndCwR, 0x3FFFFF, destination);
  jmpTarget(toEnd, gLabel());
  return entry;
}

}  // namespace jexlet
