// A named primitive is found by module and function name. The VM's own table and the host's are
// searched for the empty module name; any other name is a module, loaded on first use: a DLL of
// that name if there is one, else the built-in module of that name. A module is accepted only when
// its "getModuleName" begins with the name it was asked for, its "setInterpreter" takes the proxy
// and its optional "initialiseModule" succeeds. Loaded modules stay until unloaded by name.
//
// A library loaded for foreign calls runs no module protocol. If it is later asked for as a module,
// the protocol runs then.
#pragma once

#include <cstdint>
#include <string>

#include "vm/host.h"
#include "vm/primitives/export_table.h"

namespace jexlet {

// The VM's own named primitives and functions.
extern const ExportTable vm_exports;

struct LoadedModule {
  LoadedModule* next;
  LibraryHandle library;  // null for a built-in module
  std::int32_t ffiLoaded;
  std::string name;
};

// Null when there is no such module or it refused to load. The empty name is the VM itself.
LoadedModule* findOrLoadModule(const std::string& name, bool ffiLoad);

// What a lookup found: an address and the depth to which a failed primitive's operands are followed
// before it is tried again.
struct FoundFunction {
  void* address = nullptr;
  std::int32_t accessorDepth = noRetry;
};

enum class LookupFor { Anything, Primitive };
// Rows that name data are found only for Anything.
FoundFunction findInternalFunctionIn(std::string_view functionName, std::string_view moduleName,
                                     LookupFor purpose = LookupFor::Anything);
FoundFunction findFunctionIn(std::string_view functionName, const LoadedModule& module,
                             LookupFor purpose = LookupFor::Anything);

// A null function name asks whether the module is or can be loaded, and answers 1 if so.
void* ioLoadFunctionFrom(const char* functionName, const char* moduleName);
// Names of more than 255 bytes are never found.
FoundFunction ioLoadExternalFunctionOfLengthFromModuleOfLength(const char* functionName,
                                                               std::uint32_t functionLength,
                                                               const char* moduleName,
                                                               std::uint32_t moduleLength);

// For foreign calls.
LibraryHandle ioLoadModuleOfLength(const char* name, std::int32_t length);
void* ioLoadSymbolOfLengthFromModule(const char* name, std::int32_t length, LibraryHandle library);

// 0 when the module refused; 1 otherwise, also when there was nothing to unload.
std::int32_t ioUnloadModule(const char* name);
std::int32_t ioUnloadModuleOfLength(const char* name, std::int32_t length);
std::int32_t ioShutdownAllModules();
void ioDisableModuleLoading();

// 1-based; null past the end. Loaded modules list the most recent first.
const char* ioListBuiltinModule(std::int32_t index);
const char* ioListLoadedModule(std::int32_t index);

// The VM's own part of the module protocol: told when any module goes away.
void moduleUnloaded(const char* name);

// The foreign-call entry of the FFI module, looked up once; null when it is absent.
PrimitiveFunction ffiCalloutFunction();

}  // namespace jexlet
