// The sandbox: three switches (arbitrary file access, writing the image, sockets) and three
// directories. The switches go off through the disable entries and on again only through the setters,
// which ask the user; they outlive the module being unloaded. Other modules reach these through the
// "sec" entries of the module's table, the host calls them directly. Only the VM thread calls these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/SecurityPlugin/sandbox.h"

namespace jexlet::security {

inline std::int32_t allowFileAccess = 1;
inline std::int32_t allowImageWrite = 1;
inline std::int32_t allowSocketAccess = 1;

struct Directories {
  std::string secureUser;
  std::string untrustedUser;
  std::string resource;
};
inline Directories directories;

// What the directories are built from.
struct Sources {
  std::string imagePath;  // UTF-8, ending in a separator
  std::wstring iniFile;
  bool lowRights = false;
};

// Builds the directories from what the host knows; answers 1.
std::int32_t ioInitSecurity();
// Builds the three directories from the defaults, the Documents folder, the ini file's section
// "Security" and the registry key HKCU\SOFTWARE\Jexlet, each overriding the one before.
void initSecurity(const Sources& sources);

// The path tests. While file access is on they allow everything; while it is off they apply the
// sandbox test and refuse whatever the system would take for a device.
bool canUsePath(std::string_view path, bool forWriting);

// Setters for the preferences menu. Switching on asks the user; false when the user declined.
bool setFileAccess(bool allowed);
bool setImageWrite(bool allowed);
bool setSocketAccess(bool allowed);

// Asks the three questions before a switch goes on; a test may replace it.
using Confirmation = bool (*)(const wchar_t* firstWarning);
inline Confirmation confirmReenabling;
inline void* const* mainWindow;  // the owner of the questions' boxes

}  // namespace jexlet::security
