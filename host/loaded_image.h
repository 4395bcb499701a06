// What the host's reports and exit ask of the core once an image is loaded. Before that there is
// no heap to walk and no module to shut down, so these stay null; start-up fills them in after
// loading. Reaching the core only through them also keeps the output and exit paths, which every
// part of the system links, free of the interpreter.
#pragma once

#include <cstdint>

#include "host/code_zone_names.h"

namespace jexlet {

struct LoadedImage {
  void (*printCallStack)();
  void (*printAllStacks)();
  void (*dumpPrimTraceLog)();
  std::int32_t (*currentBytecode)();
  std::int32_t (*primitiveIndex)();
  void (*writeBackStackPointers)(void* framePointer, void* stackPointer, char** savedFramePointer,
                                 char** savedStackPointer);
  void (*reportHeadroom)();
  std::int32_t (*shutdownAllModules)();
  const char* (*loadedModule)(std::int32_t index);
  std::uint32_t (*codeZoneStart)();
  std::uint32_t (*codeZoneEnd)();
  CodeZoneName (*nameInCodeZone)(std::uint32_t address);
};

inline const LoadedImage* loadedImage = nullptr;

}  // namespace jexlet
