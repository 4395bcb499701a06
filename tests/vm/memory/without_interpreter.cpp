// The layers above the object memory as they are before any code runs: an interpreter with no stack
// pages and a JIT with no machine code. Tests register their roots with addGCRoot.
#include "vm/host.h"
#include "vm/memory/allocation.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

std::uint32_t interruptChecksForced;

void writeBackActiveStackPage() {}
void visitInterpreterVariables(RootVisitor&) {}
void visitStackPages(RootVisitor&) {}
void markAndTraceActiveStackPages(RootVisitor&) {}
void setTraceFlagOnContextsFramesPageIfNeeded(Oop) {}
bool markAndTraceUntracedReachableStackPages(RootVisitor&) { return false; }
void freeUntracedStackPages() {}
Oop cloneContext(Oop context) { return clone(context); }
void flushMethodCache() {}
void flushMethodCacheEntriesInNewSpace() {}
void flushAtCache() {}
void traceCollectionStart(GCMode) {}
void interpreterPostGCAction(GCMode) {}
void forceInterruptCheck() { ++interruptChecksForced; }
std::uint32_t numStackPagesForReserve() { return 0; }

void mapObjectReferencesInMachineCode(GCMode) {}
void markAndTraceMachineCodeOfMarkedMethods() {}
void freeUnmarkedMachineCode() {}
void unlinkAllSends() {}
void followForwardedMethods() {}
void unlinkSendsToForwardedClasses() {}
void addAllToYoungReferrers() {}
void kezitPostGCAction(GCMode) {}
Oop methodHeaderOfMachineCode(Address) { error("no machine code in this program"); }

}  // namespace jexlet
