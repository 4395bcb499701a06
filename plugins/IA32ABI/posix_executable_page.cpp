#include <sys/mman.h>
#include <unistd.h>

#include "plugins/IA32ABI/callout.h"

namespace jexlet::ffi {

void* allocateExecutablePage(std::uint32_t* size) {
  static const auto bytes = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
  void* page = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  *size = bytes;
  return page;
}

void releaseExecutablePage(void* page, std::uint32_t size) { munmap(page, size); }

}  // namespace jexlet::ffi
