#include "host/code_zone_names.h"

#include "vm/debug/heap_checkers.h"
#include "vm/jit/code_zone.h"
#include "vm/jit/runtime_routines.h"
#include "vm/memory/object.h"
#include "vm/memory/special_objects.h"

namespace jexlet {

std::uint32_t codeZoneStart() { return kezCodeBase(); }

std::uint32_t codeZoneEnd() { return codeZoneStart() == 0 ? 0 : bits(nilObject()); }

CodeZoneName nameInCodeZone(std::uint32_t address) {
  if (const char* routine = codeEntryNameFor(address)) return {routine, address - codeEntryFor(address)};
  if (const KezMethod* entry = methodFor(address); entry && !isFree(*entry)) {
    const std::uint32_t offset = address - addressOfKezMethod(entry);
    const Oop selector = entry->selector;
    if (selector == nilObject()) return {"Kez method with nil selector", offset};
    if (isImmediate(selector) || !addressCouldBeObj(bits(selector))) return {{}, offset};
    return {std::string(firstFixedField<char>(selector), byteSizeOf(selector)), offset};
  }
  return {{}, address - codeZoneStart()};
}

}  // namespace jexlet
