// Where the host meets the core: loading and entering the image, the settings the core keeps for
// it, the heartbeat's per-beat call and the printers that crash reports use. The names come from
// the core's own headers; the one the core does not offer under the host's name is spelled out
// here.
#pragma once

#include <cstdint>

#include "vm/interpreter/diagnostics.h"
#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/method.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/interpreter/trace_log.h"
#include "vm/primitives/display.h"
#include "vm/primitives/module_loader.h"

namespace jexlet {

// The primitive index of the method being run or about to be; -1 when that is not a method
// (primitive 118 leaves an index there).
inline std::int32_t reportedPrimitiveIndex() {
  return isOopCompiledMethod(newMethod) ? static_cast<std::int32_t>(primitiveIndexOf(newMethod)) : -1;
}

}  // namespace jexlet
