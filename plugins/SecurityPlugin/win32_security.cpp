/*
 * Turns layered settings into three full UTF-8 directory paths, then judges paths against two of
 * them while file access is off. Settings stay UTF-16 and unexpanded while each source overrides
 * the last, and are expanded and made absolute at the end. Until initSecurity has run the
 * directories are empty, so with file access off every path is refused. The setters share one rule
 * for the switches: going off is immediate, going on needs consent.
 */
#include <windows.h>

#include <optional>

#include "plugins/SecurityPlugin/security.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_text.h"

namespace jexlet::security {
namespace {

constexpr std::size_t maxUnits = MAX_PATH - 1;  // room for a terminator

std::wstring withSeparator(std::wstring path) {
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path;
}

// Empty when the system gives no name; the default secure directory is then the image's own
// directory.
std::wstring userName() {
  wchar_t name[257];
  DWORD size = std::size(name);
  return GetUserNameW(name, &size) ? std::wstring{name} : std::wstring{};
}

// The Documents folder, ending in a separator, when the system names one.
std::optional<std::wstring> documentsFolder() {
  using GetFolderPath = HRESULT WINAPI(HWND, int, HANDLE, DWORD, LPWSTR);
  // The library stays loaded until this function returns, which covers the call through the
  // pointer; the path is copied into a string before that.
  const Owned<HMODULE, FreeLibrary> library{LoadLibraryW(L"SHFolder.dll")};
  GetFolderPath* const getFolderPath =
      library ? libraryFunction<GetFolderPath>(library.get(), "SHGetFolderPathW") : nullptr;
  wchar_t path[MAX_PATH];
  // Any result but S_OK counts as no folder, including S_FALSE, which reports a folder that does
  // not exist.
  if (!getFolderPath || getFolderPath(nullptr, 5, nullptr, 0, path) != S_OK) return std::nullopt;
  return withSeparator(path);
}

// The current setting is passed as the default, so a missing key leaves it unchanged. A value that
// is too long is cut to 260 units, which exceeds maxUnits (259), and is therefore ignored.
void readIni(const std::wstring& iniFile, const wchar_t* key, std::wstring& setting) {
  wchar_t value[MAX_PATH + 1];
  const DWORD length =
      GetPrivateProfileStringW(L"Security", key, setting.c_str(), value, std::size(value), iniFile.c_str());
  if (length <= maxUnits) setting.assign(value, length);
}

// A value of any type is read as text. One that does not fit is ignored, never shortened.
void readRegistry(HKEY key, const wchar_t* name, std::wstring& setting) {
  wchar_t value[MAX_PATH + 1]{};
  DWORD bytes = MAX_PATH * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS)
    return;
  // The registry does not promise a terminator, so the length comes from the byte count and the
  // text is then cut at the first zero, if there is one. D:\Box stored with its terminator is 14
  // bytes, or 7 units, cut to 6 before the separator is added.
  std::wstring text{value, bytes / sizeof(wchar_t)};
  text.resize(std::min(text.find(L'\0'), text.size()));
  text = withSeparator(text);
  if (text.size() <= maxUnits) setting = text;
}

// Replaces the first occurrence, matching letter case exactly. If the result would be too long,
// the setting keeps its token.
void expandMyDocuments(std::wstring& setting, const std::wstring& documents) {
  constexpr std::wstring_view token = L"%MYDOCUMENTS%";
  const std::size_t at = setting.find(token);
  if (at == std::wstring::npos) return;
  std::wstring expanded = setting;
  expanded.replace(at, token.size(), documents);
  if (!expanded.empty() && expanded.size() <= maxUnits) setting = expanded;
}

// The full path in UTF-8, or empty when it cannot be made.
std::string resolved(const std::wstring& setting) {
  wchar_t expanded[MAX_PATH];
  const DWORD expandedSize = ExpandEnvironmentStringsW(setting.c_str(), expanded, maxUnits + 1);
  // This count includes the terminator, so 260 still fits; a larger one is the size that would
  // have been needed. The count from GetFullPathNameW below leaves the terminator out on success.
  if (expandedSize == 0 || expandedSize > maxUnits + 1) return {};
  wchar_t full[MAX_PATH + 1];
  const DWORD fullSize = GetFullPathNameW(expanded, std::size(full), full, nullptr);
  if (fullSize == 0 || fullSize > MAX_PATH) return {};
  return toUtf8({full, fullSize});
}

// The system opens a device for such a path wherever it stands: COM1, com1.txt, NUL.
bool namesDevice(std::string_view path) {
  const std::optional<std::wstring> name = toSystemName(path);
  // A path that cannot be converted is reported as a device, so that canUsePath refuses it.
  if (!name) return true;
  wchar_t full[MAX_PATH + 1];
  const DWORD size = GetFullPathNameW(name->c_str(), std::size(full), full, nullptr);
  return size > 0 && size <= MAX_PATH && std::wstring_view{full, size}.starts_with(L"\\\\.\\");
}

bool askUser(const wchar_t* firstWarning) {
  const wchar_t* const warnings[] = {
      firstWarning,
      L"WARNING: Untrusted code could WIPE OUT your entire hard disk, STEAL your credit card information and "
      L"send "
      L"your PERSONAL documents to the entire world. Do you really want to continue?",
      L"WARNING: This is your last chance. If you proceed you will have to deal with the implications on "
      L"your "
      L"own. WE ARE REJECTING EVERY RESPONSIBILITY IF YOU CLICK ON YES. Do you want to continue?"};
  for (const wchar_t* warning : warnings) {
    // Only Yes to every box gives consent. The first other answer ends the questions, and so does
    // a box that could not be shown, which returns 0.
    if (MessageBoxW(static_cast<HWND>(mainWindow ? *mainWindow : nullptr), warning, L"Jexlet Security Alert",
                    MB_YESNO | MB_ICONSTOP) != IDYES)
      return false;
  }
  return true;
}

bool setSwitch(std::int32_t& setting, bool allowed, const wchar_t* firstWarning) {
  // True for every case except off to on: 1 to 0, 0 to 0 and 1 to 1 are stored without a question.
  // Only 0 to 1 reaches the confirmation below, and a refusal there leaves the switch off.
  if ((setting != 0) == allowed || setting != 0) {
    setting = allowed;
    return true;
  }
  if (!(confirmReenabling ? confirmReenabling : askUser)(firstWarning)) return false;
  setting = 1;
  return true;
}

}  // namespace

void initSecurity(const Sources& sources) {
  std::wstring imagePath = toUtf16(sources.imagePath);
  std::wstring secure = imagePath + userName();
  std::wstring untrusted = L"C:\\My Jexlet\\%USERNAME%";
  // The image path ends in a separator, which the secure directory above needed before the user
  // name; the resource directory drops it.
  if (!imagePath.empty()) imagePath.pop_back();
  std::wstring resource = imagePath;

  const std::optional<std::wstring> documents = documentsFolder();
  if (documents) untrusted = *documents + L"My Jexlet";

  readIni(sources.iniFile, L"SecureDirectory", secure);
  readIni(sources.iniFile, sources.lowRights ? L"UserDirectoryLow" : L"UserDirectory", untrusted);
  readIni(sources.iniFile, L"ResourceDirectory", resource);

  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Jexlet", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const Owned<HKEY, RegCloseKey> owner{key};
    readRegistry(key, L"SecureDirectory", secure);
    readRegistry(key, L"UserDirectory", untrusted);
    readRegistry(key, L"ResourceDirectory", resource);
  }

  if (documents) {
    // This has to come before resolved, because environment expansion leaves names it does not
    // know as they stand, and the token would end up as a literal part of the path.
    for (std::wstring* setting : {&untrusted, &secure, &resource}) expandMyDocuments(*setting, *documents);
  }
  directories.untrustedUser = resolved(untrusted);
  directories.secureUser = resolved(secure);
  directories.resource = resolved(resource);
}

bool canUsePath(std::string_view path, bool forWriting) {
  if (allowFileAccess) return true;
  // The test on the text comes first, so the system is asked about devices only for paths already
  // found inside a permitted directory.
  return isAccessiblePathName(path, forWriting, {directories.untrustedUser, directories.resource}) &&
         !namesDevice(path);
}

bool setFileAccess(bool allowed) {
  return setSwitch(
      allowFileAccess, allowed,
      L"WARNING: Re-enabling the ability to access arbitrary files is a serious security hazard. "
      L"Do you want to continue?");
}

bool setImageWrite(bool allowed) {
  return setSwitch(
      allowImageWrite, allowed,
      L"WARNING: Re-enabling the ability to write the image is a serious security hazard. Do you "
      L"want to continue?");
}

bool setSocketAccess(bool allowed) {
  return setSwitch(
      allowSocketAccess, allowed,
      L"WARNING: Re-enabling the ability to use sockets is a serious security hazard. Do you want "
      L"to continue?");
}

}  // namespace jexlet::security
