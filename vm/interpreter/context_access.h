// The image reads and writes context slots through these, so that a married context's sender, pc
// and stack pointer come from its frame, and a write that the frame owns moves or divorces it.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

inline bool isReadMediatedContextInstVarIndex(std::uint32_t index) { return index < 3; }
inline bool isWriteMediatedContextInstVarIndex(std::uint32_t index) { return index < 6; }

Oop fetchPointerofMarriedContext(std::uint32_t index, Oop context);

// A context's stack as the image indexes it: while the context is married to a live frame, that
// frame's arguments, temporaries and stack at its current depth (the running frame's included);
// else the context's own slots up to its stack pointer. A widow is found and killed on the way.
struct ContextStack {
  Address frame;  // 0 for a context that holds its own stack
  std::uint32_t size;
};
ContextStack stackOfContext(Oop context);
Oop externalInstVarofContext(std::uint32_t index, Oop context);
// False, with nothing changed, for a write the running frame's own context cannot take.
bool externalInstVarofContextput(std::uint32_t index, Oop context, Oop value);
// Maps a machine-code pc of a single context to its bytecode pc and stores it; answers the pc.
Oop ensureContextIsExecutionSafeAfterAssignToStackPointer(Oop context);
Oop instructionPointerForFramecurrentFPcurrentIP(Address fp, Address currentFP, Address currentIP);
Oop cloneContext(Oop context);
Oop findHomeForContext(Oop context);

// Cuts the sender chain of context back to target (nil allowed): every activation in between
// ends, frames and pages included, and target becomes the sender. When target is not on the
// chain, it only becomes the sender. The caller has checked both are contexts (or nil).
void terminateContextTo(Oop context, Oop target);

}  // namespace jexlet
