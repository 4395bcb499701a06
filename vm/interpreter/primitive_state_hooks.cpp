// The object memory's view of the running primitive (collector_hooks.h).
#include "vm/interpreter/primitive_state.h"
#include "vm/memory/collector_hooks.h"

namespace jexlet {

Oop* primitiveStackTop() { return stackPointer; }
std::int32_t primitiveArgumentCount() { return argumentCount; }
void setPrimitiveFailureCode(PrimitiveFailureCode code) { primitiveFailFor(code); }

}  // namespace jexlet
