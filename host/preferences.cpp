#include "host/preferences.h"

#include <cstdio>
#include <iterator>

#include "host/attributes.h"
#include "host/command_line.h"
#include "host/crash.h"
#include "host/display.h"
#include "host/image_file.h"
#include "host/loaded_image.h"
#include "host/output.h"
#include "host/window.h"
#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/win32_text.h"
#include "vm/interpreter/interpreter.h"
#include "vm/primitives/module_loader.h"

namespace jexlet {
namespace {

constexpr const wchar_t* section = L"Global";
HMENU prefsMenu = nullptr;
bool fShowAllocations = false;

// A switch of the menu: its key (none for a menu-only switch), variable and command.
struct Switch {
  const wchar_t* key;
  bool* variable;
  std::uint32_t command;
};

bool useOpenGL = false;  // mirrors fUseOpenGL

const Switch switches[] = {
    {L"DeferUpdate", &fDeferredUpdate, 32},
    {L"ShowConsole", &fShowConsole, 48},
    {L"DynamicConsole", &fDynamicConsole, 80},
    {L"ReduceCPUUsage", &fReduceCPUUsage, 96},
    {L"ReduceCPUInBackground", &fReduceCPUInBackground, 160},
    {L"3ButtonMouse", &f3ButtonMouse, 112},
    {L"1ButtonMouse", &f1ButtonMouse, 176},
    {L"UseDirectSound", &fUseDirectSound, 192},
    {nullptr, &fShowAllocations, 144},
    {L"PriorityBoost", &fPriorityBoost, 272},
    {L"Q3DXUsesOpenGL", &useOpenGL, 288},
    {L"CaseSensitiveFileMode", &caseSensitiveFileMode, 304},
};

// The sandbox's switches: it keeps them itself, and turning one on asks the user first.
struct SandboxSwitch {
  const std::int32_t* allowed;
  bool (*set)(bool allowed);
  std::uint32_t command;
};
const SandboxSwitch sandboxSwitches[] = {
    {&security::allowFileAccess, security::setFileAccess, 208},
    {&security::allowImageWrite, security::setImageWrite, 224},
    {&security::allowSocketAccess, security::setSocketAccess, 240},
};

void checkSandboxSwitch(const SandboxSwitch& entry) {
  if (prefsMenu)
    CheckMenuItem(prefsMenu, entry.command, MF_BYCOMMAND | (*entry.allowed ? MF_CHECKED : MF_UNCHECKED));
}

bool readSwitch(const wchar_t* key, bool current) {
  return GetPrivateProfileIntW(section, key, current, jexletIniName.c_str()) != 0;
}

std::int32_t readInteger(const wchar_t* key, std::int32_t current) {
  return static_cast<std::int32_t>(GetPrivateProfileIntW(section, key, current, jexletIniName.c_str()));
}

void writeSwitch(const Switch& entry) {
  if (prefsMenu)
    CheckMenuItem(prefsMenu, entry.command, MF_BYCOMMAND | (*entry.variable ? MF_CHECKED : MF_UNCHECKED));
  if (entry.key)
    WritePrivateProfileStringW(section, entry.key, *entry.variable ? L"1" : L"0", jexletIniName.c_str());
  if (entry.variable == &fShowConsole && consoleWindow)
    ShowWindow(consoleWindow, fShowConsole ? SW_SHOW : SW_HIDE);
  if (entry.variable == &useOpenGL) fUseOpenGL = useOpenGL;
  if (entry.variable == &caseSensitiveFileMode) files::caseSensitiveFileMode = caseSensitiveFileMode;
}

}  // namespace

bool isAbsoluteIniPath(const std::string& path) {
  return path.starts_with("\\\\") || (path.size() >= 3 && path[1] == ':' && path[2] == '\\');
}

std::string iniText(const wchar_t* key, const char* fallback) {
  wchar_t value[1024];
  const std::wstring wideFallback = toUtf16(fallback);
  const DWORD length = GetPrivateProfileStringW(section, key, wideFallback.c_str(), value,
                                                static_cast<DWORD>(std::size(value)), jexletIniName.c_str());
  // The system decodes the file in the ANSI code page; encoding back gives its bytes, which are UTF-8.
  std::string bytes(length * 3 + 1, '\0');
  const int size = WideCharToMultiByte(CP_ACP, 0, value, static_cast<int>(length), bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(size > 0 ? size : 0);
  return bytes;
}

void LoadPreferences(const std::wstring& executable) {
  jexletIniName =
      executable.size() >= 3 ? executable.substr(0, executable.size() - 3) + L"ini" : L"Vesk32KezVM.ini";
  iniImageName = iniText(L"ImageFile", "");
  if (!iniImageName.empty() && !isAbsoluteIniPath(iniImageName)) {
    iniImageName = directoryOf(toUtf8(executable)) + iniImageName;
  }
  windowTitle = iniText(L"WindowTitle", "");
  if (windowTitle.size() >= maxPathBytes) windowTitle.resize(maxPathBytes - 1);
  windowClassName = iniText(L"WindowClassName", "JexletWindowClass");
  fRunSingleApp = readSwitch(L"RunSingleApp", fRunSingleApp);
  for (const Switch& entry : switches) {
    if (entry.key) *entry.variable = readSwitch(entry.key, *entry.variable);
  }
  fUseOpenGL = useOpenGL;
  files::caseSensitiveFileMode = caseSensitiveFileMode;
  fEnableAltF4Quit = readSwitch(L"EnableAltF4Quit", fEnableAltF4Quit);
  fEnableF2Menu = readSwitch(L"EnableF2Menu", fEnableF2Menu);
  fEnablePrefsMenu = readSwitch(L"EnablePrefsMenu", fEnablePrefsMenu);
  fAddressSpaceLimit = static_cast<std::uint32_t>(readInteger(L"AddressSpaceLimit", fAddressSpaceLimit));
  iniNumStackPages = readInteger(L"JexletNumStackPages", iniNumStackPages);
  iniEdenBytes = readInteger(L"JexletEdenBytes", iniEdenBytes);
}

bool prefsEnableAltF4Quit() { return fEnableAltF4Quit = readSwitch(L"EnableAltF4Quit", fEnableAltF4Quit); }
bool prefsEnableF2Menu() { return fEnableF2Menu = readSwitch(L"EnableF2Menu", fEnableF2Menu); }

void SetAllPreferences() {
  for (const Switch& entry : switches) writeSwitch(entry);
  for (const SandboxSwitch& entry : sandboxSwitches) checkSandboxSwitch(entry);
}

void CreatePrefsMenu() {
  prefsMenu = CreatePopupMenu();
  if (!fEnablePrefsMenu) return;
  const auto add = [](HMENU menu, std::uint32_t command, const wchar_t* text) {
    AppendMenuW(menu, MF_STRING, command, text);
  };
  AppendMenuW(prefsMenu, MF_STRING | MF_DISABLED | MF_GRAYED, 0, L"[VM Preferences]");
  AppendMenuW(prefsMenu, MF_SEPARATOR, 0, nullptr);
  HMENU mouse = CreatePopupMenu();
  add(mouse, 176, L"1 button mouse");
  add(mouse, 112, L"3 button mouse");
  AppendMenuW(prefsMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(mouse), L"Mouse Mapping");
  HMENU security = CreatePopupMenu();
  add(security, 208, L"Allow file access");
  add(security, 224, L"Allow image writes");
  add(security, 240, L"Allow socket access");
  AppendMenuW(prefsMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(security), L"Security Settings");
  HMENU display = CreatePopupMenu();
  add(display, 192, L"Use DirectSound");
  add(display, 288, L"Use OpenGL (instead of D3D)");
  add(display, 32, L"Defer display update");
  AppendMenuW(prefsMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(display), L"Display and Sound");
  HMENU system = CreatePopupMenu();
  add(system, 96, L"Reduce CPU usage");
  add(system, 160, L"Reduce background CPU usage");
  add(system, 272, L"Thread Priority Boost");
  AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
  add(system, 128, L"Printer configuration ...");
  AppendMenuW(prefsMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(system), L"System Configuration");
  HMENU debug = CreatePopupMenu();
  add(debug, 304, L"Case sensitive files");
  AppendMenuW(debug, MF_SEPARATOR, 0, nullptr);
  add(debug, 48, L"Show output console");
  add(debug, 80, L"Show console on errors");
  add(debug, 144, L"Show allocation activity");
  AppendMenuW(debug, MF_SEPARATOR, 0, nullptr);
  add(debug, 64, L"Dump network state");
  add(debug, 256, L"Dump call stack");
  add(debug, 320, L"Dump all processes");
  if (traceFlags & 8) add(debug, 336, L"Dump recent primitives");
  AppendMenuW(prefsMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(debug), L"Debug Options");
  AppendMenuW(prefsMenu, MF_SEPARATOR, 0, nullptr);
  add(prefsMenu, 16, L"Display version information");
  if (HMENU systemMenu = stWindow ? GetSystemMenu(stWindow, FALSE) : nullptr) {
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(prefsMenu), L"&VM Preferences");
  }
  SetAllPreferences();
}

void TrackPrefsMenu() {
  SetAllPreferences();
  POINT at;
  GetCursorPos(&at);
  TrackPopupMenu(prefsMenu, TPM_LEFTBUTTON, at.x, at.y, 0, stWindow, nullptr);
}

void HandlePrefsMenu(std::uint32_t command) {
  for (const Switch& entry : switches) {
    if (entry.command == command && command != 304) {
      *entry.variable = !*entry.variable;
      writeSwitch(entry);
      return;
    }
  }
  switch (command) {
    case 16: jxMessageBox(MB_OK, "About Vesk32KezVM on Win32", versionText(true)); return;
    case 64:
      if (void* print = ioLoadFunctionFrom("win32DebugPrintSocketState", ""))
        reinterpret_cast<std::int32_t (*)()>(print)();
      return;
    case 128: SetTheDefaultPrinter(); return;
    case 336:
      jxPrintf("Printing recent primitives:\n");
      if (loadedImage) loadedImage->dumpPrimTraceLog();
      return;
    case 208:
    case 224:
    case 240:
      for (const SandboxSwitch& entry : sandboxSwitches) {
        if (entry.command != command) continue;
        entry.set(!*entry.allowed);
        checkSandboxSwitch(entry);
      }
      return;
    case 256:
      if (loadedImage) loadedImage->printCallStack();
      return;
    case 320:
      std::fputs("Printing all processes:\n", stdout);
      std::fflush(stdout);
      if (loadedImage) loadedImage->printAllStacks();
      return;
    case 304:
      jxPrintf("case files %d\n", caseSensitiveFileMode);
      caseSensitiveFileMode = !caseSensitiveFileMode;
      writeSwitch(switches[std::size(switches) - 1]);
      jxPrintf("case files %d\n", caseSensitiveFileMode);
      return;
    default: return;
  }
}

}  // namespace jexlet
