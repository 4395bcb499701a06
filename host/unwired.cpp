// Host functions that nothing in this system calls: a service hook, a replacement for missing
// standard handles and two path helpers. They are complete, for a builder who wants them.

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/image_file.h"
#include "host/unwired.h"
#include "host/window.h"
#include "plugins/support/win32_text.h"

namespace jexlet {
namespace {

std::wstring stdoutName, stderrName;

// Reopens a stream on a fresh temporary file, keeping its name for the clean-up.
void reopenOnTemporaryFile(std::FILE* stream, std::wstring& name) {
  wchar_t directory[MAX_PATH], file[MAX_PATH];
  if (!GetTempPathW(MAX_PATH, directory) || !GetTempFileNameW(directory, L"jx", 0, file)) return;
  if (_wfreopen(file, L"w", stream)) name = file;
}

}  // namespace

int ServiceMessageHook(HWND window, UINT message, WPARAM, LPARAM) {
  const bool broadcast = message == serviceBroadcastMessage && serviceBroadcastMessage != 0;
  if (window != stWindow || !(broadcast || message == WM_USERCHANGED)) return 0;
  SetSystemTrayIcon(true);
  return 1;
}

void SetupStderr() {
  if (!GetStdHandle(STD_ERROR_HANDLE)) reopenOnTemporaryFile(stderr, stderrName);
  if (!GetStdHandle(STD_OUTPUT_HANDLE)) reopenOnTemporaryFile(stdout, stdoutName);
}

void removeTemporaryStandardFiles() {
  for (auto [stream, name] : {std::pair{stderr, &stderrName}, std::pair{stdout, &stdoutName}}) {
    if (name->empty()) continue;
    std::fclose(stream);
    DeleteFileW(name->c_str());
    name->clear();
  }
}

bool isLocalFileName(const std::string& name) { return !imagePath.empty() && name.starts_with(imagePath); }

bool LongFileNameFromPossiblyShortName(std::string& path) {
  const auto wide = toSystemName(path);
  if (!wide) return false;
  wchar_t longName[MAX_PATH];
  const DWORD length = GetLongPathNameW(wide->c_str(), longName, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  path = toUtf8(std::wstring_view(longName, length));
  return true;
}

void ioCloseAllWindows() {}

}  // namespace jexlet
