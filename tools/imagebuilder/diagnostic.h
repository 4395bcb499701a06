// Every error the builder reports names the place in the source where it found it, as
// `file:line:column: message`. The first error ends the build: nothing is written.
#pragma once

#include <cstdint>
#include <string>

namespace jexlet::imagebuilder {

struct SourcePosition {
  const std::string* file = nullptr;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// It keeps its own copy of the file's name, since it outlives the build.
struct BuildError {
  std::string file;
  std::uint32_t line = 0, column = 0;
  std::string message;

  std::string text() const;
};

[[noreturn]] void fail(const SourcePosition& where, std::string message);

}  // namespace jexlet::imagebuilder
