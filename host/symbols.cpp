#include "host/symbols.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "host/image_file.h"
#include "host/loaded_image.h"
#include "host/output.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

const char* const unknownModule = "???";

std::uint32_t addressOf(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The entry with the greatest address not above `where`, in entries sorted by address.
template <class Entries, class AddressOf>
auto lastAtOrBelow(const Entries& entries, std::uint32_t where, AddressOf address) {
  const auto after =
      std::upper_bound(entries.begin(), entries.end(), where,
                       [&](std::uint32_t value, const auto& entry) { return value < address(entry); });
  return after == entries.begin() ? entries.end() : std::prev(after);
}

// The symbol map beside the executable, read whole on first use.
const std::vector<std::pair<std::uint32_t, std::string>>& executableSymbols() {
  static const auto symbols = [] {
    std::vector<std::pair<std::uint32_t, std::string>> result;
    std::string mapName = vmName;
    const auto dot = mapName.rfind('.');
    if (dot != std::string::npos) mapName = mapName.substr(0, dot + 1) + "map";
    std::FILE* file = _wfopen(toUtf16(mapName).c_str(), L"rb");
    if (!file) {
      printLastError("fopen");
      return result;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    char* text = size >= 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(size) + 1)) : nullptr;
    if (!text)
      printLastError("malloc");
    else if (std::fread(text, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size))
      printLastError("fread");
    else
      result = readSymbolMap({text, static_cast<std::size_t>(size)});
    std::free(text);
    std::fclose(file);
    return result;
  }();
  return symbols;
}

// A DLL's named exports with an address, as indices into its name table, sorted by address.
struct ExportIndex {
  HMODULE module = nullptr;
  const DWORD* functions = nullptr;
  const DWORD* names = nullptr;
  const WORD* ordinals = nullptr;
  std::uint32_t* sorted = nullptr;  // from calloc, kept for the process
  std::uint32_t count = 0;

  std::uint32_t function(std::uint32_t index) const { return functions[ordinals[index]]; }
};

ExportIndex computeDllSymbols(HMODULE module) {
  ExportIndex index{module};
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) {
    std::fputs("Not a Portable Executable (PE) EXE\n", stderr);
    return index;
  }
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0) return index;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  index.functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  index.names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  index.ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  index.sorted = static_cast<std::uint32_t*>(std::calloc(exports->NumberOfNames + 1, sizeof(std::uint32_t)));
  if (!index.sorted) {
    printLastError("compute_dll_symbols calloc");
    return index;
  }
  for (std::uint32_t i = 0; i < exports->NumberOfNames; ++i)
    if (index.function(i) != 0) index.sorted[index.count++] = i;
  std::sort(index.sorted, index.sorted + index.count,
            [&](std::uint32_t a, std::uint32_t b) { return index.function(a) < index.function(b); });
  return index;
}

// The export of a DLL at or below an offset from its base.
bool dllSymbol(HMODULE module, std::uint32_t offset, SymbolicFrame& frame) {
  static std::vector<ExportIndex> dlls;
  auto known =
      std::find_if(dlls.begin(), dlls.end(), [&](const ExportIndex& dll) { return dll.module == module; });
  if (known == dlls.end()) known = dlls.insert(dlls.end(), computeDllSymbols(module));
  const ExportIndex& dll = *known;
  const std::span sorted{dll.sorted, dll.count};
  const auto found = lastAtOrBelow(sorted, offset, [&](std::uint32_t i) { return dll.function(i); });
  if (found == sorted.end()) return false;
  frame.symbol =
      reinterpret_cast<const char*>(reinterpret_cast<const std::uint8_t*>(module) + dll.names[*found]);
  frame.offset = offset - dll.function(*found);
  return true;
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::string>> readSymbolMap(std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::string>> symbols;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string line{text.substr(0, end)};
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    unsigned long address = 0;
    char type = 0;
    if (std::sscanf(line.c_str(), "%lx %c", &address, &type) != 2 || (type != 'T' && type != 't')) continue;
    std::string name = line.substr(line.rfind(' ') + 1);
    if (name != ".text") symbols.emplace_back(static_cast<std::uint32_t>(address), std::move(name));
  }
  return symbols;
}

ModuleLister psapiLister() {
  HMODULE psapi = LoadLibraryW(L"psapi.dll");
  if (!psapi) return {};
  return {reinterpret_cast<decltype(ModuleLister::enumerate)>(
              reinterpret_cast<void*>(GetProcAddress(psapi, "EnumProcessModules"))),
          reinterpret_cast<decltype(ModuleLister::information)>(
              reinterpret_cast<void*>(GetProcAddress(psapi, "GetModuleInformation")))};
}

std::vector<ModuleRange> listModules(const ModuleLister& lister) {
  std::vector<ModuleRange> modules;
  if (!lister.enumerate || !lister.information) return modules;
  HANDLE process = GetCurrentProcess();
  DWORD needed = 0;
  if (!lister.enumerate(process, nullptr, 0, &needed)) {
    printLastError("EnumProcessModules 1");
    return modules;
  }
  const DWORD count = needed / sizeof(HMODULE);
  auto* handles = static_cast<HMODULE*>(std::calloc(count + 1, sizeof(HMODULE)));
  if (!handles) {
    printLastError("get_modules out of memory");
    return modules;
  }
  if (!lister.enumerate(process, handles, count * sizeof(HMODULE), &needed)) {
    printLastError("EnumProcessModules 2");
  } else {
    for (DWORD i = 0; i < std::min<DWORD>(count, needed / sizeof(HMODULE)); ++i) {
      wchar_t path[MAX_PATH] = L"";
      if (!GetModuleFileNameW(handles[i], path, MAX_PATH)) printLastError("GetModuleFileName");
      MODULEINFO information{};
      if (!lister.information(process, handles[i], &information, sizeof information)) {
        printLastError("GetModuleInformation");
        continue;
      }
      const std::uint32_t base = addressOf(information.lpBaseOfDll);
      modules.push_back(
          {handles[i], base, base + static_cast<std::uint32_t>(information.SizeOfImage), toUtf8(path)});
    }
  }
  std::free(handles);
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return modules;
}

const std::vector<ModuleRange>& processModules() {
  static const std::vector<ModuleRange> modules = listModules(psapiLister());
  return modules;
}

SymbolicFrame symbolise(const void* address) {
  SymbolicFrame frame;
  const std::uint32_t where = addressOf(address);
  if (loadedImage && where >= loadedImage->codeZoneStart() && where < loadedImage->codeZoneEnd()) {
    CodeZoneName name = loadedImage->nameInCodeZone(where);
    return {std::move(name.symbol), name.offset, codeZoneModule};
  }
  const auto& modules = processModules();
  const auto holder = std::find_if(modules.begin(), modules.end(), [&](const ModuleRange& module) {
    return where >= module.base && where < module.end;
  });
  if (holder == modules.end()) return {{}, 0, unknownModule};
  const std::string_view path = holder->path;
  frame.module = std::string{path.substr(path.find_last_of("\\/") + 1)};
  if (holder->handle == GetModuleHandleW(nullptr)) {
    const auto& symbols = executableSymbols();
    const auto found = lastAtOrBelow(symbols, where, [](const auto& entry) { return entry.first; });
    if (found != symbols.end()) {
      frame.symbol = found->second;
      frame.offset = where - found->first;
      return frame;
    }
  } else if (dllSymbol(holder->handle, where - holder->base, frame)) {
    return frame;
  }
  frame.offset = where - holder->base;
  return frame;
}

}  // namespace jexlet
