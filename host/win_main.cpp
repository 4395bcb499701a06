// The executable's entry: the wide command line becomes UTF-8 words, and jxMain brings the host up
// in a fixed order, loads the image and enters the interpreter.

#include <windows.h>

#include <fcntl.h>
#include <float.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/attributes.h"
#include "host/browser_plugin.h"
#include "host/clock.h"
#include "host/code_zone_names.h"
#include "host/command_line.h"
#include "host/core_services.h"
#include "host/crash.h"
#include "host/display.h"
#include "host/events.h"
#include "host/image_file.h"
#include "host/loaded_image.h"
#include "host/output.h"
#include "host/preferences.h"
#include "host/splash.h"
#include "host/startup.h"
#include "host/window.h"
#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/win32_text.h"
#include "vm/debug/heap_checkers.h"
#include "vm/interpreter/image_reader.h"
#include "vm/interpreter/jit_cooperation.h"
#include "vm/jit/code_zone.h"
#include "vm/primitives/external_semaphores.h"

namespace jexlet {
namespace {

// Hands the command line to a running instance of our window class; false when there is none.
bool handOverToRunningInstance() {
  const std::wstring className = toUtf16(windowClassName);
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    wchar_t name[80];
    if (!GetClassNameW(window, name, 80) || className != name) continue;
    const wchar_t* line = GetCommandLineW();
    const std::size_t bytes = (wcslen(line) + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes)) {
      std::memcpy(GlobalLock(block), line, bytes);
      GlobalUnlock(block);
      if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
      }
    }
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    PostMessageW(window, launchDropMessage, 0, 0);
    return true;
  }
  return false;
}

void applySettings(const VMSettings& settings) {
  if (settings.headless) fHeadlessImage = *settings.headless;
  if (settings.logName) logName = *settings.logName;
  if (settings.timePhases) printPhaseTime(1);
  fLowRights = settings.lowRights ? 1 : 0;
  if (settings.edenBytes) desiredEdenBytes = static_cast<std::uint32_t>(*settings.edenBytes);
  if (settings.stackPages) desiredNumStackPages = static_cast<std::uint32_t>(*settings.stackPages);
  if (settings.noHeartbeat) suppressHeartbeatFlag = true;
  if (settings.breakSelector) setBreakSelector(settings.breakSelector->c_str());
  if (settings.codeSize) desiredKezCodeSize = static_cast<std::uint32_t>(*settings.codeSize);
  if (settings.maxLiterals) maxLiteralCountForCompile = static_cast<std::uint32_t>(*settings.maxLiterals);
  if (settings.minBackwardJumps)
    minBackwardJumpCountForCompile = static_cast<std::uint32_t>(*settings.minBackwardJumps);
  if (settings.traceFlags) traceFlags = static_cast<std::uint32_t>(*settings.traceFlags);
  if (settings.leakCheck) checkForLeaks = static_cast<std::uint32_t>(*settings.leakCheck);
  if (settings.externalSemaphores) ioSetMaxExtSemTableSize(*settings.externalSemaphores);
  if (settings.breakSelector) {
    static std::string selector;
    selector = *settings.breakSelector;
    breakSelector = selector.c_str();
    breakSelectorLength = static_cast<std::int32_t>(selector.size());
  }
  reportStackHeadroom = settings.reportHeadroom;
  if (settings.browserWindow)
    browserWindow = reinterpret_cast<HWND>(static_cast<std::intptr_t>(*settings.browserWindow));
}

// Changes to the directory of the image, the backslash kept, so that a drive's root stays a root.
void enterImageDirectory() {
  if (imagePath.empty()) return;
  SetCurrentDirectoryW(toUtf16(imagePath).c_str());
}

// Room the heap gets beyond the image's own data.
constexpr std::uint32_t heapHeadroomBytes = 4 * 1024 * 1024;

// The options, the help and version requests, and which words name the image and its arguments.
CommandLine readCommandLine(const std::vector<std::string>& words, const std::wstring& executable) {
  CommandLine line = parseVMOptions(words);
  if (line.unknownOption) std::fprintf(stderr, "Unknown option encountered!\n");
  applySettings(line.settings);
  if (line.action == StartAction::ShowHelp) printUsage(1);
  if (line.action == StartAction::ShowVersion) {
    std::printf("%s", versionText(false).c_str());
    std::exit(0);
  }
  if (!iniImageName.empty()) {
    imageName = iniImageName;
    if (!fitsImageName(imageName)) printUsage(2);  // the ini file's image, named in the message
  }
  switch (assignImageWords(line, words, iniImageName, isImageFile, imageName)) {
    case ImageWord::None: {
      const std::int32_t subsystem = SubsystemType(executable.c_str());
      if (subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI && subsystem != IMAGE_SUBSYSTEM_WINDOWS_CE_GUI)
        printUsage(1);
      break;
    }
    case ImageWord::TooLong: printUsage(2);
    default: break;
  }
  setCommandLineAttributes(line.vmOptions, line.imageOptions);
  return line;
}

// The image the command line or the ini file named, the directory's only one or the dialog's
// choice; false when there is none.
bool chooseImage(const CommandLine& line) {
  if (line.settings.runService95 || !imageName.empty() || findImageFile()) return true;
  switch (openImageFile()) {
    case ImageChoice::Chosen: return true;
    case ImageChoice::Cancelled: return false;
    case ImageChoice::NoDialog: break;
  }
  // With no dialog to answer (a headless run, no display) a named image that is missing fails, and so
  // does a start that finds no image: that is a failure, where a cancelled dialog is the user's choice.
  if (!line.imageOptions.empty()) {
    imageName = line.imageOptions.front();
    printUsage(2);
  }
  printUsage(0);
}

// Paths, log directory, exit handler, windows, clocks, threads and the crash filter, in the order
// in which each needs the ones before it.
void bringUpHostServices() {
  _tzset();
  OleInitialize(nullptr);
  if (!SetupFilesAndPath()) printUsage(2);
  ioSetLogDirectoryOfSize(vmPath.data(), static_cast<std::uint32_t>(vmPath.size()));
  std::atexit(Cleanup);

  SetupKeymap();
  signalInputSemaphore = signalSemaphoreWithIndex;
  SetupWindows();
  SetupPixmaps();
  ioInitTime();
  ioInitThreads();
  imageSize = JexletImageLength(imageName);
  if (imageSize == 0) printUsage(2);
  vmWakeUpEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  InstallExceptionHandler();
  enterImageDirectory();
  ShowSplashScreen();
  if (fHeadlessImage) SetSystemTrayIcon(true);
}

// Reads the image into the heap; from then on the reports and the exit may walk it.
void loadImage() {
  const jxImageFile file = jxImageFileOpen(imageName.c_str(), "rb");
  if (file == jxImageFile::None) printUsage(2);
  readImageFromFileHeapSizeStartingAt(file, imageSize + heapHeadroomBytes, 0);
  jxImageFileClose(file);
  static constexpr LoadedImage core{printCallStack,
                                    printAllStacks,
                                    dumpPrimTraceLog,
                                    getCurrentBytecode,
                                    reportedPrimitiveIndex,
                                    ifValidWriteBackStackPointersSaveTo,
                                    reportMinimumUnusedHeadroom,
                                    ioShutdownAllModules,
                                    ioListLoadedModule,
                                    codeZoneStart,
                                    codeZoneEnd,
                                    nameInCodeZone};
  loadedImage = &core;
  if (fHeadlessImage) HideSplashScreen();
}

}  // namespace

int jxMain(int argc, char** argv) {
  _control87(startupControlWord, startupControlMask);
  const std::wstring executable = toUtf16(vmName);
  LoadPreferences(executable);
  if (iniNumStackPages) desiredNumStackPages = static_cast<std::uint32_t>(iniNumStackPages);
  if (iniEdenBytes) desiredEdenBytes = static_cast<std::uint32_t>(iniEdenBytes);
  if (fRunSingleApp && handOverToRunningInstance()) return 0;

  const CommandLine line = readCommandLine(std::vector<std::string>(argv, argv + argc), executable);
  if (!chooseImage(line)) return -1;
  if (fWindows95 && line.settings.broadcastService95) {
    PostMessageW(HWND_BROADCAST, serviceBroadcastMessage, 0, 0);
    return 0;
  }
  bringUpHostServices();
  loadImage();
  SetWindowSize();
  ioSetFullScreen(getFullScreenFlag());
  security::ioInitSecurity();
  printPhaseTime(2);
  interpret();
  UninstallExceptionHandler();
  return 1;
}

}  // namespace jexlet

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR handedLine, int) {
  using namespace jexlet;
  gatherSystemInfo();
  OSVERSIONINFOW version{sizeof version, 0, 0, 0, 0, {}};
  GetVersionExW(&version);
  fWindows95 = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
  win32VersionName = formatText("%lu.%lu", version.dwMajorVersion, version.dwMinorVersion);
  DWORD mode = 0;
  fIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;

  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  vmName = toUtf8(std::wstring_view(path, length));

  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!wide) {
    std::fprintf(stderr, "out of memory for command line?!\n");
    return 1;
  }
  static std::vector<std::string> words;
  words.reserve(argc);
  for (int i = 0; i < argc; ++i) words.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  static std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  static std::string commandLine = handedLine ? handedLine : "";  // the words after the program's
  ::clargc = argc;
  ::clargv = argv.data();
  ::initialCmdLine = commandLine.data();

  _fmode = _O_BINARY;
  hInstance = instance;
  pluginInit();
  launchDropMessage = RegisterWindowMessageW(L"JEXLET_LAUNCH_DROP");
  if (fWindows95) serviceBroadcastMessage = RegisterWindowMessageW(L"JEXLET_SERVICE_BROADCAST_MESSAGE");
  jxMain(argc, argv.data());
  return 0;
}
