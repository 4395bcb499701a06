// A core with no image loaded, for the host's tests while the core is not yet in the tree. Image
// headers carry format 6521; everything else answers as an empty VM does.

#include "tests/host/core_stand_in.h"
#include "host/core_services.h"
#include "plugins/support/vm_services.h"

namespace jexlet {

bool readableFormat(std::uint32_t headerWord) { return headerWord == 6521; }
void readImageFromFileHeapSizeStartingAt(jxImageFile, std::uint64_t, std::uint64_t) {}
void interpret() {}
void forceInterruptCheckFromHeartbeat() {}

std::uint32_t desiredEdenBytes = 0;
std::int32_t desiredNumStackPages = 0;
std::uint32_t desiredKezCodeSize = 0;
std::int32_t maxLiteralCountForCompile = 0;
std::int32_t minBackwardJumpCountForCompile = 0;
std::int32_t traceFlags = 0;
std::int32_t traceStores = 0;
std::int32_t debugPrimCallStackOffset = 0;
std::int32_t checkForLeaks = 0;
std::int32_t suppressHeartbeatFlag = 0;
std::int32_t deferDisplayUpdates = 0;
void setBreakSelector(const char*) {}

bool getFullScreenFlag() { return false; }
void setFullScreenFlag(bool) {}
std::uint32_t getSavedWindowSize() { return 0; }
void setInterruptPending(bool) {}
std::int32_t getInterruptKeycode() { return -1; }
void fullDisplayUpdate() {}
void ioShutdownAllModules() {}
const char* ioListLoadedModule(std::int32_t) { return nullptr; }

void reportMinimumUnusedHeadroom() {}
void printCallStack() {}
void printAllStacks() {}
void dumpPrimTraceLog() {}
std::int32_t getCurrentBytecode() { return -1; }
std::int32_t methodPrimitiveIndex() { return -1; }
void ifValidWriteBackStackPointersSaveTo(void*, void*, char**, char**) {}

bool signalSemaphoreWithIndex(std::int32_t index) {
  if (index <= 0) return false;
  test::signalledSemaphores.push_back(index);
  return true;
}

}  // namespace jexlet
