// The test that decides, once arbitrary file access is off, whether a path may be used: written only
// inside the untrusted user directory, read there or inside the resource directory. Paths are compared
// byte for byte as the image gave them, letter case included, and links are not resolved.
#pragma once

#include <string_view>

namespace jexlet::security {

struct SandboxDirectories {
  std::string_view untrusted;  // full paths in UTF-8; empty when they could not be resolved
  std::string_view resource;
};

inline constexpr std::size_t pathLimit = 260;

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Where the part of the path below the directory begins, or npos when the path is not inside it. A
// directory that is empty holds nothing.
constexpr std::size_t insideAt(std::string_view path, std::string_view directory) {
  if (directory.empty() || !path.starts_with(directory)) return std::string_view::npos;
  if (isSeparator(directory.back())) return directory.size() - 1;
  if (path.size() == directory.size() || isSeparator(path[directory.size()])) return directory.size();
  return std::string_view::npos;
}

// A separator followed by two dots, from the directory's own trailing separator on. Names that merely
// begin with two dots are refused too.
constexpr bool hasParentStep(std::string_view path, std::size_t from) {
  for (std::size_t i = from; i + 2 < path.size(); ++i)
    if (isSeparator(path[i]) && path[i + 1] == '.' && path[i + 2] == '.') return true;
  return false;
}

constexpr bool isAccessiblePathName(std::string_view path, bool forWriting,
                                    const SandboxDirectories& directories) {
  if (path.size() >= pathLimit) return false;
  std::size_t below = insideAt(path, directories.untrusted);
  if (below == std::string_view::npos && !forWriting) below = insideAt(path, directories.resource);
  return below != std::string_view::npos && !hasParentStep(path, below);
}

}  // namespace jexlet::security
