// What the host calls in the core: loading and entering the image, the settings the core keeps for
// it, the heartbeat's per-beat call and the printers that crash reports use. The core defines these.
#pragma once

#include <cstdint>

#include "vm/host.h"

namespace jexlet {

// Loading and running.
bool readableFormat(std::uint32_t headerWord);
void readImageFromFileHeapSizeStartingAt(jxImageFile file, std::uint64_t heapSize, std::uint64_t position);
void interpret();
void forceInterruptCheckFromHeartbeat();

// Settings the command line and the ini file write before the image is loaded.
extern std::uint32_t desiredEdenBytes;
extern std::int32_t desiredNumStackPages;
extern std::uint32_t desiredKezCodeSize;
extern std::int32_t maxLiteralCountForCompile;
extern std::int32_t minBackwardJumpCountForCompile;
extern std::int32_t traceFlags;
extern std::int32_t traceStores;
extern std::int32_t debugPrimCallStackOffset;
extern std::int32_t checkForLeaks;
extern std::int32_t suppressHeartbeatFlag;
void setBreakSelector(const char* selector);

// The image's own state.
bool getFullScreenFlag();
void setFullScreenFlag(bool fullScreen);
std::uint32_t getSavedWindowSize();
void setInterruptPending(bool pending);
std::int32_t getInterruptKeycode();
extern std::int32_t deferDisplayUpdates;
void fullDisplayUpdate();
void ioShutdownAllModules();
const char* ioListLoadedModule(std::int32_t index);

// Diagnostics. The stack printers read the heap, so they are only called once an image is loaded.
void reportMinimumUnusedHeadroom();
void printCallStack();
void printAllStacks();
void dumpPrimTraceLog();
std::int32_t getCurrentBytecode();
std::int32_t methodPrimitiveIndex();
void ifValidWriteBackStackPointersSaveTo(void* framePointer, void* stackPointer, char** savedFramePointer,
                                         char** savedStackPointer);

}  // namespace jexlet
