// What the interpreter decides for the JIT and offers it: when a method gets machine code, the
// code-zone compaction at a safe point with the stack pages fixed up around it, the mapping of
// machine-code pcs in contexts, and the facts that generated code needs about primitives.
#pragma once

#include <cstdint>

#include "vm/interpreter/interpreter.h"

namespace jexlet {

inline bool kezCompiledCodeCompactionCalledFor;
// From the image header: refused methods get header bit 30.
inline std::int32_t flagInterpretedMethods;
inline std::uint64_t statCodeCompactionCount;
inline std::uint64_t statCodeCompactionUsecs;

// The object header every KezMethod starts with, so that the entry looks like an object.
inline constexpr std::uint32_t nullHeaderForMachineCodeMethod[2] = {0x0A000035, 0x00800000};

bool methodWithHeaderShouldBeKezged(Oop header);
bool methodShouldBeKezged(Oop aMethod);
void maybeFlagMethodAsInterpreted(Oop aMethod);

// The compile-on-hit rule of a method-cache hit for a send of selector.
void maybeCompileOnCacheHit(Oop selector);

// The interpreted frame that just jumped back from the bytecode at jumpAddress continues in its
// method's machine code, compiled now when needed; answers only when that cannot be.
void switchToMachineCodeAtBackwardJump(Address jumpAddress);

// Closure evaluation by the interpreter's primitives: a block runs as machine code when its home
// method has some, and the home method is compiled when its blocks are evaluated interpreted twice in
// a row. These remember the last home method seen and the last one the compiler refused; every full
// collection and become forgets both.
inline Oop lastKezgableInterpretedBlockMethod;
inline Oop lastUnkezgableInterpretedBlockMethod;
// Where to enter machine code to evaluate a block of homeMethod, or 0 to interpret it.
Address blockEntryForInterpretedEvaluation(Oop homeMethod, bool mayContextSwitch);

// Asks for a compaction at the next event check.
void callForKezCompiledCodeCompaction();
void commenceKezCompiledCodeCompaction();
void markActiveMethodsAndReferents();
void updateStackZoneReferencesToCompiledCodePreCompaction();

// A context's machine-code pc as a bytecode pc (a SmallInteger), or nil for -1.
Oop mustMapMachineCodePCcontext(std::int32_t mcpc, Oop context);
// The negative pc a context keeps for a machine-code frame resuming at ip: minus the offset from the
// KezMethod, or for a block, minus the block header's offset in 8-byte units in the high half and
// the offset from the header in the low half, taken as (-pc) AND 0xFFFF.
std::int32_t machineCodePCForFrame(Address ip, Address fp);
// Where a context with such a pc resumes in its method's machine code: the method or block header
// and the instruction. A pc of -1 names no instruction: the context cannot be resumed, and resumes at
// ceCannotResumeTrampoline, which reports that to the image.
struct MachineCodeResumption {
  Address methodOrBlock;
  bool isBlock;
  Address resume;
};
MachineCodeResumption machineCodeResumptionFor(Oop context, KezMethod* home, std::int32_t mcpc);
// The KezMethod of a method, compiling it first when it has none; fatal when it cannot be compiled.
KezMethod* ensureMethodHasMachineCode(Oop aMethod);
// The same, but null when the method cannot be compiled now.
KezMethod* machineCodeIfCompilable(Oop aMethod);

// How a compiled call of a numbered primitive is made: 1 store newMethod, 2 store
// primitiveFunctionPointer, 4 the primitive may call back into the image, 8 check the profile tick,
// 16 check the allocation filler.
std::uint32_t primitivePropertyFlags(std::uint32_t primitiveIndex);

// The compiler met the selector of the compilation breakpoint.
void compilationBreakpointFor(Oop selector);
inline const char* breakSelector;
inline std::int32_t breakSelectorLength = -1;
// Whether selector (never an immediate) is the one the compilation breakpoint names.
bool isBreakSelector(Oop selector);

// The home method of a machine-code frame.
KezMethod* mframeHomeMethod(Address fp);

}  // namespace jexlet
