// What image segments see of a context married to a live frame (collector_hooks.h).
#include "vm/interpreter/context_access.h"
#include "vm/interpreter/contexts.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

std::uint32_t liveFrameSlotCountOfContext(Oop context) {
  if (stackLimit.load() == 0 || !isContext(context) || !isMarriedOrWidowedContext(context)) return 0;
  const ContextStack stack = stackOfContext(context);
  return stack.frame == 0 ? 0 : stack.size + ContextSlot::firstTemporary;
}

Oop liveFrameSlotOfContext(Oop context, std::uint32_t index) {
  return fetchPointerofMarriedContext(index, context);
}

Oop bytecodePCOfContext(Oop context) { return externalInstVarofContext(ContextSlot::pc, context); }

}  // namespace jexlet
