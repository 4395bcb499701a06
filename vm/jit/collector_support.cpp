// The JIT's side of the collectors. The code zone holds no machine code yet, so there is nothing to
// map, mark, free or unlink.
#include "vm/interpreter/method.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

void mapObjectReferencesInMachineCode(GCMode) {}
void markAndTraceMachineCodeOfMarkedMethods() {}
void freeUnmarkedMachineCode() {}
void unlinkAllSends() {}
void followForwardedMethods() {}
void unlinkSendsToForwardedClasses() {}
void addAllToYoungReferrers() {}
void kezitPostGCAction(GCMode) {}

Oop methodHeaderOfMachineCode(Address kezMethod) { return pointerAt<KezMethod>(kezMethod)->methodHeader; }

}  // namespace jexlet
