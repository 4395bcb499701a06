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

// Built-in modules call the VM directly, so all they read of the proxy is its first two entries.
struct ProxyVersion {
  std::int32_t (*minorVersion)();
  std::int32_t (*majorVersion)();
};
std::int32_t acceptsProxy(const ProxyVersion* proxy, std::int32_t minimumMinorVersion);

ExportTable withModuleProtocol(const char* name, const char* (*getModuleName)(),
                               std::int32_t (*setInterpreter)(const ProxyVersion*),
                               std::initializer_list<ExportEntry> entries);

// The table of a module, with "getModuleName" and "setInterpreter" added; the latter accepts a proxy
// of major version 1 and at least the minor version the module was written for.
template <FixedText name, FixedText version = " 11 November 2014 (i)", std::int32_t minimumMinorVersion = 13>
ExportTable builtinModule(std::initializer_list<ExportEntry> entries) {
  static constexpr auto fullName = name + version;
  return withModuleProtocol(
      name.characters, [] { return +fullName.characters; },
      [](const ProxyVersion* proxy) { return acceptsProxy(proxy, minimumMinorVersion); }, entries);
}

}  // namespace jexlet
