// Where the host meets the core: loading and entering the image, the settings the core keeps for
// it, the heartbeat's per-beat call and the printers that crash reports use. The names come from
// the core's own headers; the few the core does not offer under the host's names are spelled out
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

inline bool getFullScreenFlag() { return fullScreenFlag; }
inline void setFullScreenFlag(bool fullScreen) { fullScreenFlag = fullScreen; }
inline std::uint32_t getSavedWindowSize() { return savedWindowSize; }
inline std::int32_t getInterruptKeycode() { return interruptKeycode; }
inline void setInterruptPending(bool pending) {
  interruptPending = pending;
  forceInterruptCheck();
}

inline void reportMinimumUnusedHeadroom() {
  jxPrintf("stack page bytes %ld available headroom %ld minimum unused headroom %ld\n",
           static_cast<long>(bytesPerPage), static_cast<long>(stackPageHeadroom),
           static_cast<long>(minimumUnusedHeadroom()));
}

// The primitive index of the method being run or about to be; -1 when that is not a method
// (primitive 118 leaves an index there).
inline std::int32_t reportedPrimitiveIndex() {
  return isOopCompiledMethod(newMethod) ? static_cast<std::int32_t>(primitiveIndexOf(newMethod)) : -1;
}

}  // namespace jexlet
