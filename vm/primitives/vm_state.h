// What the VM's own export table offers beside primitives: the collector's semaphore, the stack
// printers that tools call by name, and the callback functions in words, as external callers see
// them.
#pragma once

#include "vm/interpreter/callbacks.h"
#include "vm/interpreter/stack_pages.h"

namespace jexlet {

// The external semaphore signalled after every collection; 0 for none.
inline std::int32_t gcSemaphoreIndex;

void printFramesInPage(StackPage* page);
void shortPrintFramesInPage(StackPage* page);
void printFramesOnStackPageListInUse();
void shortPrintFramesOnStackPageListInUse();

}  // namespace jexlet
