// The image draws into the Display Form (special object 14) and says which rectangles changed; they
// are shown through the host, or through SurfacePlugin when the Form's bits name a surface.
#pragma once

#include "vm/memory/oop.h"

namespace jexlet {

// While set, BitBlt's updates show nothing.
inline std::int32_t deferDisplayUpdates = 0;
// SurfacePlugin's "ioShowSurface", looked up on first use and forgotten when the module goes.
using ShowSurface = std::int32_t (*)(std::int32_t surface, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height);
inline ShowSurface showSurfaceFn = nullptr;

void displayBitsOfLeftTopRightBottom(Oop aForm, std::int32_t left, std::int32_t top, std::int32_t right,
                                     std::int32_t bottom);
void showDisplayBitsLeftTopRightBottom(Oop aForm, std::int32_t left, std::int32_t top, std::int32_t right,
                                       std::int32_t bottom);
// A repaint of the whole Display; it leaves the failure code as it found it.
void fullDisplayUpdate();

}  // namespace jexlet
