#include "vm/primitives/module_loader.h"

#include <cstring>
#include <memory>

#include "jexlet/interpreter_proxy.h"
#include "vm/primitives/display.h"
#include "vm/primitives/interpreter_proxy.h"

namespace jexlet {

namespace {

using GetModuleName = const char* (*)();
using SetInterpreter = std::int32_t (*)(JexletInterpreterProxy*);
using InitialiseModule = std::int32_t (*)();
using ShutdownModule = std::int32_t (*)();
using ModuleUnloaded = void (*)(const char*);

constexpr std::uint32_t maxNameLength = 255;

LoadedModule* firstModule = nullptr;
std::unique_ptr<LoadedModule> jexletModule;
bool moduleLoadingEnabled = true;

// -1 until the first lookup; then the function or null.
PrimitiveFunction cachedFFICallout = reinterpret_cast<PrimitiveFunction>(-1);

template <class Visit>
bool forEachTable(Visit visit) {
  if (visit(vm_exports)) return true;
  if (visit(os_exports)) return true;
  for (const ExportTable* table : builtinModules()) {
    if (visit(*table)) return true;
  }
  return false;
}

template <class Function>
Function functionIn(const LoadedModule& module, std::string_view name) {
  return reinterpret_cast<Function>(findFunctionIn(name, module).address);
}

FoundFunction findInDLL(std::string_view functionName, LibraryHandle library) {
  const std::string name{functionName};
  FoundFunction found{ioFindExternalFunctionIn(name, library)};
  if (found.address) {
    const auto* depth =
        static_cast<const std::int8_t*>(ioFindExternalFunctionIn(name + "AccessorDepth", library));
    found.accessorDepth = depth ? *depth : noRetry;
  }
  return found;
}

LoadedModule* addToModuleList(const std::string& name, LibraryHandle library, bool ffiLoaded) {
  auto* module = new LoadedModule{firstModule, library, ffiLoaded ? 1 : 0, name};
  firstModule = module;
  return module;
}

void removeFromModuleList(LoadedModule* module) {
  for (LoadedModule** link = &firstModule; *link; link = &(*link)->next) {
    if (*link == module) {
      *link = module->next;
      break;
    }
  }
  if (module->library) ioFreeModule(module->library);
  delete module;
}

LoadedModule* findLoadedModule(const std::string& name) {
  for (LoadedModule* module = firstModule; module; module = module->next) {
    if (module->name == name) return module;
  }
  return nullptr;
}

bool acceptsProtocol(const LoadedModule& module) {
  if (const auto getModuleName = functionIn<GetModuleName>(module, "getModuleName")) {
    const char* fullName = getModuleName();
    if (!fullName || std::strncmp(fullName, module.name.c_str(), module.name.size()) != 0) return false;
  }
  const auto setInterpreter = functionIn<SetInterpreter>(module, "setInterpreter");
  if (!setInterpreter || !setInterpreter(jxGetInterpreterProxy())) return false;
  const auto initialiseModule = functionIn<InitialiseModule>(module, "initialiseModule");
  return !initialiseModule || initialiseModule();
}

// The name as given, then in the image's directory; the host tries its suffixes for each.
LibraryHandle loadLibraryNamed(const std::string& name) {
  if (const LibraryHandle library = ioLoadModule(name)) return library;
  const char* const imageDirectory = ioImagePath();
  if (!imageDirectory || !*imageDirectory) return nullptr;
  return ioLoadModule(imageDirectory + name);
}

LoadedModule* loadModule(const std::string& name, bool ffiLoad) {
  const LibraryHandle library = loadLibraryNamed(name);
  if (ffiLoad) return library ? addToModuleList(name, library, true) : nullptr;
  if (!library && !findInternalFunctionIn("setInterpreter", name).address) return nullptr;
  LoadedModule* module = addToModuleList(name, library, false);
  if (acceptsProtocol(*module)) return module;
  removeFromModuleList(module);
  return nullptr;
}

// A library first loaded for foreign calls becomes a module when it has the protocol. When it
// refuses, it stays loaded for foreign calls.
LoadedModule* asModule(LoadedModule* module) {
  if (!module->ffiLoaded || !findInDLL("setInterpreter", module->library).address) return module;
  module->ffiLoaded = 0;
  if (acceptsProtocol(*module)) return module;
  module->ffiLoaded = 1;
  return nullptr;
}

std::string counted(const char* bytes, std::uint32_t length) {
  return bytes ? std::string{bytes, length} : std::string{};
}

}  // namespace

LoadedModule* findOrLoadModule(const std::string& name, bool ffiLoad) {
  if (!jexletModule) jexletModule.reset(new LoadedModule{nullptr, nullptr, 1, ""});
  if (name.empty()) return jexletModule.get();
  if (LoadedModule* module = findLoadedModule(name)) return ffiLoad ? module : asModule(module);
  if (!moduleLoadingEnabled) return nullptr;
  return loadModule(name, ffiLoad);
}

FoundFunction findInternalFunctionIn(std::string_view functionName, std::string_view moduleName,
                                     LookupFor purpose) {
  FoundFunction found;
  forEachTable([&](const ExportTable& table) {
    if (moduleName != table.moduleName) return false;
    for (const ExportEntry& entry : table.entries) {
      if (entry.name != functionName) continue;
      if (purpose == LookupFor::Primitive && entry.kind == ExportEntry::Kind::Data) return false;
      found = {entry.address, entry.kind == ExportEntry::Kind::Primitive ? entry.accessorDepth : noRetry};
      return true;
    }
    return false;
  });
  return found;
}

FoundFunction findFunctionIn(std::string_view functionName, const LoadedModule& module, LookupFor purpose) {
  if (functionName.empty()) return {};
  return module.library ? findInDLL(functionName, module.library)
                        : findInternalFunctionIn(functionName, module.name, purpose);
}

void* ioLoadFunctionFrom(const char* functionName, const char* moduleName) {
  const LoadedModule* module = findOrLoadModule(moduleName ? moduleName : "", false);
  if (!module) return nullptr;
  if (!functionName) return reinterpret_cast<void*>(1);
  return findFunctionIn(functionName, *module).address;
}

FoundFunction ioLoadExternalFunctionOfLengthFromModuleOfLength(const char* functionName,
                                                               std::uint32_t functionLength,
                                                               const char* moduleName,
                                                               std::uint32_t moduleLength) {
  if (functionLength > maxNameLength || moduleLength > maxNameLength) return {};
  const LoadedModule* module = findOrLoadModule(counted(moduleName, moduleLength), false);
  if (!module) return {};
  return findFunctionIn(counted(functionName, functionLength), *module, LookupFor::Primitive);
}

LibraryHandle ioLoadModuleOfLength(const char* name, std::int32_t length) {
  if (length < 0 || static_cast<std::uint32_t>(length) > maxNameLength) return nullptr;
  const LoadedModule* module = findOrLoadModule(counted(name, length), true);
  return module ? module->library : nullptr;
}

void* ioLoadSymbolOfLengthFromModule(const char* name, std::int32_t length, LibraryHandle library) {
  if (!library || length < 0 || static_cast<std::uint32_t>(length) > maxNameLength) return nullptr;
  return ioFindExternalFunctionIn(counted(name, length), library);
}

std::int32_t ioUnloadModule(const char* name) {
  if (!jexletModule || !name || !*name) return 0;
  LoadedModule* module = findLoadedModule(name);
  if (!module) return 1;
  if (!module->ffiLoaded) {
    const auto shutdownModule = functionIn<ShutdownModule>(*module, "shutdownModule");
    if (shutdownModule && !shutdownModule()) return 0;
  }
  const std::string unloadedName = module->name;
  removeFromModuleList(module);
  for (LoadedModule* other = firstModule; other; other = other->next) {
    if (other->ffiLoaded) continue;
    if (const auto unloaded = functionIn<ModuleUnloaded>(*other, "moduleUnloaded"))
      unloaded(unloadedName.c_str());
  }
  moduleUnloaded(unloadedName.c_str());
  return 1;
}

std::int32_t ioUnloadModuleOfLength(const char* name, std::int32_t length) {
  if (length < 0 || static_cast<std::uint32_t>(length) > maxNameLength) return 0;
  return ioUnloadModule(counted(name, length).c_str());
}

std::int32_t ioShutdownAllModules() {
  for (LoadedModule* module = firstModule; module; module = module->next) {
    if (module->ffiLoaded) continue;
    if (const auto shutdownModule = functionIn<ShutdownModule>(*module, "shutdownModule")) shutdownModule();
  }
  return 1;
}

void ioDisableModuleLoading() { moduleLoadingEnabled = false; }

const char* ioListBuiltinModule(std::int32_t index) {
  const char* answer = nullptr;
  std::int32_t seen = 0;
  forEachTable([&](const ExportTable& table) {
    for (const ExportEntry& entry : table.entries) {
      if (entry.name != "setInterpreter" || ++seen != index) continue;
      const auto getModuleName =
          reinterpret_cast<GetModuleName>(findInternalFunctionIn("getModuleName", table.moduleName).address);
      answer = getModuleName && getModuleName() ? getModuleName() : table.moduleName;
      return true;
    }
    return false;
  });
  return answer;
}

const char* ioListLoadedModule(std::int32_t index) {
  if (index < 1) return nullptr;
  LoadedModule* module = firstModule;
  for (std::int32_t i = 1; module && i < index; ++i) module = module->next;
  if (!module) return nullptr;
  if (!module->ffiLoaded) {
    if (const auto getModuleName = functionIn<GetModuleName>(*module, "getModuleName")) {
      if (const char* fullName = getModuleName()) return fullName;
    }
  }
  return module->name.c_str();
}

void moduleUnloaded(const char* name) {
  if (std::strcmp(name, "JexletFFIPrims") == 0) cachedFFICallout = reinterpret_cast<PrimitiveFunction>(-1);
  if (std::strcmp(name, "SurfacePlugin") == 0) showSurfaceFn = nullptr;
}

PrimitiveFunction ffiCalloutFunction() {
  if (cachedFFICallout == reinterpret_cast<PrimitiveFunction>(-1))
    cachedFFICallout =
        reinterpret_cast<PrimitiveFunction>(ioLoadFunctionFrom("primitiveCallout", "JexletFFIPrims"));
  return cachedFFICallout;
}

}  // namespace jexlet
