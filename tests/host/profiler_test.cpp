#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <vector>

#include "vm/host.h"

namespace jexlet {
namespace {

[[gnu::noinline]] void spin(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  volatile std::uint32_t work = 0;
  while (GetTickCount() - start < milliseconds) work = work + 1;
}

TEST(Profiler, SamplesOnlyIntoARing) {
  EXPECT_EQ(ioControlNewProfile(true, 0), 0u);  // no ring yet: nothing is sampled
  spin(100);
  bool running = true;
  std::uint32_t capacity = 7;
  ioNewProfileStatus(running, capacity);
  EXPECT_FALSE(running);
  EXPECT_EQ(capacity, 0u);

  ioControlNewProfile(true, 256);
  spin(400);
  const std::uint32_t taken = ioControlNewProfile(false, 0);
  EXPECT_GT(taken, 20u);
  EXPECT_LE(taken, 256u);
  ioNewProfileStatus(running, capacity);
  EXPECT_FALSE(running);
  EXPECT_EQ(capacity, 256u);
  std::vector<std::uint32_t> samples(capacity);
  EXPECT_EQ(ioNewProfileSamplesInto(samples.data()), taken);
  const HMODULE self = GetModuleHandleW(nullptr);
  const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(self));
  const auto inThisProgram = std::count_if(samples.begin(), samples.begin() + taken, [&](std::uint32_t pc) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(pc)), &module);
    return module == self && pc >= base;
  });
  EXPECT_GT(inThisProgram, 0);
  ioClearProfile();
  EXPECT_EQ(ioNewProfileSamplesInto(samples.data()), 0u);
}

}  // namespace
}  // namespace jexlet
