#include "tools/imagebuilder/diagnostic.h"

namespace jexlet::imagebuilder {

std::string BuildError::text() const {
  std::string file = where.file ? *where.file : std::string("<builder>");
  return file + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " + message;
}

void fail(const SourcePosition& where, std::string message) { throw BuildError{where, std::move(message)}; }

}  // namespace jexlet::imagebuilder
