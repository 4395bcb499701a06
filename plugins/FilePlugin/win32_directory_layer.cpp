/*
 * Looks up directory entries through the Win32 find calls, either by position in a listing or by
 * name, and creates and deletes directories. One listing stays open between calls in shared state,
 * so asking for positions 1, 2, 3 of the same path in turn costs one step each, while another
 * order or path closes it and starts again. An empty path stands for the list of drives. Find data
 * and file attributes are both turned into a DirectoryEntry by the same helper, and permissions
 * come from a separate stat call.
 */
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <optional>

#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/FilePlugin/jexlet_time.h"
#include "plugins/support/win32_handle.h"
#include "plugins/support/win32_text.h"

namespace jexlet::files {
namespace {

using FindHandle = Owned<HANDLE, FindClose>;

// The open listing.
struct Listing {
  std::string path;
  // The position last asked for. Only a request for the next one can reuse the open search.
  std::int32_t index = 0;
  FindHandle search;
  WIN32_FIND_DATAW found{};
};
Listing listing;

// Empty when nothing matches.
FindHandle findFirst(const std::wstring& pattern, WIN32_FIND_DATAW& found) {
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  // FindFirstFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Mapping it to null
  // lets callers test the handle as a condition.
  return FindHandle{search == INVALID_HANDLE_VALUE ? nullptr : search};
}

// A time that cannot be converted becomes 0 instead of failing the whole lookup.
std::uint32_t jexletTimeOf(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME time;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return 0;
  return jexletSeconds({time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond});
}

// A template because WIN32_FIND_DATAW and WIN32_FILE_ATTRIBUTE_DATA share these member names but
// no type. It leaves a directory's size untouched, so callers clear the entry first. The high half
// is widened before the shift: high 1 and low 5 give 4294967301.
template <class Attributes>
void fill(DirectoryEntry& entry, const Attributes& attributes) {
  entry.creationTime = jexletTimeOf(attributes.ftCreationTime);
  entry.modificationTime = jexletTimeOf(attributes.ftLastWriteTime);
  entry.isDirectory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!entry.isDirectory)
    entry.size = std::uint64_t{attributes.nFileSizeHigh} << 32 | attributes.nFileSizeLow;
}

// The mask drops the file type bits, so 0100666 becomes 0666. Each caller picks its own fallback
// when stat fails.
std::optional<std::uint32_t> permissionsOf(const std::wstring& path) {
  struct _stat64 status;
  if (_wstat64(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 0777;
}

bool isDotEntry(const WIN32_FIND_DATAW& found) {
  return std::wstring_view{found.cFileName} == L"." || std::wstring_view{found.cFileName} == L"..";
}

// Bit 0 is A and bit 25 is Z; the mask keeps the letters counted in listDrives from running past
// Z.
std::uint32_t logicalDrives() { return GetLogicalDrives() & ((1u << 26) - 1); }

void driveEntry(DirectoryEntry& entry, char letter) {
  entry.name = {letter, ':'};
  entry.isDirectory = true;
}

// Needs an index of at least 1. The index drops only at a drive that exists: with A, C and D
// present, index 2 passes A, skips B and stops at C.
Lookup listDrives(std::int32_t index, DirectoryEntry& entry) {
  std::uint32_t drives = logicalDrives();
  for (char letter = 'A'; drives != 0; ++letter, drives >>= 1) {
    if ((drives & 1) && --index == 0) {
      driveEntry(entry, letter);
      return Lookup::Found;
    }
  }
  return Lookup::NoEntry;
}

std::optional<std::wstring> directoryName(std::string_view path) {
  std::optional<std::wstring> name = toSystemName(path);
  if (name && hasCaseSensitiveDuplicate(*name)) return std::nullopt;
  return name;
}

std::wstring withSeparator(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// Expects the caller to have closed the old search and set the index. On Found, the first match is
// waiting in listing.found, unexamined, and may be a dot entry.
Lookup startListing(std::string_view path) {
  listing.path = path;
  const std::optional<std::wstring> name = directoryName(path);
  if (!name) {
    listing.path.clear();
    return Lookup::BadDirectory;
  }
  listing.search = findFirst(withSeparator(*name) + L'*', listing.found);
  if (!listing.search) {
    const DWORD reason = GetLastError();
    // An empty drive root answers "file not found" rather than "no more files".
    return reason == ERROR_NO_MORE_FILES || reason == ERROR_FILE_NOT_FOUND ? Lookup::NoEntry
                                                                           : Lookup::BadDirectory;
  }
  return Lookup::Found;
}

// Closing the search on failure means that the next lookup cannot continue it and starts afresh.
bool advance() {
  if (FindNextFileW(listing.search.get(), &listing.found)) return true;
  listing.search.reset();
  return false;
}

}  // namespace

Lookup lookup(std::string_view path, std::int32_t index, DirectoryEntry& entry) {
  entry = {};
  std::int32_t counter = 1;
  // The open search stands on the entry answered last, so a single step reaches the next one and
  // the counter stays at 1.
  if (listing.search && !path.empty() && index == listing.index + 1 && path == listing.path) {
    listing.index = index;
    if (!advance()) return Lookup::NoEntry;
  } else {
    listing.search.reset();
    listing.index = index;
    if (index < 1) return Lookup::NoEntry;
    if (path.empty()) return listDrives(index, entry);
    if (const Lookup started = startListing(path); started != Lookup::Found) return started;
    counter = index;
  }
  // The counter tells how many real entries are still to be reached, the current one included. A
  // dot entry raises it by one, which cancels the decrement of its step. For a fresh index 2 over
  // ".", "..", "a", "b" it is still 2 at "a", then 1 at "b", which is answered.
  for (;; --counter) {
    if (isDotEntry(listing.found)) ++counter;
    if (counter <= 1) break;
    if (!advance()) return Lookup::NoEntry;
  }
  entry.name = toUtf8(listing.found.cFileName);
  fill(entry, listing.found);
  // The same path was converted when the listing started, so the result is used unchecked.
  const std::optional<std::wstring> directory = toSystemName(path);
  entry.permissions = permissionsOf(*directory + L'\\' + listing.found.cFileName).value_or(0777);
  return Lookup::Found;
}

// Answers drives for an empty directory, taking "c:" as "C:". Otherwise the entry carries the name
// as the caller spelled it, not as the disk does.
Lookup entryLookup(std::string_view directory, std::string_view name, DirectoryEntry& entry) {
  entry = {};
  if (directory.empty()) {
    const bool isDrive =
        name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
    const char letter = isDrive ? static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))) : 'A';
    if (!isDrive || !(logicalDrives() >> (letter - 'A') & 1)) return Lookup::NoEntry;
    driveEntry(entry, letter);
    return Lookup::Found;
  }
  const std::optional<std::wstring> folder = directoryName(directory);
  if (!folder) return Lookup::BadDirectory;
  const std::optional<std::wstring> fullName =
      toSystemName(toUtf8(withSeparator(*folder)) + std::string{name});
  if (!fullName) return name.find('\0') == std::string_view::npos ? Lookup::BadDirectory : Lookup::NoEntry;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(fullName->c_str(), GetFileExInfoStandard, &attributes)) {
    fill(entry, attributes);
  } else {
    WIN32_FIND_DATAW found;
    // A file held open exclusively can refuse the attribute query, yet its data can still be read
    // from the directory that lists it. Any other error means that there is no entry.
    if (GetLastError() != ERROR_SHARING_VIOLATION) return Lookup::NoEntry;
    if (!findFirst(*fullName, found)) return Lookup::NoEntry;
    fill(entry, found);
  }
  entry.name = name;
  entry.permissions = permissionsOf(*toSystemName(directory) + L'\\' + toUtf16(name)).value_or(0);
  return Lookup::Found;
}

bool createDirectory(std::string_view path) {
  const std::optional<std::wstring> name = toSystemName(path);
  return name && CreateDirectoryW(name->c_str(), nullptr);
}

bool deleteDirectory(std::string_view path) {
  const std::optional<std::wstring> name = directoryName(path);
  return name && RemoveDirectoryW(name->c_str());
}

// True when some component exists on disk with the same letters in different case. For
// C:\Work\a.txt it looks up C:\Work, then C:\Work\a.txt; if the disk has "work", it stops at the
// first. A component that is not found ends the walk with false.
bool hasCaseSensitiveDuplicate(std::wstring_view path) {
  if (!caseSensitiveFileMode || path.empty()) return false;
  std::size_t rootEnd;
  if (path.starts_with(L"\\\\")) {
    // With no further backslash, find gives npos, which min turns into the end of the path.
    rootEnd = std::min(path.find(L'\\', 2), path.size());
  } else if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    rootEnd = 2;
  } else {
    std::fputs("hasCaseSensitiveDuplicate: Unrecognized path root\n", stdout);
    return false;
  }
  std::wstring prefix{path.substr(0, rootEnd)};
  for (std::size_t start = rootEnd; start < path.size();) {
    start = path.find_first_not_of(L'\\', start);
    if (start == std::wstring_view::npos) break;
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    const std::wstring_view component = path.substr(start, end - start);
    prefix += L'\\';
    prefix += component;
    start = end;
    WIN32_FIND_DATAW found;
    if (!findFirst(prefix, found)) return false;
    const std::wstring_view onDisk{found.cFileName};
    // The search also matches short names, so it can return a quite different long name. Such a
    // match is no clash of case.
    const bool sameIgnoringCase =
        onDisk.size() == component.size() &&
        std::equal(onDisk.begin(), onDisk.end(), component.begin(),
                   [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
    if (onDisk != component && sameIgnoringCase) return true;
  }
  return false;
}

}  // namespace jexlet::files
