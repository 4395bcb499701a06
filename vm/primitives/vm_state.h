// What the VM's own export table offers beside primitives (the collector's semaphore, and the
// stack printers that tools call by name, which the interpreter's diagnostics declare), and the
// forgetting of one method that the cache primitives share.
#pragma once

#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/diagnostics.h"

namespace jexlet {

// Forgets what the method cache, the at-cache and a named-primitive binding remember of a method.
void forgetCachedMethod(Oop aMethod);

// The external semaphore signalled after every collection; 0 for none.
inline std::int32_t gcSemaphoreIndex;

}  // namespace jexlet
