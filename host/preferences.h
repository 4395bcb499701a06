// Host settings that are not command-line options live in an ini file beside the executable, in
// section "Global". The preferences menu shows the switches, flips them and writes them back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace jexlet {

inline std::wstring jexletIniName;
inline std::string iniImageName;
inline std::string windowTitle;
inline constexpr const char* defaultWindowClassName = "JexletWindowClass";
inline constexpr std::size_t maxWindowClassNameUnits = 256;
inline std::string windowClassName = defaultWindowClassName;
inline bool fRunSingleApp = false;
inline bool fDeferredUpdate = true;
inline bool fReduceCPUUsage = true;
inline bool fReduceCPUInBackground = false;
inline bool f1ButtonMouse = false;
inline bool f3ButtonMouse = false;
inline bool fPriorityBoost = true;
inline bool fUseDirectSound = true;
inline std::int32_t fUseOpenGL = 0;         // exported; the 3-D module reads it as a word
inline bool caseSensitiveFileMode = false;  // the file module keeps its own copy, which rules
inline bool fEnableAltF4Quit = true;
inline bool fEnableF2Menu = true;
inline bool fEnablePrefsMenu = true;
inline std::uint32_t fAddressSpaceLimit = 536870912;
inline std::int32_t iniNumStackPages = 0;
inline std::int32_t iniEdenBytes = 0;

// Reads the ini file beside `executable` (its last three characters become "ini").
void LoadPreferences(const std::wstring& executable);
bool prefsEnableAltF4Quit();
bool prefsEnableF2Menu();

// A key of section "Global" as UTF-8, or `fallback` when it is missing.
std::string iniText(const wchar_t* key, const char* fallback);

// The menu's commands are multiples of 16 in this range, clear of the system menu's own.
inline constexpr std::uint32_t firstPrefsCommand = 16;
inline constexpr std::uint32_t lastPrefsCommand = 336;

void CreatePrefsMenu();
void TrackPrefsMenu();
void HandlePrefsMenu(std::uint32_t command);
void SetAllPreferences();

// Whether an ini path is absolute: a UNC path or drive, colon, backslash.
bool isAbsoluteIniPath(const std::string& path);

}  // namespace jexlet
