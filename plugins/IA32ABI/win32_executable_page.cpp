/*
 * Allocates and frees single pages of writable, executable memory, each one system page long.
 */
#include <windows.h>

#include "plugins/IA32ABI/callout.h"

namespace jexlet::ffi {
namespace {

std::uint32_t systemPageSize() {
  static const std::uint32_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::uint32_t>(info.dwPageSize);
  }();
  return size;
}

}  // namespace

void* allocateExecutablePage(std::uint32_t* size) {
  const std::uint32_t bytes = systemPageSize();
  void* page = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_EXECUTE_READWRITE);
  // On failure the caller's size keeps its old value.
  if (page != nullptr) *size = bytes;
  return page;
}

// MEM_RELEASE frees the whole reservation and demands a size of 0, so the size parameter goes
// unused.
void releaseExecutablePage(void* page, std::uint32_t) { VirtualFree(page, 0, MEM_RELEASE); }

}  // namespace jexlet::ffi
