// Reading compiled methods. While a method has machine code its slot 0 points at the code-zone entry,
// which keeps the header; every reader here goes through methodHeaderOf and sees no difference.
#pragma once

#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method_header.h"
#include "vm/jit/code_zone.h"

namespace jexlet {

inline Oop rawHeaderOf(Oop aMethod) { return fetchPointerofObject(0, aMethod); }
inline void rawHeaderOfput(Oop aMethod, Oop header) {
  storePointerUncheckedofObjectwithValue(0, aMethod, header);
}

inline Oop methodHeaderOf(Oop aMethod) {
  const Oop header = rawHeaderOf(aMethod);
  return isIntegerObject(header) ? header : pointerAt<KezMethod>(bits(header))->methodHeader;
}
inline bool methodHasKezCode(Oop aMethod) { return !isIntegerObject(rawHeaderOf(aMethod)); }
inline KezMethod* kezMethodOf(Oop aMethod) { return kezMethodAt(bits(rawHeaderOf(aMethod))); }

inline std::uint32_t literalCountOf(Oop aMethod) {
  return literalCountOfMethodHeader(methodHeaderOf(aMethod));
}
inline std::uint32_t argumentCountOf(Oop aMethod) {
  return argumentCountOfMethodHeader(methodHeaderOf(aMethod));
}
inline std::uint32_t tempCountOf(Oop aMethod) {
  return temporaryCountOfMethodHeader(methodHeaderOf(aMethod));
}
inline bool methodNeedsLargeContext(Oop aMethod) {
  return methodHeaderIndicatesLargeFrame(methodHeaderOf(aMethod));
}
inline std::uint32_t startPCOfMethod(Oop aMethod) { return startPCOfMethodHeader(methodHeaderOf(aMethod)); }
inline Oop literalofMethod(std::uint32_t index, Oop aMethod) {
  return fetchPointerofObject(index + 1, aMethod);
}

// The address of the first bytecode.
inline Address firstBytecodeOf(Oop aMethod, Oop header) {
  return bits(aMethod) + baseHeaderSize + startPCOfMethodHeader(header);
}

inline std::uint32_t primitiveIndexOfMethodheader(Oop aMethod, Oop header) {
  if (!methodHeaderHasPrimitive(header)) return 0;
  const auto* operand = pointerAt<std::uint8_t>(firstBytecodeOf(aMethod, header) + 1);
  return operand[0] | operand[1] << 8;
}
inline std::uint32_t primitiveIndexOf(Oop aMethod) {
  return primitiveIndexOfMethodheader(aMethod, methodHeaderOf(aMethod));
}

inline Oop methodClassAssociationOf(Oop aMethod) {
  return literalofMethod(literalCountOf(aMethod) - 1, aMethod);
}
inline Oop penultimateLiteralOf(Oop aMethod) { return literalofMethod(literalCountOf(aMethod) - 2, aMethod); }
// Follows and fixes forwarded associations and classes.
Oop methodClassOf(Oop aMethod);
// For the printers: never writes, and answers nil for anything odd.
Oop safeMethodClassOf(Oop aMethod);

// The special-selectors array holds each selector and then its argument count.
Oop specialSelector(std::uint32_t index);
std::int32_t specialSelectorNumArgs(std::uint32_t index);

}  // namespace jexlet
