// The 3-D log, "Jexlet3D.log" in the current directory, shared by both back ends. A message is
// written only when the verbose level is above its threshold: 0 errors, 1 warnings and call failures,
// 2 set-up, 3 look-up warnings while drawing, 4 a trace of every call, 6 every renderer look-up.
// The file is opened, written and closed for each message, so it survives a crash.
#pragma once

#include <cstdint>
#include <source_location>

#include "plugins/Q3DAcceleratorPlugin/records.h"

namespace jexlet::q3d {

inline std::int32_t verboseLevel = 1;

[[gnu::format(gnu_printf, 1, 2)]] void writeLog(const char* format, ...);

template <class... Values>
void logAbove(std::int32_t threshold, const char* format, Values... values) {
  if (verboseLevel > threshold) [[unlikely]]
    writeLog(format, values...);
}

// A failed call of the system's: its result code, the file (from the root, without extension) and line.
inline void logCallFailure(std::uint32_t result, const char* file,
                           std::source_location at = std::source_location::current()) {
  logAbove(1, "Error (%x) in %s, line %d\n", result, file, static_cast<int>(at.line()));
}

// The trace of what a renderer is given, above level 4.
void logLight(std::int32_t index, const Light& light);
// The settings a light is installed with; a spot's cutoff is its half angle in degrees.
void logLightSettings(const Light& light);
void logMaterial(const Material& material);
void logVertexBuffer(std::int32_t primitive, std::uint32_t flags, std::int32_t texture);

}  // namespace jexlet::q3d
