// The JIT's side of the collectors.
#include "vm/interpreter/method.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

void mapObjectReferencesInMachineCode(GCMode) {}
void markAndTraceMachineCodeOfMarkedMethods() {}
void freeUnmarkedMachineCode() {}
void followForwardedMethods() {}
void addAllToYoungReferrers() {}
void kezitPostGCAction(GCMode) {}
void markMethodAndReferents(Address) {}

Oop methodHeaderOfMachineCode(Address kezMethod) { return kezMethodAt(kezMethod)->methodHeader; }

}  // namespace jexlet
