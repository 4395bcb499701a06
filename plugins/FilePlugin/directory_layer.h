// The directory half of the file module. A listing is read one entry at a time, and the layer keeps
// the last search open so that asking for the next index continues it instead of starting again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jexlet::files {

struct DirectoryEntry {
  std::string name;  // UTF-8, whole
  std::uint32_t creationTime = 0;
  std::uint32_t modificationTime = 0;
  bool isDirectory = false;
  std::uint64_t size = 0;  // 0 for directories
  std::uint32_t permissions = 0777;
  bool isSymlink = false;
};

enum class Lookup { Found, NoEntry, BadDirectory };

// The index-th entry of the directory (from 1, "." and ".." left out); the drives for an empty path.
Lookup lookup(std::string_view path, std::int32_t index, DirectoryEntry& entry);
// The entry of that name, which is answered as given; a drive such as "c:" for an empty directory.
Lookup entryLookup(std::string_view directory, std::string_view name, DirectoryEntry& entry);
bool createDirectory(std::string_view path);
// Only an empty directory.
bool deleteDirectory(std::string_view path);

// While this is on, a path is refused when one of its components exists on disk under a name that
// differs from it in letter case alone.
inline int caseSensitiveFileMode = 0;
bool hasCaseSensitiveDuplicate(std::wstring_view path);

}  // namespace jexlet::files
