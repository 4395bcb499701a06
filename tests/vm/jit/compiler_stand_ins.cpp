// The compiler's call helpers, until the compiler defines them. Remove with the compiler's.
#include "vm/host.h"
#include "vm/jit/compiler.h"

namespace jexlet {

AbstractInstruction* CallRT(Address routine) { return genCall(routine); }

std::int32_t compileFallbackToInterpreterPrimitive() { error("no compiler to fall back to"); }

}  // namespace jexlet
