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

}  // namespace jexlet
