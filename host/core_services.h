// Where the host meets the core: loading and entering the image, the settings the core keeps for
// it, the heartbeat's per-beat call and the printers that crash reports use. The names come from
// the core's own headers; the few the core does not offer yet are spelled out here with what the
// host does meanwhile.
#pragma once

#include <cstdint>

#include "vm/interpreter/event_checks.h"
#include "vm/interpreter/interpreter.h"
#include "vm/interpreter/stack_pages.h"
#include "vm/interpreter/trace_log.h"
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

// Not in the core yet. Display updates are never deferred, so every update is drawn or
// invalidated at once; a paint has no Display to redraw until the display primitives come, and
// crash reports give byte code and primitive index as -1.
inline constexpr bool deferDisplayUpdates = false;
inline void fullDisplayUpdate() {}
inline std::int32_t getCurrentBytecode() { return -1; }
inline std::int32_t methodPrimitiveIndex() { return -1; }
inline void ifValidWriteBackStackPointersSaveTo(void*, void*, char**, char**) {}

}  // namespace jexlet
