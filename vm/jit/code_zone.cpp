#include "vm/jit/code_zone.h"

namespace jexlet {

void initializeCodeZoneFromupTo(Address start, Address limit) {
  kezCodeZoneStart = start;
  kezCodeZoneLimit = limit;
  // Eight bytes apart and never executed: nothing jumps to them while no method has machine code.
  ceReturnToInterpreterTrampoline = start + 8;
  ceBaseFrameReturnTrampoline = start + 16;
  ceCannotResumeTrampoline = start + 24;
}

bool kezselector(Oop, Oop) { return false; }

void voidKezCompiledCode() {}

}  // namespace jexlet
