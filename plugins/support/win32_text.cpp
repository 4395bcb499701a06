#include "plugins/support/win32_text.h"

#include <windows.h>

namespace jexlet {

std::wstring toUtf16(std::string_view utf8) {
  std::wstring utf16(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8.size(), nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), utf8.size(), utf16.data(), utf16.size());
  return utf16;
}

std::string toUtf8(std::wstring_view utf16) {
  std::string utf8(WideCharToMultiByte(CP_UTF8, 0, utf16.data(), utf16.size(), nullptr, 0, nullptr, nullptr),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), utf16.size(), utf8.data(), utf8.size(), nullptr, nullptr);
  return utf8;
}

std::optional<std::wstring> toSystemName(std::string_view utf8) {
  std::wstring name = toUtf16(utf8);
  if (name.size() > MAX_PATH || name.find(L'\0') != std::wstring::npos) return std::nullopt;
  return name;
}

}  // namespace jexlet
