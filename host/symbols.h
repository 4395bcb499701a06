// Names for the native code addresses of a crash report's backtrace.
//
// The process's modules are listed once, on first use, through psapi, which is loaded only then, so
// that a system without it still gets its report. An address is named by the look-up of the module
// that holds it: the symbol map that the build leaves beside the executable, a DLL's export table,
// or the code zone's own names; an address in no module has neither module nor symbol. Each step
// that fails (a listing, an allocation, a read) says so by name, and leaves addresses less named.
// What was read is kept for the rest of the process.
#pragma once

#include <windows.h>

#include <psapi.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jexlet {

inline constexpr const char* codeZoneModule = "KezCode";  // the code zone's name as a module

// A name for a code address: the symbol and the offset from it, and the module's name.
struct SymbolicFrame {
  std::string symbol;  // empty when unknown
  std::uint32_t offset = 0;
  std::string module;  // "???" when unknown
};
SymbolicFrame symbolise(const void* address);

// Reads "address type name" lines as nm -n writes them; keeps the text symbols, in order.
std::vector<std::pair<std::uint32_t, std::string>> readSymbolMap(std::string_view text);

struct ModuleRange {
  HMODULE handle;
  std::uint32_t base;
  std::uint32_t end;
  std::string path;
};

// The two functions of psapi that list the modules; null when it is missing.
struct ModuleLister {
  BOOL(WINAPI* enumerate)(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);
  BOOL(WINAPI* information)(HANDLE process, HMODULE module, MODULEINFO* information, DWORD bytes);
};
ModuleLister psapiLister();
// The process's modules through `lister`, by base address; a module that cannot be described is left out.
std::vector<ModuleRange> listModules(const ModuleLister& lister);
// Those of psapi, listed on first use.
const std::vector<ModuleRange>& processModules();

}  // namespace jexlet
