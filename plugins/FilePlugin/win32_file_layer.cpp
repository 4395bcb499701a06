#include <windows.h>

#include <cstdio>
#include <unordered_map>

#include "plugins/FilePlugin/directory_layer.h"
#include "plugins/FilePlugin/file_layer.h"
#include "plugins/support/win32_text.h"

namespace jexlet::files {
namespace {

std::int32_t session;

// What the layer knows of a handle it opened. A pipe or device need not say that its writer has
// gone (Wine's pipes from the shell answer no peek at all); its end shows as a read that finds
// nothing, which is kept here, beside the handle, for every record of it to see.
struct Opened {
  std::uint32_t opening;
  bool endReached = false;
};
// The handles the layer opened and has not closed, with the opening each stands for. Every operation
// asks it, so it is a hash table.
std::unordered_map<std::uint32_t, Opened> registry;
std::uint32_t lastOpening;

HANDLE handleIn(const JXFile& file) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(file.handle));
}

std::uint32_t handleValue(HANDLE handle) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// A standard handle entered again keeps its opening, so that earlier records of it stay good.
void enter(JXFile& file) {
  if (file.handle == 0) return;
  if (++lastOpening == 0) ++lastOpening;
  file.opening = registry.try_emplace(file.handle, Opened{lastOpening}).first->second.opening;
}

// Only for a record that `valid` accepted.
Opened& openedAs(const JXFile& file) { return registry.find(file.handle)->second; }

bool isDiskFile(const JXFile& file) { return GetFileType(handleIn(file)) == FILE_TYPE_DISK; }

}  // namespace

void init(std::int32_t thisRunsSession) {
  session = thisRunsSession;
  registry.clear();
}

std::int32_t thisSession() { return session; }

std::optional<std::wstring> systemName(std::string_view name) {
  std::optional<std::wstring> converted = toSystemName(name);
  if (converted && hasCaseSensitiveDuplicate(*converted)) return std::nullopt;
  return converted;
}

bool open(JXFile& file, std::string_view name, bool writable) {
  const std::optional<std::wstring> converted = toSystemName(name);
  if (!converted) return false;
  file.sessionID = 0;
  if (hasCaseSensitiveDuplicate(*converted)) return false;
  const HANDLE handle = CreateFileW(
      converted->c_str(), writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
      writable ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      writable ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file.sessionID = session;
  file.handle = handleValue(handle);
  file.writable = writable;
  enter(file);
  return true;
}

std::uint32_t stdioHandlesInto(std::span<JXFile, 3> files) {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE handle = GetStdHandle(streams[i]);
    DWORD mode;
    files[i] = JXFile{};
    files[i].sessionID = session;
    files[i].handle = handle == INVALID_HANDLE_VALUE ? 0 : handleValue(handle);
    files[i].writable = i > 0;
    files[i].isConsole = handle && GetConsoleMode(handle, &mode);
    enter(files[i]);
  }
  return 7;
}

bool valid(const JXFile* file) {
  if (!file || file->sessionID != session || session == 0) return false;
  const auto entry = registry.find(file->handle);
  if (file->handle == 0 || entry == registry.end() || entry->second.opening != file->opening) {
    std::fputs("WARNING: Manufactured file handle detected!\n", stdout);
    std::fflush(stdout);
    return false;
  }
  return true;
}

bool close(JXFile& file) {
  if (!valid(&file) || !CloseHandle(handleIn(file))) return false;
  registry.erase(file.handle);
  file.handle = 0;
  file.sessionID = 0;
  file.writable = 0;
  return true;
}

std::optional<std::uint32_t> read(const JXFile& file, std::span<std::byte> buffer) {
  if (!valid(&file)) return std::nullopt;
  DWORD count = 0;
  const bool done = file.isConsole
                        ? ReadConsoleA(handleIn(file), buffer.data(), buffer.size(), &count, nullptr)
                        : ReadFile(handleIn(file), buffer.data(), buffer.size(), &count, nullptr);
  if (!done && GetLastError() != ERROR_HANDLE_EOF && GetLastError() != ERROR_BROKEN_PIPE) return std::nullopt;
  // Asked for bytes and given none, a stream has nothing more to come; a disk file knows its end.
  if (!buffer.empty()) openedAs(file).endReached = count == 0;
  return count;
}

bool write(const JXFile& file, std::span<const std::byte> bytes) {
  if (!valid(&file) || !file.writable) return false;
  DWORD count = 0;
  const bool done = file.isConsole
                        ? WriteConsoleA(handleIn(file), bytes.data(), bytes.size(), &count, nullptr)
                        : WriteFile(handleIn(file), bytes.data(), bytes.size(), &count, nullptr);
  return done && count == bytes.size();
}

std::optional<bool> atEnd(const JXFile& file) {
  if (!valid(&file)) return std::nullopt;
  if (file.isConsole) return false;
  switch (GetFileType(handleIn(file))) {
    case FILE_TYPE_DISK: {
      const std::optional<std::uint64_t> here = position(file), end = size(file);
      if (!here || !end) return std::nullopt;
      return *here >= *end;
    }
    case FILE_TYPE_PIPE: {
      if (openedAs(file).endReached) return true;
      // A pipe whose writer has gone may say so before a read finds its end.
      DWORD available = 0;
      if (PeekNamedPipe(handleIn(file), nullptr, 0, nullptr, &available, nullptr)) return false;
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    default: return openedAs(file).endReached;
  }
}

std::optional<std::uint64_t> position(const JXFile& file) {
  if (!valid(&file)) return std::nullopt;
  if (!isDiskFile(file)) return 0;
  LARGE_INTEGER here;
  if (!SetFilePointerEx(handleIn(file), LARGE_INTEGER{}, &here, FILE_CURRENT)) return std::nullopt;
  return here.QuadPart;
}

std::optional<std::uint64_t> size(const JXFile& file) {
  if (!valid(&file)) return std::nullopt;
  if (!isDiskFile(file)) return 0;
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handleIn(file), &bytes)) return std::nullopt;
  return bytes.QuadPart;
}

bool setPosition(const JXFile& file, std::uint64_t position) {
  if (!valid(&file)) return false;
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(position);
  const bool moved = position <= INT64_MAX && SetFilePointerEx(handleIn(file), target, nullptr, FILE_BEGIN);
  return moved || !isDiskFile(file);
}

bool truncate(const JXFile& file, std::uint64_t size) {
  if (!valid(&file) || size > INT64_MAX) return false;
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(handleIn(file), target, nullptr, FILE_BEGIN) && SetEndOfFile(handleIn(file));
}

bool flush(const JXFile& file) {
  if (!valid(&file)) return false;
  return FlushFileBuffers(handleIn(file)) || !file.writable || file.isConsole || !isDiskFile(file);
}

bool remove(std::string_view name) {
  const std::optional<std::wstring> converted = systemName(name);
  return converted && DeleteFileW(converted->c_str());
}

bool rename(std::string_view oldName, std::string_view newName) {
  const std::optional<std::wstring> from = systemName(oldName), to = toSystemName(newName);
  return from && to && MoveFileW(from->c_str(), to->c_str());
}

bool isOpenHandle(std::uint32_t handle) { return handle != 0 && registry.contains(handle); }

}  // namespace jexlet::files
