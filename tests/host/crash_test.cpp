#include "host/crash.h"

#include "host/symbols.h"

#include <gtest/gtest.h>

#include <float.h>

#include <algorithm>
#include <cstdio>

#include "host/output.h"
#include "plugins/support/win32_text.h"
#include "vm/host.h"

namespace jexlet {
namespace {

TEST(Backtrace, FollowsFramePointersAndStopsAtAWildOne) {
  // Three frames: each holds the next frame pointer and a return address.
  alignas(4) std::uintptr_t stack[16] = {};
  const auto at = [&](int i) { return reinterpret_cast<std::uintptr_t>(&stack[i]); };
  stack[0] = at(4), stack[1] = 0x401111;
  stack[4] = at(8), stack[5] = 0x402222;
  stack[8] = at(12) + 2, stack[9] = 0x403333;  // the next pointer is not aligned
  void* addresses[8];
  const void* low = &stack[0];
  const void* high = &stack[16];
  ASSERT_EQ(backtraceFromFramePointer(&stack[0], low, high, addresses, 8), 3u);
  EXPECT_EQ(addresses[0], reinterpret_cast<void*>(0x401111));
  EXPECT_EQ(addresses[2], reinterpret_cast<void*>(0x403333));
  EXPECT_EQ(backtraceFromFramePointer(&stack[0], low, high, addresses, 2), 2u);
  EXPECT_EQ(backtraceFromFramePointer(reinterpret_cast<void*>(0x10), low, high, addresses, 8), 0u);
  EXPECT_EQ(backtraceFromFramePointer(reinterpret_cast<char*>(&stack[0]) + 1, low, high, addresses, 8), 0u);
  stack[5] = 0;  // a zero return address ends the chain
  EXPECT_EQ(backtraceFromFramePointer(&stack[0], low, high, addresses, 8), 1u);
}

TEST(Backtrace, ReadsTheTextSymbolsOfTheMap) {
  const auto symbols = readSymbolMap(
      "00401000 T _main\r\n00401010 t .text\n00401020 D _data\n00401030 t __ZN6jexlet5errorEPKc\nnot a line");
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0], (std::pair<std::uint32_t, std::string>{0x401000, "_main"}));
  EXPECT_EQ(symbols[1].second, "__ZN6jexlet5errorEPKc");
}

TEST(Backtrace, NamesExportsOfSystemLibraries) {
  const auto address =
      reinterpret_cast<const char*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Sleep"));
  const SymbolicFrame frame = symbolise(address + 1);
  EXPECT_NE(frame.module.find("kernel32"), std::string::npos);
  EXPECT_FALSE(frame.symbol.empty());
}

// Machine code and the heap lie in no module: such an address has neither module nor symbol, and
// no offset that would read as one from an address 0.
TEST(Backtrace, AnAddressInNoModuleIsUnnamed) {
  auto* page = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(page, nullptr);
  const SymbolicFrame frame = symbolise(page + 0x123);
  VirtualFree(page, 0, MEM_RELEASE);
  EXPECT_EQ(frame.module, "???");
  EXPECT_EQ(frame.symbol, "");
  EXPECT_EQ(frame.offset, 0u);
}

// Stand-ins for psapi's two functions, each failing its own way; the real ones fill the rest.
namespace lister {
DWORD calls = 0;
BOOL WINAPI realEnumerate(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
  return psapiLister().enumerate(process, modules, bytes, needed);
}
BOOL WINAPI realInformation(HANDLE process, HMODULE module, MODULEINFO* information, DWORD bytes) {
  return psapiLister().information(process, module, information, bytes);
}
BOOL WINAPI failingFirst(HANDLE, HMODULE*, DWORD, DWORD*) { return FALSE; }
BOOL WINAPI failingSecond(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed) {
  return ++calls == 1 && realEnumerate(process, modules, bytes, needed);
}
BOOL WINAPI needingTooMuch(HANDLE, HMODULE*, DWORD, DWORD* needed) {
  *needed = 0x7FFFFFF0;
  return TRUE;
}
BOOL WINAPI aBogusModule(HANDLE, HMODULE* modules, DWORD bytes, DWORD* needed) {
  *needed = sizeof(HMODULE);
  if (bytes >= sizeof(HMODULE)) modules[0] = reinterpret_cast<HMODULE>(0x1230000);
  return TRUE;
}
BOOL WINAPI failingInformation(HANDLE, HMODULE, MODULEINFO*, DWORD) { return FALSE; }
}  // namespace lister

TEST(Backtrace, EachFailureToListTheModulesIsNamed) {
  struct Case {
    ModuleLister lister;
    const char* message;
  };
  using namespace lister;
  for (const Case& failure : {Case{{failingFirst, realInformation}, "EnumProcessModules 1"},
                              Case{{failingSecond, realInformation}, "EnumProcessModules 2"},
                              Case{{needingTooMuch, realInformation}, "get_modules out of memory"},
                              Case{{aBogusModule, realInformation}, "GetModuleFileName"},
                              Case{{realEnumerate, failingInformation}, "GetModuleInformation"}}) {
    SCOPED_TRACE(failure.message);
    calls = 0;
    testing::internal::CaptureStdout();
    const std::vector<ModuleRange> modules = listModules(failure.lister);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(failure.message), std::string::npos) << printed;
    EXPECT_TRUE(modules.empty());
  }
  const std::vector<ModuleRange> modules = listModules(psapiLister());
  EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [](const ModuleRange& module) {
    return module.handle == GetModuleHandleW(nullptr);
  }));
}

// The report goes to a directory that parent and child of a death test agree on.
class CrashReportTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    directory = toUtf8(temporary) + "jx-crash-report";
    CreateDirectoryW(toUtf16(directory).c_str(), nullptr);
    DeleteFileW(toUtf16(report()).c_str());
    ioSetLogDirectoryOfSize(directory.data(), static_cast<std::uint32_t>(directory.size()));
    fHeadlessImage = true;
    ioInitThreads();
    gatherSystemInfo();
  }
  std::string report() const { return directory + "\\crash.dmp"; }
  std::string reportText() const {
    std::string text;
    if (std::FILE* file = _wfopen(toUtf16(report()).c_str(), L"r")) {
      char buffer[4096];
      while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
      std::fclose(file);
    }
    return text;
  }
  std::string directory;
};

TEST_F(CrashReportTest, AFatalErrorWritesItsReasonAndBacktrace) {
  EXPECT_EXIT(error("a test of the report"), testing::ExitedWithCode(-1), "Reason: a test of the report");
  const std::string text = reportText();
  EXPECT_NE(text.find("Error in the VM thread\nReason: a test of the report"), std::string::npos) << text;
  EXPECT_NE(text.find("Stack backtrace:\n\t["), std::string::npos);
  EXPECT_NE(text.find("Hardware information"), std::string::npos);
  EXPECT_EQ(text.find("Smalltalk stack dump"), std::string::npos);  // no image, no heap to walk
}

TEST_F(CrashReportTest, AFaultOnAnotherThreadIsReportedAsSuch) {
  EXPECT_EXIT(
      {
        InstallExceptionHandler();
        crashInThisOrAnotherThread(0);
      },
      [](int code) { return code != 0; }, "");
  const std::string text = reportText();
  EXPECT_NE(text.find("Exception code: C0000005"), std::string::npos) << text;
  EXPECT_NE(text.find("Access violation (read access)"), std::string::npos);
  EXPECT_NE(text.find("Crashed in some other thread"), std::string::npos);
}

// A fault with the stack pointer in a small block, as in machine code on a stack page.
[[gnu::noinline]] void faultOnSmallStack() {
  static char block[6 * 1024];  // the system's dispatch fits; a report written here would not
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %0, %%esp\n\t"
      "movl 0, %%eax\n\t"
      "movl %%esi, %%esp"
      :
      : "r"(block + sizeof block - 16)
      : "esi", "eax", "memory");
}

TEST_F(CrashReportTest, AFaultOnASmallStackStillWritesTheWholeReport) {
  EXPECT_EXIT(
      {
        InstallExceptionHandler();
        faultOnSmallStack();
      },
      [](int code) { return code != 0; }, "");
  const std::string text = reportText();
  EXPECT_NE(text.find("Crashed in the VM thread"), std::string::npos) << text;
  EXPECT_NE(text.find("Module information:"), std::string::npos);
  EXPECT_NE(text.find("Stack backtrace:\n\t["), std::string::npos);
}

TEST(ExceptionFilter, AnX87TrapContinuesWithTheStartUpControlWord) {
  InstallExceptionHandler();
  _control87(0x9001F, 0xF031F);
  _control87(0, _EM_OVERFLOW);  // unmask overflow
  const double huge = 1e300;
  double result = 0;
  asm volatile("fldl %1\n\tfmul %%st(0), %%st(0)\n\tfstpl %0\n\tfwait" : "=m"(result) : "m"(huge));
  static_cast<void>(result);  // reaching this line is the point: the trap did not end the process
  EXPECT_EQ(_control87(0, 0) & 0xFFFFF, 0x9001Fu & 0xFFFFF);
  UninstallExceptionHandler();
}

}  // namespace
}  // namespace jexlet
