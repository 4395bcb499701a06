// The heap's address space on Windows. Reservations start on multiples of the allocation
// granularity (64 KB), not of the page size, so every trial address is rounded up to it: a request
// just above a segment whose size is not a multiple of 64 KB would otherwise be rounded down onto it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "vm/host.h"

namespace jexlet {

namespace {

struct SystemMemory {
  std::uint32_t pageSize = 0;
  std::uint32_t granularity = 0;
  Address lowest = 0;
  Address highest = 0;
};
SystemMemory systemMemory;

const SystemMemory& memoryInfo() {
  if (systemMemory.pageSize == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    systemMemory = {info.dwPageSize, info.dwAllocationGranularity,
                    reinterpret_cast<Address>(info.lpMinimumApplicationAddress),
                    reinterpret_cast<Address>(info.lpMaximumApplicationAddress)};
  }
  return systemMemory;
}

std::uint64_t roundUp(std::uint64_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }

void warn(const char* caption, const char* text) { std::fprintf(stderr, "%s %s\n", caption, text); }

void warnFreeFailed(std::uint64_t bytes) {
  char text[120];
  std::snprintf(text, sizeof text,
                "Unable to VirtualFree committed memory (%llu bytes requested), Error: %lu",
                static_cast<unsigned long long>(bytes), GetLastError());
  warn("VM Warning:", text);
}

bool hasConsole() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  return error != nullptr && error != INVALID_HANDLE_VALUE;
}

}  // namespace

Address jxAllocateMemory(std::uint32_t, std::uint32_t desiredSize) {
  const SystemMemory& info = memoryInfo();
  // Above both the C heap, as a byte just allocated shows it, and the program's static data.
  static char probe;
  void* const heapByte = std::malloc(1);
  const Address heapStart = reinterpret_cast<Address>(heapByte);
  std::free(heapByte);
  const Address staticData = reinterpret_cast<Address>(&probe);
  const std::uint32_t unit = info.pageSize > (1u << 20) ? info.pageSize : 1u << 20;
  const Address hint = static_cast<Address>(roundUp(heapStart > staticData ? heapStart : staticData, unit));
  std::uint32_t obtained = 0;
  return jxAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(
      static_cast<std::uint32_t>(roundUp(desiredSize, info.pageSize)), hint, obtained);
}

Address jxAllocateMemorySegmentOfSizeAboveAllocatedSizeInto(std::uint32_t size, Address lowest,
                                                            std::uint32_t& allocatedSize) {
  const SystemMemory& info = memoryInfo();
  const std::uint64_t bytes = roundUp(size, info.pageSize);
  const std::uint32_t step = info.granularity > (1u << 20) ? info.granularity : 1u << 20;
  for (std::uint64_t trial = roundUp(lowest, info.granularity); trial + bytes <= 0xFFFFFFFFu;
       trial = roundUp(trial + 1, step)) {
    if (trial < info.lowest || trial + bytes - 1 > info.highest) continue;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<Address>(trial)), &region, sizeof region) == 0) {
      char text[160];
      std::snprintf(text, sizeof text, "Unable to VirtualQuery range [%p, %p), Error: %lu",
                    reinterpret_cast<void*>(static_cast<Address>(trial)),
                    reinterpret_cast<void*>(static_cast<Address>(trial + bytes)), GetLastError());
      warn("VM Error:", text);
      continue;
    }
    if (reinterpret_cast<Address>(region.BaseAddress) != trial || region.State != MEM_FREE ||
        region.RegionSize < bytes)
      continue;
    void* segment = VirtualAlloc(reinterpret_cast<void*>(static_cast<Address>(trial)), bytes,
                                 MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (segment == nullptr) {
      if (hasConsole())
        std::fprintf(
            stderr,
            "Unable to VirtualAlloc committed memory at desired address (%llu bytes requested at %p, "
            "above %p), Error: %lu\n",
            static_cast<unsigned long long>(bytes), reinterpret_cast<void*>(static_cast<Address>(trial)),
            reinterpret_cast<void*>(lowest), GetLastError());
      return 0;
    }
    const Address start = reinterpret_cast<Address>(segment);
    if (start >= lowest && start <= trial + step) {
      allocatedSize = static_cast<std::uint32_t>(bytes);
      return start;
    }
    if (!VirtualFree(segment, 0, MEM_RELEASE)) warnFreeFailed(bytes);
  }
  return 0;
}

void jxDeallocateMemorySegmentAtOfSize(Address start, std::uint32_t size) {
  if (!VirtualFree(reinterpret_cast<void*>(start), 0, MEM_RELEASE)) warnFreeFailed(size);
}

bool jxMakeMemoryExecutableFromTo(Address first, Address last) {
  DWORD previous;
  return VirtualProtect(reinterpret_cast<void*>(first), last - first + 1, PAGE_EXECUTE_READWRITE,
                        &previous) != 0;
}

void jxMakeMemoryNotExecutableFromTo(Address first, Address last) {
  DWORD previous;
  VirtualProtect(reinterpret_cast<void*>(first), last - first + 1, PAGE_READWRITE, &previous);
}

}  // namespace jexlet
