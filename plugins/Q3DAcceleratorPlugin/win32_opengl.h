// The OpenGL back end's renderers. Each draws into a child window of the main window, placed over the
// renderer's rectangle, with a context of its own; `current` always names the renderer whose context
// is current on the VM thread, or null.
#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <cstdint>

#include "plugins/Q3DAcceleratorPlugin/records.h"

namespace jexlet::q3d::gl {

struct GLRenderer {
  std::int32_t x, y, w, h;      // the child window in the main window's client area
  std::int32_t vx, vy, vw, vh;  // the viewport last set, in the same coordinates
  std::int32_t inUse;
  HWND window;
  HGLRC context;
  HDC deviceContext;
  void* drawRangeElements;  // looked up on first use
};

inline GLRenderer allRenderer[maxRenderers];
inline GLRenderer* current = nullptr;

// The renderer of a handle in use, or null.
GLRenderer* rendererFromHandle(std::int32_t handle);
// Null makes no context current. Answers false, with none current, when the system refuses.
bool makeCurrent(GLRenderer* renderer);
std::int32_t swapBuffers(GLRenderer* renderer);
// The system's text for an error code.
const char* errorText(GLenum code);
bool extensionExists(const char* name);

std::int32_t initialize();
std::int32_t shutdown();
std::int32_t createRenderer(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t flags);
std::int32_t destroyRenderer(std::int32_t handle);
std::int32_t setBufferRect(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h);

}  // namespace jexlet::q3d::gl
