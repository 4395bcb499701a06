/*
 * Renders a build error as one line of text and throws it, with `<builder>` as the file when a
 * position names none.
 */
#include "tools/imagebuilder/diagnostic.h"

namespace jexlet::imagebuilder {

std::string BuildError::text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

void fail(const SourcePosition& where, std::string message) {
  throw BuildError{where.file ? *where.file : std::string("<builder>"), where.line, where.column,
                   std::move(message)};
}

}  // namespace jexlet::imagebuilder
