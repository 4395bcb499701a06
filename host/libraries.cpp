// External modules are DLLs, looked for under the name as given, with ".dll" and with "32.dll"
// added. The loader asks again with the image's directory before the name. A name that is not
// there is not worth a word, but a DLL that is there and does not load (damaged, of another
// architecture, missing a DLL of its own) is reported with the system's reason.

#include <windows.h>

#include "host/output.h"
#include "plugins/support/win32_text.h"
#include "vm/host.h"

namespace jexlet {

LibraryHandle ioLoadModule(const std::string& name) {
  for (const std::string& candidate : {name, name + ".dll", name + "32.dll"}) {
    const auto wide = toSystemName(candidate);
    if (!wide) continue;
    if (HMODULE library = LoadLibraryExW(wide->c_str(), nullptr, 0)) return library;
    if (GetLastError() != ERROR_MOD_NOT_FOUND) vprintLastError("LoadLibrary(%s)", candidate.c_str());
  }
  return nullptr;
}

void* ioFindExternalFunctionIn(const std::string& name, LibraryHandle library) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

void ioFreeModule(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace jexlet
