// The system's random bytes, from advapi32's generator, bound once on first use.

#include <windows.h>

#include "plugins/DravlinPlugin/dravlin.h"

namespace jexlet::dravlin {

bool ioGatherEntropy(std::span<std::uint8_t> buffer) {
  using Generator = BOOLEAN(WINAPI*)(PVOID, ULONG);
  static bool loaded = false;
  static Generator generate = nullptr;
  if (!loaded) {
    loaded = true;
    if (const HMODULE library = LoadLibraryW(L"advapi32.dll"))
      generate =
          reinterpret_cast<Generator>(reinterpret_cast<void*>(GetProcAddress(library, "SystemFunction036")));
  }
  return generate && generate(buffer.data(), static_cast<ULONG>(buffer.size()));
}

}  // namespace jexlet::dravlin
