// Host functions that nothing in this system calls (see unwired.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace jexlet {

// Shows the tray icon for the service broadcast or a change of user; 1 when it took the message.
int ServiceMessageHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Gives a process without standard error or output a temporary file for each.
void SetupStderr();
void removeTemporaryStandardFiles();
// Whether a name lies under the image's directory.
bool isLocalFileName(const std::string& name);
// Rewrites a path with the long form of each component; false, unchanged, when it cannot.
bool LongFileNameFromPossiblyShortName(std::string& path);
void ioCloseAllWindows();

}  // namespace jexlet
