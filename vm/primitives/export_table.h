// A built-in module is a table of named addresses. The loader searches these tables as it searches a
// DLL's exports, so a module is written the same way whichever it is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// When a primitive fails, the VM follows forwarders among its operands and, if it found any, tries
// again. The accessor depth says how far: 0 covers the operands and their own slots, each further
// level adds 1.
inline constexpr std::int32_t noRetry = -1;

struct ExportEntry {
  enum class Kind { Primitive, Function, Data };

  std::string_view name;
  void* address;
  Kind kind;
  std::int32_t accessorDepth = noRetry;
};

struct ExportTable {
  const char* moduleName;  // empty for the VM's and the host's own tables
  std::vector<ExportEntry> entries;
};

inline ExportEntry exportPrimitive(std::string_view name, PrimitiveFunction function,
                                   std::int32_t accessorDepth = 0) {
  return {name, reinterpret_cast<void*>(function), ExportEntry::Kind::Primitive, accessorDepth};
}

// A function for the loader or for other modules. An external module may be the caller, so its
// arguments and result are whole words, never bool.
template <class Result, class... Parameters>
ExportEntry exportFunction(std::string_view name, Result (*function)(Parameters...)) {
  static_assert(!std::is_same_v<Result, bool> && !(std::is_same_v<Parameters, bool> || ...));
  return {name, reinterpret_cast<void*>(function), ExportEntry::Kind::Function};
}

inline ExportEntry exportData(std::string_view name, void* variable) {
  return {name, variable, ExportEntry::Kind::Data};
}

// The host defines these two: its own entries, and the modules that are linked in.
extern const ExportTable os_exports;
std::span<const ExportTable* const> builtinModules();

}  // namespace jexlet
