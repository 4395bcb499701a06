// What a built-in module includes: checked arguments, object makers, the VM's services and the way
// to write its export table. plugins/FloatArrayPlugin is a small module to learn from.
//
//   extern const ExportTable ZipPlugin_exports = builtinModule<"ZipPlugin">({
//       exportFunction("initialiseModule", initialiseModule),
//       exportPrimitive("primitiveDeflateBlock", primitiveDeflateBlock, 1),
//   });
#pragma once

#include <algorithm>
#include <initializer_list>

#include "plugins/support/arguments.h"
#include "plugins/support/new_objects.h"
#include "plugins/support/vm_services.h"
#include "vm/primitives/export_table.h"

namespace jexlet {

// A string literal as a template argument.
template <std::size_t size>
struct FixedText {
  char characters[size]{};

  constexpr FixedText() = default;
  constexpr FixedText(const char (&literal)[size]) { std::copy_n(literal, size, characters); }

  template <std::size_t otherSize>
  constexpr auto operator+(const FixedText<otherSize>& other) const {
    FixedText<size - 1 + otherSize> joined;
    std::copy_n(other.characters, otherSize, std::copy_n(characters, size - 1, joined.characters));
    return joined;
  }
};

ExportTable withModuleProtocol(const char* name, const char* (*getModuleName)(),
                               std::initializer_list<ExportEntry> entries);

// The table of a module, with "getModuleName" and "setInterpreter" added.
template <FixedText name, FixedText version = " 11 November 2014 (i)">
ExportTable builtinModule(std::initializer_list<ExportEntry> entries) {
  static constexpr auto fullName = name + version;
  return withModuleProtocol(
      name.characters, [] { return +fullName.characters; }, entries);
}

}  // namespace jexlet
