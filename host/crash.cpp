#include "host/crash.h"

#include <float.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "host/attributes.h"
#include "host/image_file.h"
#include "host/loaded_image.h"
#include "host/output.h"
#include "host/startup.h"
#include "host/symbols.h"
#include "host/window.h"
#include "plugins/support/win32_text.h"
#include "vm/host.h"

namespace jexlet {
namespace {

constexpr std::size_t maxBacktrace = 64;

// The hardware words behind the start-up set-up, as a faulting thread's context holds them.
namespace x87 {
constexpr DWORD startupControlWord = 0x027F;    // all masked, 53-bit precision, round to nearest
constexpr DWORD pendingExceptionBits = 0x80FF;  // busy, summary, stack fault and the six exception flags
}  // namespace x87
namespace sse {
constexpr std::size_t mxcsrOffset = 24;  // in the saved extended (FXSAVE) registers
constexpr DWORD allExceptionsMasked = 0x1F80;
constexpr DWORD exceptionFlags = 0x3F;
}  // namespace sse
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
bool filterInstalled = false;
std::atomic<bool> inError{false};
DWORD threadHandleSlot = TLS_OUT_OF_INDEXES;

struct StackBounds {
  const char* low;
  const char* high;
};

StackBounds threadStack() {
  const NT_TIB* block;
  asm("movl %%fs:0x18, %0" : "=r"(block));
  return {static_cast<const char*>(block->StackLimit), static_cast<const char*>(block->StackBase)};
}

std::string registryText(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[512];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return "???";
  return toUtf8(buffer);
}

std::int32_t registryNumber(HKEY root, const wchar_t* key, const wchar_t* value) {
  DWORD number = 0, size = sizeof number;
  if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) return -1;
  return static_cast<std::int32_t>(number);
}

// The version a file declares in US English, in Unicode or the Western code page; "???" when neither.
std::string fileVersion(const std::wstring& name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  std::vector<std::uint8_t> information(size);
  if (size == 0 || !GetFileVersionInfoW(name.c_str(), 0, size, information.data())) return "???";
  for (const wchar_t* entry :
       {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904E4\\FileVersion"}) {
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(information.data(), entry, &value, &length) && length > 0)
      return toUtf8(std::wstring(static_cast<const wchar_t*>(value),
                                 wcsnlen(static_cast<const wchar_t*>(value), length)));
  }
  return "???";
}

// The display drivers the adapter's key lists, each with its file version.
void appendDriverVersions(std::string& text, const std::wstring& device) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, device.c_str(), L"InstalledDisplayDrivers", RRF_RT_REG_MULTI_SZ,
                   nullptr, nullptr, &size) != ERROR_SUCCESS)
    return;
  std::vector<wchar_t> names(size / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, device.c_str(), L"InstalledDisplayDrivers", RRF_RT_REG_MULTI_SZ,
                   nullptr, names.data(), &size) != ERROR_SUCCESS)
    return;
  text += "\nDriver Versions:";
  for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1)
    text += "\n\t" + toUtf8(name) + ": " + fileVersion(name);
  text += "\n";
}

// The adapter's own registry key, named by "\\Device\\Video0"; nothing is added when either is missing.
void appendVideoDevice(std::string& text) {
  std::string key = registryText(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\VIDEO", L"\\Device\\Video0");
  if (key == "???") return;
  constexpr std::string_view machinePrefix = "\\registry\\machine\\";
  if (key.size() >= machinePrefix.size() &&
      _strnicmp(key.c_str(), machinePrefix.data(), machinePrefix.size()) == 0)
    key.erase(0, machinePrefix.size());
  const std::wstring device = toUtf16(key);
  HKEY opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, device.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
  RegCloseKey(opened);
  const auto wideValue = [&](const wchar_t* value) {
    wchar_t buffer[512] = L"";
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, device.c_str(), value, RRF_RT_ANY, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
      return std::string("???");
    return toUtf8(std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t))));
  };
  text += formatText(
      "\nDevice: %s\n\tAdapter String: %s\n\tBios String: %s\n\tChip Type: %s\n\tDAC Type: %s\n\tMemory "
      "Size: "
      "0x%.8X\n",
      registryText(HKEY_LOCAL_MACHINE, device.c_str(), L"Device Description").c_str(),
      wideValue(L"HardwareInformation.AdapterString").c_str(),
      wideValue(L"HardwareInformation.BiosString").c_str(),
      wideValue(L"HardwareInformation.ChipType").c_str(), wideValue(L"HardwareInformation.DacType").c_str(),
      static_cast<unsigned>(
          registryNumber(HKEY_LOCAL_MACHINE, device.c_str(), L"HardwareInformation.MemorySize")));
  appendDriverVersions(text, device);
}

std::string nowText() {
  const std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  std::string result = text ? text : "";
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

const char* threadKind() { return amInVMThread() ? "the VM" : "some other"; }

const std::string unknownSymbol = "???";

void printBacktrace(std::FILE* stream, void* const* addresses, std::size_t count) {
  std::fprintf(stream, "\nStack backtrace:\n");
  for (std::size_t i = 0; i < count; ++i) {
    const SymbolicFrame frame = symbolise(addresses[i]);
    const std::string& symbol = frame.symbol.empty() ? unknownSymbol : frame.symbol;
    std::fprintf(stream, "\t[%p] %.*s + %u in %s\n", addresses[i], static_cast<int>(symbol.size()),
                 symbol.c_str(), frame.offset, frame.module.c_str());
  }
  if (count == maxBacktrace) std::fprintf(stream, "\t...\n");
}

void printModuleInfo(std::FILE* stream) {
  std::fprintf(stream, "\nModule information:\n");
  std::vector<ModuleRange> modules = processModules();
  if (loadedImage && loadedImage->codeZoneStart() != 0)
    modules.push_back({nullptr, loadedImage->codeZoneStart(), loadedImage->codeZoneEnd(), codeZoneModule});
  std::sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  for (const ModuleRange& module : modules)
    std::fprintf(stream, "\t%08x - %08x: %s\n", module.base, module.end, module.path.c_str());
}

void printCommonCrashDumpInfo(std::FILE* stream, std::int32_t bytecode, std::int32_t primitive) {
  std::fprintf(stream, "\n\n%s", hwInfoString.c_str());
  std::fprintf(stream, "\n%s", osInfoString.c_str());
  std::fprintf(stream, "\n%s", gdInfoString.c_str());
  std::fprintf(stream, "\nVM Version: %s\n", vmVersionText());
  std::fprintf(stream, "Interpreter Build: %s\n", interpreterBuildText());
  std::fprintf(stream, "Kezit Build: %s\n", kezBuildText());
  std::fprintf(stream, "Source Version: %s\n", sourceVersionString());
  std::fprintf(stream, "\nCurrent byte code: %d\nPrimitive index: %d\n", bytecode, primitive);
  if (loadedImage) {
    std::fprintf(stream, "\nLoaded plugins:\n");
    for (std::int32_t i = 1; const char* name = loadedImage->loadedModule(i); ++i)
      std::fprintf(stream, "\t%s\n", name);
  }
  printModuleInfo(stream);
}

// Standard output written to `stream` for the printers of the core, which print there.
void withStdoutTo(std::FILE* stream, void (*print)()) {
  std::fflush(stdout);
  const int saved = _dup(_fileno(stdout));
  _dup2(_fileno(stream), _fileno(stdout));
  print();
  std::fflush(stdout);
  _dup2(saved, _fileno(stdout));
  _close(saved);
}

void printSmalltalkSections(std::FILE* stream) {
  if (!loadedImage) return;
  std::fprintf(stream, "\nPrimitive trace:\n");
  std::fflush(stream);
  withStdoutTo(stream, loadedImage->dumpPrimTraceLog);
  std::fprintf(stream, "\n");
}

std::FILE* openCrashFile() {
  std::string name = ioGetLogDirectory();
  if (!name.empty() && name.back() != '\\') name += '\\';
  name += "crash.dmp";
  return _wfopen(toUtf16(name).c_str(), L"a");
}

// Reported from the filter: runs on whatever stack the fault left.
void printCrashDebugInformation(EXCEPTION_POINTERS* exception) {
  UninstallExceptionHandler();
  const CONTEXT& context = *exception->ContextRecord;
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  void* addresses[maxBacktrace];
  addresses[0] = record.ExceptionAddress;
  const StackBounds stack = threadStack();
  std::size_t count = 1 + backtraceFromFramePointer(reinterpret_cast<const void*>(context.Ebp), stack.low,
                                                    stack.high, addresses + 1, maxBacktrace - 1);
  std::int32_t bytecode = -2;
  if (amInVMThread() && loadedImage) {
    loadedImage->writeBackStackPointers(reinterpret_cast<void*>(context.Ebp),
                                        reinterpret_cast<void*>(context.Esp), nullptr, nullptr);
    bytecode = loadedImage->currentBytecode();
  } else if (amInVMThread()) {
    bytecode = -1;
  }
  // The primitive index is the VM thread's on every thread: the method it runs or is about to.
  const std::int32_t primitive = loadedImage ? loadedImage->primitiveIndex() : -1;
  const std::string text = formatText(
      "Sorry but the VM has crashed.\n\nException code: %08lX\nException address: %08X\nCurrent byte code: "
      "%d\nPrimitive index: %d\n\nCrashed in %s thread\n\nThis information will be stored in the "
      "file\n%s\\%s\nwith "
      "a complete stack dump",
      record.ExceptionCode, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)),
      bytecode, primitive, threadKind(), ioGetLogDirectory(), "crash.dmp");
  if (!fHeadlessImage) MessageBoxW(stWindow, toUtf16(text).c_str(), L"Fatal VM error", MB_OK | MB_ICONERROR);
  if (std::FILE* file = openCrashFile()) {
    std::fprintf(file, "---------------------------------------------------------------------\n");
    std::fprintf(file, "%s\n", nowText().c_str());
    std::fprintf(file, "Exception code: %08lX\nException addr: %08X\n", record.ExceptionCode,
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress)));
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
      std::fprintf(file, "Access violation (%s) at %08lX\n",
                   record.ExceptionInformation[0] ? "write access" : "read access",
                   record.ExceptionInformation[1]);
    std::fprintf(file, "EAX:%08lX\tEBX:%08lX\tECX:%08lX\tEDX:%08lX\n", context.Eax, context.Ebx, context.Ecx,
                 context.Edx);
    std::fprintf(file, "ESI:%08lX\tEDI:%08lX\tEBP:%08lX\tESP:%08lX\n", context.Esi, context.Edi, context.Ebp,
                 context.Esp);
    std::fprintf(file, "EIP:%08lX\tEFL:%08lX\n", context.Eip, context.EFlags);
    std::fprintf(file, "FP Control: %08lX\nFP Status:  %08lX\nFP Tag:     %08lX\n",
                 context.FloatSave.ControlWord, context.FloatSave.StatusWord, context.FloatSave.TagWord);
    std::fprintf(file, "\n\nCrashed in %s thread\n\n", threadKind());
    printCommonCrashDumpInfo(file, bytecode, primitive);
    printSmalltalkSections(file);
    printBacktrace(file, addresses, count);
    dumpStackIfInMainThread(file);
    std::fclose(file);
  }
  printSmalltalkSections(stdout);
  printBacktrace(stdout, addresses, count);
  dumpStackIfInMainThread(stdout);
  if (loadedImage) loadedImage->reportHeadroom();
  std::fflush(stdout);
}

// The report is written on a stack of its own: the fault may have left the thread on a stack page of
// machine code, with room for little more than the system's dispatch, and the report's frames must not
// overwrite what it is about to print.
constexpr std::size_t reportStackBytes = 256 * 1024;
alignas(16) char reportStack[reportStackBytes];
EXCEPTION_POINTERS* reportedException = nullptr;
std::atomic<bool> reporting{false};

void reportPendingException() { printCrashDebugInformation(reportedException); }

void callOnReportStack(void (*function)()) {
  char* top = reportStack + reportStackBytes - 16;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %0, %%esp\n\t"
      "call *%1\n\t"
      "movl %%esi, %%esp"
      :
      : "r"(top), "r"(function)
      : "esi", "eax", "ecx", "edx", "memory", "cc");
}

LONG WINAPI jexletExceptionHandler(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) {
    asm volatile("fnclex");
    _control87(startupControlWord, startupControlMask);
    CONTEXT& context = *exception->ContextRecord;
    context.FloatSave.ControlWord = (context.FloatSave.ControlWord & ~0xFFFFu) | x87::startupControlWord;
    context.FloatSave.StatusWord &= ~x87::pendingExceptionBits;
    if ((context.ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
      // The resumed thread also takes its SSE control word from the context: all masked, no flags.
      DWORD mxcsr;
      std::memcpy(&mxcsr, &context.ExtendedRegisters[sse::mxcsrOffset], sizeof mxcsr);
      mxcsr = (mxcsr | sse::allExceptionsMasked) & ~sse::exceptionFlags;
      std::memcpy(&context.ExtendedRegisters[sse::mxcsrOffset], &mxcsr, sizeof mxcsr);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (previousFilter && previousFilter(exception) == EXCEPTION_CONTINUE_EXECUTION)
    return EXCEPTION_CONTINUE_EXECUTION;
  // A second fault, in the report or on another thread, ends the process without one.
  if (reporting.exchange(true)) return EXCEPTION_EXECUTE_HANDLER;
  reportedException = exception;
  callOnReportStack(reportPendingException);
  return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI faultThread(void* parameter);

[[gnu::noinline]] void faultRoutine(std::intptr_t p) {
  for (;;) {
    if (p & 2) error("crashInThisOrAnotherThread");
    if (p < 100) {
      const std::uint32_t word = *reinterpret_cast<volatile std::uint32_t*>(p);
      (void)word;
      return;
    }
    faultRoutine(p - 100);
    p -= 50;
  }
}

DWORD WINAPI faultThread(void* parameter) {
  faultRoutine(reinterpret_cast<std::intptr_t>(parameter));
  return 0;
}

}  // namespace

void dumpStackIfInMainThread(std::FILE* stream) {
  if (!loadedImage) return;
  if (!amInVMThread()) {
    std::fprintf(stream, "\nCan't dump Smalltalk stack. Not in VM thread\n");
    return;
  }
  std::fprintf(stream, "\n\nSmalltalk stack dump:\n");
  std::fflush(stream);
  withStdoutTo(stream, loadedImage->printCallStack);
  if (stream != stdout) std::fprintf(stream, "\n");
}

std::size_t backtraceFromFramePointer(const void* framePointer, const void* stackLow, const void* stackHigh,
                                      void** addresses, std::size_t maximum) {
  const auto low = reinterpret_cast<std::uintptr_t>(stackLow),
             high = reinterpret_cast<std::uintptr_t>(stackHigh);
  auto fp = reinterpret_cast<std::uintptr_t>(framePointer);
  std::size_t count = 0;
  while (count < maximum && (fp & 3) == 0 && fp >= low && fp + 8 <= high) {
    const auto* frame = reinterpret_cast<const std::uintptr_t*>(fp);
    if (frame[1] == 0) break;
    addresses[count++] = reinterpret_cast<void*>(frame[1]);
    if (frame[0] <= fp) break;
    fp = frame[0];
  }
  return count;
}

void gatherSystemInfo() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatusEx(&memory);
  wchar_t directory[MAX_PATH] = L"";
  GetSystemDirectoryW(directory, MAX_PATH);
  const std::wstring oem = std::wstring(directory) + L"\\OEMINFO.INI";
  wchar_t manufacturer[256], model[256];
  GetPrivateProfileStringW(L"General", L"Manufacturer", L"Unknown", manufacturer, 256, oem.c_str());
  GetPrivateProfileStringW(L"General", L"Model", L"Unknown", model, 256, oem.c_str());
  const auto kilobytes = [](DWORDLONG bytes) { return static_cast<int>(bytes / 1024); };
  hwInfoString = formatText(
      "Hardware information: \n\tManufacturer: %s\n\tModel: %s\n\tNumber of processors: %d\n\tPage size: "
      "%d\n\nMemory Information (upon launch):\n\tPhysical Memory Size: %d kbytes\n\tPhysical Memory Free: "
      "%d "
      "kbytes\n\tPage File Size: %d kbytes\n\tPage File Free: %d kbytes\n\tVirtual Memory Size: %d "
      "kbytes\n\tVirtual "
      "Memory Free: %d kbytes\n\tMemory Load: %d percent\n",
      toUtf8(manufacturer).c_str(), toUtf8(model).c_str(), static_cast<int>(system.dwNumberOfProcessors),
      static_cast<int>(system.dwPageSize), kilobytes(memory.ullTotalPhys), kilobytes(memory.ullAvailPhys),
      kilobytes(memory.ullTotalPageFile), kilobytes(memory.ullAvailPageFile),
      kilobytes(memory.ullTotalVirtual), kilobytes(memory.ullAvailVirtual),
      static_cast<int>(memory.dwMemoryLoad));
  for (DWORD k = 0; k < system.dwNumberOfProcessors; ++k) {
    const std::wstring key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_wstring(k);
    hwInfoString += formatText("\nProcessor %lu: %s\n\tIdentifier: %s\n\t~MHZ: %d\n", k,
                               registryText(HKEY_LOCAL_MACHINE, key.c_str(), L"ProcessorNameString").c_str(),
                               registryText(HKEY_LOCAL_MACHINE, key.c_str(), L"Identifier").c_str(),
                               registryNumber(HKEY_LOCAL_MACHINE, key.c_str(), L"~MHz"));
  }
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
  const wchar_t* osKey = version.dwPlatformId == VER_PLATFORM_WIN32_NT
                             ? L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"
                             : L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  osInfoString = formatText(
      "Operating System: %s (Build %lu %s)\n\tRegistered Owner: %s\n\tRegistered Company: %s\n\tSP major "
      "version: "
      "%d\n\tSP minor version: %d\n\tSuite mask: %lx\n\tProduct type: %lx\n",
      registryText(HKEY_LOCAL_MACHINE, osKey, L"ProductName").c_str(), version.dwBuildNumber,
      toUtf8(version.szCSDVersion).c_str(),
      registryText(HKEY_LOCAL_MACHINE, osKey, L"RegisteredOwner").c_str(),
      registryText(HKEY_LOCAL_MACHINE, osKey, L"RegisteredOrganization").c_str(), version.wServicePackMajor,
      version.wServicePackMinor, static_cast<unsigned long>(version.wSuiteMask),
      static_cast<unsigned long>(version.wProductType));
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  const std::string adapter =
      EnumDisplayDevicesW(nullptr, 0, &device, 0) ? toUtf8(device.DeviceString) : "???";
  gdInfoString = formatText(
      "Display Information: \n\tGraphics adapter name: %s\n\tPrimary monitor resolution: %d x %d\n",
      adapter.c_str(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  appendVideoDevice(gdInfoString);
}

std::string versionText(bool verbose) {
  std::string text = formatText("%s [Production Vesk VM]\n", buildText());
  if (verbose)
    text += formatText("Built from: %s\nWith: %s\nRevision: %s\n", interpreterBuildText(), kezBuildText(),
                       sourceVersionString());
  else
    text += formatText("%s\n%s\n%s\n", interpreterBuildText(), kezBuildText(), sourceVersionString());
  return text;
}

HANDLE ioCurrentOSThread() {
  auto handle = static_cast<HANDLE>(TlsGetValue(threadHandleSlot));
  if (!handle && !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS)) {
    printLastError("DuplicateHandle");
    return nullptr;
  }
  TlsSetValue(threadHandleSlot, handle);
  return handle;
}

HANDLE ioInitThreads() {
  if (threadHandleSlot == TLS_OUT_OF_INDEXES) {
    threadHandleSlot = TlsAlloc();
    if (threadHandleSlot == TLS_OUT_OF_INDEXES) {
      printLastError("ThreadLocalThreadIndices TlsAlloc failed");
      std::exit(1);
    }
  }
  ioVMThread = GetCurrentThreadId();
  return ioCurrentOSThread();
}

bool amInVMThread() { return GetCurrentThreadId() == ioVMThread; }

void InstallExceptionHandler() {
  previousFilter = SetUnhandledExceptionFilter(jexletExceptionHandler);
  filterInstalled = true;
}

void UninstallExceptionHandler() {
  if (!filterInstalled) return;
  SetUnhandledExceptionFilter(previousFilter);
  filterInstalled = false;
}

void error(const char* reason) {
  if (inError.exchange(true)) ExitProcess(static_cast<UINT>(-2));
  void* addresses[maxBacktrace];
  const StackBounds stack = threadStack();
  const std::size_t count =
      backtraceFromFramePointer(__builtin_frame_address(0), stack.low, stack.high, addresses, maxBacktrace);
  const std::int32_t bytecode = loadedImage ? loadedImage->currentBytecode() : -1;
  const std::int32_t primitive = loadedImage ? loadedImage->primitiveIndex() : -1;
  if (!fHeadlessImage) {
    const std::string text = formatText(
        "Sorry but the VM has crashed.\n\nReason: %s\n\nCurrent byte code: %d\nPrimitive index: %d\n\nThis "
        "information will be stored in the file\n%s\\%s\nwith a complete stack dump",
        reason, bytecode, primitive, ioGetLogDirectory(), "crash.dmp");
    MessageBoxW(stWindow, toUtf16(text).c_str(), L"Fatal VM error", MB_OK | MB_ICONERROR);
  }
  if (std::FILE* file = openCrashFile()) {
    std::fprintf(file, "---------------------------------------------------------------------\n");
    std::fprintf(file, "%s %s\n\n", nowText().c_str(), vmName.c_str());
    std::fprintf(file, "Error in %s thread\nReason: %s\n\n", threadKind(), reason);
    printCommonCrashDumpInfo(file, bytecode, primitive);
    printSmalltalkSections(file);
    printBacktrace(file, addresses, count);
    dumpStackIfInMainThread(file);
    std::fclose(file);
  }
  std::printf("Error in %s thread\nReason: %s\n\n", threadKind(), reason);
  printSmalltalkSections(stdout);
  printBacktrace(stdout, addresses, count);
  std::fflush(stdout);
  std::fprintf(stderr, "Error in %s thread\nReason: %s\n", threadKind(), reason);
  std::exit(-1);
}

void crashInThisOrAnotherThread(std::int32_t flags) {
  if ((flags & 1) == 0) {
    HANDLE thread = CreateThread(nullptr, 0, faultThread, reinterpret_cast<void*>(300), 0, nullptr);
    if (thread) CloseHandle(thread);
    Sleep(1000);
    return;
  }
  if ((flags & 2) == 0) {
    faultRoutine(flags & ~1);
    return;
  }
  error("crashInThisOrAnotherThread");
}

std::uint32_t osKezStackPageHeadroom() { return 1024; }

std::uint32_t ioNativeStackBytesLeft() {
  const StackBounds stack = threadStack();
  const char here = 0;
  return static_cast<std::uint32_t>(&here - stack.low);
}

}  // namespace jexlet
