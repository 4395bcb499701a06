// The fixed parts of every compiled method: the abort sequence and the two entries, the call of the
// method's primitive, the frame build and stack check, the block prologues and the dispatch over
// block start pcs. Their layout defines the entry offsets (jit_registers.h) that the rest of the
// system uses.
#pragma once

#include <cstdint>

#include "vm/jit/compiler.h"

namespace jexlet {

// The abort call (the first instructions of every entry) and the checked and unchecked entries.
void compileAbort();
void compileEntry();

void compileFrameBuild();
// Inline primitives may fail straight to the body without a code; the error temporary then gets 1,
// as from the interpreter's primitives.
void compileGetErrorCode(bool inlinedPrimitive);
// The stack-limit check after a frame build; sets stackCheckLabel.
void compileStackCheck(bool framedBlock);

void compileBlockFramedEntry(BlockStart& block);
void compileBlockFramelessEntry(BlockStart& block);
void compileBlockDispatch(BlockStart* blocks, std::int32_t count);

}  // namespace jexlet
