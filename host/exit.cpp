#include <windows.h>

#include <ole2.h>

#include <cstdio>
#include <cstdlib>

#include "host/browser_plugin.h"
#include "host/crash.h"
#include "host/display.h"
#include "host/heartbeat.h"
#include "host/image_file.h"
#include "host/loaded_image.h"
#include "host/output.h"
#include "host/startup.h"
#include "host/unwired.h"
#include "host/window.h"

namespace jexlet {

const char* usageText(int kind) {
  switch (kind) {
    case 0: return "Usage: Vesk32KezVM [options] <imageFile>";
    case 1:
      return "Usage: Vesk32KezVM [vmOptions] imageFile [imageOptions]\n\nvmOptions:\n\t--headless \t\t(force "
             "Jexlet "
             "to run headless)\n\t--timephases (print start load and run times)\n\t--log: LogFile \t\t(use "
             "LogFile "
             "for VM messages)\n\t--memory: megaByte \t(set memory to megaByte MB)\n\t--breaksel: string "
             "\t(set "
             "breakSelector to sel for debug)\n\t--leakcheck: n \t(leak check on GC "
             "(1=full,2=incr,3=both))\n\t--eden: "
             "bytes \t(set eden memory size to bytes)\n\t--stackpages: n \t(use n stack "
             "pages)\n\t--numextsems: n "
             "\t(allow up to n external semaphores)\n\t--noheartbeat \t(no heartbeat for "
             "debug)\n\t--trace[=num]\tenable "
             "tracing (optionally to a specific value)\n\n\t--codesize: bytes \t(set machine-code memory "
             "size to "
             "bytes)\n\t--kezmaxlits: n \t(set max number of literals for methods to be compiled to machine "
             "code)\n\t--kezminjumps: n \t(set min number of backward jumps for interpreted methods to be "
             "considered "
             "for compilation to machine code)\n\t--tracestores \t(assert-check stores for "
             "debug)\n\t--reportheadroom\t"
             "(report unused stack headroom on exit)\n\t--dpcso: bytes \t(stack offset for prim calls for "
             "debug)";
    default:
      return "Could not open the Vesk32KezVM image file '%s'\n\nThere are several ways to open an image "
             "file. You "
             "can:\n  1. Double-click on the desired image file.\n  2. Drop the image file onto the "
             "application.\nAborting...\n";
  }
}

void printUsage(int kind) {
  if (kind == 2) abortMessage(usageText(2), imageName.c_str());
  abortMessage("%s", usageText(kind));
}

void ioWaitForOneCharacter() {
  if (!fHeadlessImage) std::getchar();
}

void ioExitWithErrorCode(std::int32_t code) {
  if (reportStackHeadroom && loadedImage) loadedImage->reportHeadroom();
  printPhaseTime(3);
  inCleanExit = true;
  std::exit(code);
}

void Cleanup() {
  if (!inCleanExit) dumpStackIfInMainThread(stdout);
  if (loadedImage) loadedImage->shutdownAllModules();
  pluginExit();
  ioReleaseTime();
  if (fHeadlessImage) SetSystemTrayIcon(false);
  if (palette) DeleteObject(palette);
  palette = nullptr;
  removeTemporaryStandardFiles();
  OleUninitialize();
  std::fflush(stdout);
  std::fflush(stderr);
}

std::int32_t SubsystemType(const wchar_t* executable) {
  HANDLE file = CreateFileW(executable, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const auto read = [&](void* buffer, DWORD size) {
    DWORD got = 0;
    return ReadFile(file, buffer, size, &got, nullptr) && got == size;
  };
  IMAGE_DOS_HEADER dos;
  DWORD signature = 0;
  IMAGE_OPTIONAL_HEADER32 optional;
  std::int32_t result;
  if (!read(&dos, sizeof dos))
    result = -2;
  else if (dos.e_magic != IMAGE_DOS_SIGNATURE)
    result = -3;
  else if (SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
    result = -4;
  else if (!read(&signature, sizeof signature))
    result = -5;
  else if (signature != IMAGE_NT_SIGNATURE)
    result = -6;
  else if (SetFilePointer(file, sizeof(IMAGE_FILE_HEADER), nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER)
    result = -7;
  else if (!read(&optional, sizeof optional))
    result = -8;
  else
    result = optional.Subsystem;
  CloseHandle(file);
  return result;
}

}  // namespace jexlet
