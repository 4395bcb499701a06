// A method whose primitive is 117 names its primitive in its first literal, an Array of four:
// module name (nil for the VM's own), function name, the accessor depth, and the 1-based index of
// the binding in the table of external primitives (0: not bound yet; -1: nothing was found). The
// first call binds the name and rewrites the method-cache entry to call the function directly.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

struct ExternalCallSlot {
  static constexpr std::uint32_t moduleName = 0, functionName = 1, accessorDepth = 2, tableIndex = 3,
                                 count = 4;
};
inline constexpr std::uint32_t externalPrimitiveTableSize = 4096;
// The numbered primitive of every method that names its primitive.
inline constexpr std::uint32_t externalCallPrimitiveIndex = 117;

// Primitive 117.
void primitiveExternalCall();

// The literal when the method has a well-formed one, else noObject.
Oop externalCallLiteralOf(Oop method);
// The depth stored in a bound literal; -1 when there is none.
std::int32_t accessorDepthForExternalPrimitiveMethod(Oop method);

// Binds the literal's names, as the first call does. Fails with BadMethod for a malformed literal
// and NotFound when nothing has the name; answers the function or null.
PrimitiveFunction bindExternalCallLiteral(Oop literal);

// Forgets every binding: the table, the method cache and every method's literal.
void flushExternalPrimitives();
// Clears a method's binding so that its next call looks the name up again.
void flushExternalPrimitiveOf(Oop method);

// Primitives 570 and 571.
void primitiveFlushExternalPrimitives();
void primitiveUnloadModule();

}  // namespace jexlet
