// The heap's address space for the sanitizer build: anonymous private mappings, read-write.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "vm/host.h"

namespace jexlet {

namespace {

std::uint32_t pageSize() { return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)); }
// The page size is a power of two, as the mask requires; with 4096, 4097 becomes 8192 and 0 stays
// 0. The sum is 64 bits wide, so sizes near 4 GiB do not wrap to 0.
std::uint64_t roundUpToPage(std::uint64_t bytes) {
  return (bytes + pageSize() - 1) & ~std::uint64_t{pageSize() - 1};
}

void* mapAt(Address hint, std::uint64_t bytes, int extraFlags) {
  void* result = mmap(reinterpret_cast<void*>(hint), bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  return result == MAP_FAILED ? nullptr : result;
}

}  // namespace

Address jxAllocateMemory(std::uint32_t, std::uint32_t desiredSize) {
  const std::uint64_t bytes = roundUpToPage(desiredSize);
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return 0;
  void* block = mapAt(0, bytes, 0);
  return block == nullptr ? 0 : reinterpret_cast<Address>(block);
}

Address jxAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(std::uint32_t size, Address lowest,
                                                            std::uint32_t& allocatedSize) {
  const std::uint64_t bytes = roundUpToPage(size);
  constexpr std::uint64_t step = 1 << 20;
  // Probes upward in steps of 1 MiB, starting at or above the lowest address and keeping the
  // segment's end below 4 GiB.
  for (std::uint64_t trial = roundUpToPage(lowest); trial + bytes <= 0xFFFFFFFFu; trial += step) {
    // An occupied range makes this flag fail, where plain MAP_FIXED would replace the mapping
    // already there.
    void* segment = mapAt(static_cast<Address>(trial), bytes, MAP_FIXED_NOREPLACE);
    if (segment == nullptr) continue;
    if (reinterpret_cast<Address>(segment) != trial) {  // an old kernel took the address as a hint
      munmap(segment, bytes);
      continue;
    }
    allocatedSize = static_cast<std::uint32_t>(bytes);
    return static_cast<Address>(trial);
  }
  return 0;
}

void jxDeallocateMemorySegmentAtOfSize(Address start, std::uint32_t size) {
  // Rounds as the allocators do, so the requested and the allocated size both release the same
  // pages.
  if (munmap(reinterpret_cast<void*>(start), roundUpToPage(size)) != 0)
    std::fprintf(stderr, "Unable to release memory (%u bytes requested)\n", size);
}

bool jxMakeMemoryExecutableFromTo(Address first, Address last) {
  // Protection works on whole pages and the last address is inclusive: 0x5010 to 0x6000 covers the
  // pages at 0x5000 and 0x6000.
  const Address start = first & ~(pageSize() - 1);
  return mprotect(reinterpret_cast<void*>(start), last - start + 1, PROT_READ | PROT_WRITE | PROT_EXEC) == 0;
}

void jxMakeMemoryNotExecutableFromTo(Address first, Address last) {
  // Anything else on the first and last page loses execute permission too.
  const Address start = first & ~(pageSize() - 1);
  mprotect(reinterpret_cast<void*>(start), last - start + 1, PROT_READ | PROT_WRITE);
}

}  // namespace jexlet
