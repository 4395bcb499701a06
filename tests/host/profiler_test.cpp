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

std::int64_t countInThisProgram(const std::vector<std::uint32_t>& samples, std::uint32_t count) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(self));
  return std::count_if(samples.begin(), samples.begin() + count, [&](std::uint32_t pc) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(pc)), &module);
    return module == self && pc >= base;
  });
}

TEST(Profiler, SamplesOnlyIntoARingThatOnlyGrows) {
  EXPECT_EQ(ioControlNewProfile(true, 0), 0u);  // no ring yet: nothing is sampled
  spin(100);
  bool running = true;
  std::uint32_t capacity = 7;
  ioNewProfileStatus(running, capacity);
  EXPECT_FALSE(running);
  EXPECT_EQ(capacity, 0u);

  ioControlNewProfile(true, 16);
  spin(400);
  EXPECT_EQ(ioControlNewProfile(false, 0), 16u) << "the ring wraps";
  std::vector<std::uint32_t> samples(256);
  EXPECT_EQ(ioNewProfileSamplesInto(samples.data()), 16u);
  EXPECT_GT(countInThisProgram(samples, 16), 0);
  // A smaller request, or one that cannot be had, keeps the ring and its samples.
  EXPECT_EQ(ioControlNewProfile(false, 8), 16u);
  EXPECT_EQ(ioControlNewProfile(false, 0xFFFFFFFF), 16u);
  ioNewProfileStatus(running, capacity);
  EXPECT_FALSE(running);
  EXPECT_EQ(capacity, 16u);

  // A larger one starts an empty ring. (Asked while sampling, the answer could already count a sample.)
  EXPECT_EQ(ioControlNewProfile(false, 256), 0u);
  ioControlNewProfile(true, 0);
  ioNewProfileStatus(running, capacity);
  EXPECT_TRUE(running);
  EXPECT_EQ(capacity, 256u);
  spin(400);
  const std::uint32_t taken = ioControlNewProfile(false, 0);
  EXPECT_GT(taken, 20u);
  EXPECT_LE(taken, 256u);
  EXPECT_EQ(ioNewProfileSamplesInto(samples.data()), taken);
  EXPECT_GT(countInThisProgram(samples, taken), 0);
  ioClearProfile();
  EXPECT_EQ(ioNewProfileSamplesInto(samples.data()), 0u);
  ioControlNewProfile(true, 0);  // still sampling at exit, which ends the thread first
}

}  // namespace
}  // namespace jexlet
