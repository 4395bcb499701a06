// Which slots of an object hold oops. A method context holds oops up to its stack pointer only; the
// slots above may never have been written. A compiled method holds its header in slot 0 (or a
// pointer to its machine code, which is not an oop) and its literals after it.
#pragma once

#include "vm/memory/collector_hooks.h"
#include "vm/memory/object.h"
#include "vm/memory/well_known.h"

namespace jexlet {

inline constexpr std::uint32_t methodLiteralCountMask = 0xFFFF;

inline Oop headerWordOfMethod(Oop method) {
  const Oop header = fetchPointerofObject(0, method);
  return isIntegerObject(header) ? header : methodHeaderOfMachineCode(bits(header));
}
inline std::uint32_t literalCountOfMethod(Oop method) {
  return static_cast<std::uint32_t>(integerValueOf(headerWordOfMethod(method))) & methodLiteralCountMask;
}

inline std::uint32_t contextStackPointerSlots(Oop context) {
  const Oop sp = fetchPointerofObject(ContextSlot::stackPointer, context);
  const std::uint32_t count = isIntegerObject(sp) && integerValueOf(sp) > 0 ? integerValueOf(sp) : 0;
  const std::uint32_t slots = numSlotsOf(context);
  return count + ContextSlot::firstTemporary > slots ? slots : count + ContextSlot::firstTemporary;
}

inline std::uint32_t numPointerSlotsOf(Oop object) {
  const ObjectFormat format = formatOf(object);
  if (format <= ObjectFormat::Ephemeron) {
    if (format == ObjectFormat::FixedAndIndexable && classIndexOf(object) == ClassIndex::MethodContext)
      return contextStackPointerSlots(object);
    return numSlotsOf(object);
  }
  if (format == ObjectFormat::Forwarder) return 1;
  if (format >= ObjectFormat::CompiledMethod) {
    const std::uint32_t count = literalCountOfMethod(object) + 1;
    return count > numSlotsOf(object) ? numSlotsOf(object) : count;
  }
  return 0;
}

// The slots a collector follows: numPointerSlotsOf without a method's slot 0.
inline std::uint32_t firstTracedSlotOf(Oop object) { return isCompiledMethod(object) ? 1 : 0; }

template <class Visit>
void forEachPointerSlot(Oop object, Visit visit) {
  Oop* slots = firstFixedField(object);
  for (std::uint32_t i = firstTracedSlotOf(object), n = numPointerSlotsOf(object); i < n; ++i)
    visit(slots[i]);
}

}  // namespace jexlet
