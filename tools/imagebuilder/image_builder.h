// Builds a whole image from class files: the classes and metaclasses with their method
// dictionaries, the symbols, the globals, the special objects and the two processes an image
// starts with, and encodes it as an image file.
//
// The image starts in the class-side method `start` of the class System, in a process of user
// priority; an idle process runs System's class-side `idle` when nothing else can run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/imagebuilder/diagnostic.h"

namespace jexlet::imagebuilder {

struct SourceFile {
  std::string name;
  std::string text;
};

struct BuildResult {
  std::vector<std::uint8_t> image;  // empty when the build failed
  std::optional<BuildError> error;
};

BuildResult buildImage(const std::vector<SourceFile>& sources);

// The scheduler's priorities: how many, and those of the two first processes.
inline constexpr std::uint32_t numPriorities = 8;
inline constexpr std::uint32_t userPriority = 4;
inline constexpr std::uint32_t idlePriority = 1;

}  // namespace jexlet::imagebuilder
