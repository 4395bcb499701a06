/*
 * Fills buffers from a system generator that is looked up by name at run time, once, on the first
 * request.
 */
#include "plugins/DravlinPlugin/win32_entropy.h"

#include "plugins/DravlinPlugin/dravlin.h"

namespace jexlet::dravlin {

namespace {
EntropyGenerator systemGenerator() {
  // The library is never freed, as the pointer taken from it stays in use.
  const HMODULE library = LoadLibraryW(L"advapi32.dll");
  return library ? reinterpret_cast<EntropyGenerator>(
                       reinterpret_cast<void*>(GetProcAddress(library, "SystemFunction036")))
                 : nullptr;
}
}  // namespace

// Replaceable, but only until the first request, after which the result is cached.
EntropyGenerator (*lookUpEntropyGenerator)() = systemGenerator;

bool ioGatherEntropy(std::span<std::uint8_t> buffer) {
  static bool loaded = false;
  static EntropyGenerator generate = nullptr;
  if (!loaded) {
    // Set before the lookup, so a failed one is not repeated and later calls return false.
    loaded = true;
    generate = lookUpEntropyGenerator();
  }
  return generate && generate(buffer.data(), static_cast<ULONG>(buffer.size()));
}

}  // namespace jexlet::dravlin
