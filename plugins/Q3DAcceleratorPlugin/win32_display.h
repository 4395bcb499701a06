// How large a renderer may be. Neither back end fails cleanly on sizes far beyond any display: the
// window system ends the process for a child window it cannot back, and drivers hang or overrun on
// such buffers. So a renderer, and its buffer rectangle, must fit the virtual screen, which every
// picture shown lies within.
#pragma once

#include <windows.h>

#include <cstdint>

namespace jexlet::q3d {

inline bool displayHolds(std::int32_t w, std::int32_t h) {
  return w > 0 && h > 0 && w <= GetSystemMetrics(SM_CXVIRTUALSCREEN) &&
         h <= GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

}  // namespace jexlet::q3d
