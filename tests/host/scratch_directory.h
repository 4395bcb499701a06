// A fresh directory with a non-ASCII name for a test's files, made the current directory while
// the test runs.
#pragma once

#include <windows.h>

#include <string>

#include "plugins/support/win32_text.h"

namespace jexlet::test {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    wide = std::wstring(temporary) + L"jx-\u00e9t\u00e9-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount());
    CreateDirectoryW(wide.c_str(), nullptr);
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(wide.c_str());
  }
  ~ScratchDirectory() {
    SetCurrentDirectoryW(previous);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((wide + L"\\" + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(wide.c_str());
  }

  // The UTF-8 full path of a file in the directory.
  std::string path(const std::string& name) const { return toUtf8(wide) + "\\" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    HANDLE file =
        CreateFileW(toUtf16(path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  std::string read(const std::string& name) const {
    HANDLE file = CreateFileW(toUtf16(path(name)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
  }

 private:
  std::wstring wide;
  wchar_t previous[MAX_PATH];
};

}  // namespace jexlet::test
