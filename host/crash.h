// Crash reports. A fault or a fatal error writes "crash.dmp" in the log directory: the registers,
// the system, the loaded modules, a symbolic native backtrace and, on the VM thread once an image
// is loaded, the Smalltalk stack.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jexlet {

inline DWORD ioVMThread = 0;

void gatherSystemInfo();
std::string versionText(bool verbose);
HANDLE ioInitThreads();
HANDLE ioCurrentOSThread();
void InstallExceptionHandler();
void UninstallExceptionHandler();
// The Smalltalk stack section of a report: the stack on the VM thread once an image is loaded, else
// a line that says why not.
void dumpStackIfInMainThread(std::FILE* stream);

// Return addresses along a frame-pointer chain that stays inside [low, high) of the thread's stack.
std::size_t backtraceFromFramePointer(const void* framePointer, const void* stackLow, const void* stackHigh,
                                      void** addresses, std::size_t maximum);

// A name for a code address: the symbol and its offset, and the module's name.
struct SymbolicFrame {
  std::string symbol;  // empty when unknown
  std::uint32_t offset = 0;
  std::string module;  // "???" when unknown
};
SymbolicFrame symbolise(const void* address);
// Reads "address type name" lines as nm -n writes them; keeps text symbols.
std::vector<std::pair<std::uint32_t, std::string>> readSymbolMap(std::FILE* file);

}  // namespace jexlet
