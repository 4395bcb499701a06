// The OpenGL back end's windows and contexts: a child window per renderer with the best pixel format
// the driver offers, optionally multisampled and synchronised with the vertical blank.

#include <windows.h>

#include <GL/gl.h>

#include <GL/wglext.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/Q3DAcceleratorPlugin/formats.h"
#include "plugins/Q3DAcceleratorPlugin/log.h"
#include "plugins/Q3DAcceleratorPlugin/win32_display.h"
#include "plugins/Q3DAcceleratorPlugin/win32_opengl.h"
#include "plugins/support/vm_services.h"

namespace jexlet::q3d::gl {
namespace {

// Creates, switches and destroys the windows and contexts that the drawing operations use.
// createRenderer takes a free slot of allRenderer and has setUp build the window, choose a pixel
// format and make a context; only after that succeeds is the slot marked as used, and its index is
// the handle. makeCurrent keeps `current` in step with the system, and code here that calls
// wglMakeCurrent directly has to restore that agreement itself. initialize must run before
// createRenderer, because it finds the main window that becomes the parent.
constexpr const char* sourceFile = "plugins/Q3DAcceleratorPlugin/win32_opengl_window";

// traitsOf copies the system's flag bits unchanged into a PixelFormat, so the pfd constants used
// to judge them must equal the Windows ones.
static_assert(pfdDrawToWindow == PFD_DRAW_TO_WINDOW && pfdSupportOpenGL == PFD_SUPPORT_OPENGL &&
              pfdDoubleBuffer == PFD_DOUBLEBUFFER && pfdGenericFormat == PFD_GENERIC_FORMAT &&
              pfdGenericAccelerated == PFD_GENERIC_ACCELERATED && PFD_TYPE_RGBA == 0 && PFD_MAIN_PLANE == 0);

// Points to the variable that holds the main window, not to the window itself, so each setupWindow
// reads the handle valid at that time.
HWND* theSTWindow = nullptr;
GLenum glErr = 0;

void logPendingError(int line) {
  glErr = glGetError();
  if (glErr != GL_NO_ERROR)
    logAbove(0, "ERROR (file %s, line %d): %s failed -- %s\n", sourceFile, line, "a GL function",
             errorText(glErr));
}

void logPixelFormat(const PIXELFORMATDESCRIPTOR& pfd) {
  // writeLog takes no level, so this one test decides for the whole dump.
  if (verboseLevel <= 2) return;
  static constexpr struct {
    DWORD flag;
    const char* name;
  } flagNames[] = {
      {PFD_DRAW_TO_WINDOW, "PFD_DRAW_TO_WINDOW "},
      {PFD_DRAW_TO_BITMAP, "PFD_DRAW_TO_BITMAP "},
      {PFD_SUPPORT_GDI, "PFD_SUPPORT_GDI "},
      {PFD_SUPPORT_OPENGL, "PFD_SUPPORT_OPENGL "},
      {PFD_GENERIC_ACCELERATED, "PFD_GENERIC_ACCELERATED "},
      {PFD_GENERIC_FORMAT, "PFD_GENERIC_FORMAT "},
      {PFD_NEED_PALETTE, "PFD_NEED_PALETTE "},
      {PFD_NEED_SYSTEM_PALETTE, "PFD_NEED_SYSTEM_PALETTE "},
      {PFD_DOUBLEBUFFER, "PFD_DOUBLEBUFFER "},
      {PFD_SWAP_LAYER_BUFFERS, "PFD_SWAP_LAYER_BUFFERS "},
      {PFD_SWAP_COPY, "PFD_SWAP_COPY "},
      {PFD_SWAP_EXCHANGE, "PFD_SWAP_EXCHANGE "},
  };
  writeLog("flags (%d): ", static_cast<int>(pfd.dwFlags));
  for (const auto& [flag, name] : flagNames)
    if (pfd.dwFlags & flag) writeLog("%s", name);
  writeLog("\npixelType = %s\n", pfd.iPixelType == PFD_TYPE_RGBA ? "PFD_TYPE_RGBA" : "PFD_TYPE_COLORINDEX");
  const struct {
    const char* format;
    int value;
  } counts[] = {{"colorBits = %d\n", pfd.cColorBits},
                {"depthBits = %d\n", pfd.cDepthBits},
                {"stencilBits = %d\n", pfd.cStencilBits},
                {"accumBits = %d\n", pfd.cAccumBits},
                {"auxBuffers = %d\n", pfd.cAuxBuffers},
                {"layerType = %d\n", pfd.iLayerType},
                {"redBits = %d\n", pfd.cRedBits},
                {"redShift = %d\n", pfd.cRedShift},
                {"greenBits = %d\n", pfd.cGreenBits},
                {"greenShift = %d\n", pfd.cGreenShift},
                {"blueBits = %d\n", pfd.cBlueBits},
                {"blueShift = %d\n", pfd.cBlueShift},
                {"alphaBits = %d\n", pfd.cAlphaBits},
                {"alphaShift = %d\n", pfd.cAlphaShift},
                {"accumRedBits = %d\n", pfd.cAccumRedBits},
                {"accumGreenBits = %d\n", pfd.cAccumGreenBits},
                {"accumBlueBits = %d\n", pfd.cAccumBlueBits},
                {"accumAlphaBits = %d\n", pfd.cAccumAlphaBits}};
  for (const auto& [format, value] : counts) writeLog(format, value);
}

// The values are given by position and must follow the member order of PixelFormat.
PixelFormat traitsOf(const PIXELFORMATDESCRIPTOR& pfd) {
  return {pfd.dwFlags, pfd.iPixelType, pfd.cColorBits, pfd.cDepthBits, pfd.cStencilBits, pfd.iLayerType};
}

// The mouse over the picture reaches the main window as if the child were not there. The wheel's
// point is on the screen already and goes on unchanged.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    RECT update;
    GetUpdateRect(window, &update, FALSE);
    PAINTSTRUCT paint;
    // Nothing is painted, but the BeginPaint and EndPaint pair marks the area as up to date.
    // Without it Windows would keep sending WM_PAINT.
    BeginPaint(window, &paint);
    EndPaint(window, &paint);
    return 1;
  }
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSEWHEEL) {
    HWND parent = GetParent(window);
    if (message != WM_MOUSEWHEEL) {
      POINT point{LOWORD(lParam), HIWORD(lParam)};
      // From the child's coordinates to the parent's: (10, 20) in a child placed at (100, 50)
      // becomes (110, 70). The point is then packed again with y in the upper 16 bits and x,
      // masked, in the lower ones.
      MapWindowPoints(window, parent, &point, 1);
      lParam = static_cast<LPARAM>((point.y << 16) | (point.x & 0xFFFF));
    }
    PostMessageW(parent, message, wParam, lParam);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Fills in the window and its device context. On failure it leaves whatever was made in the
// renderer, and the caller's releaseWindow clears it away.
bool setupWindow(GLRenderer& renderer, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  HWND parent = theSTWindow ? *theSTWindow : nullptr;
  if (parent == nullptr) {
    logAbove(0, "Failed to create client window\n");
    return false;
  }
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WNDCLASSW windowClass{};
  // CS_OWNDC gives each window a device context of its own that keeps its settings, which suits a
  // renderer that holds one for as long as the window lives.
  windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.cbWndExtra = 4;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"Jexlet-OpenGLWindow";
  RegisterClassW(&windowClass);  // refused when it exists already, which is as good
  renderer.window = CreateWindowExW(0, L"Jexlet-OpenGLWindow", L"",
                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, x, y, w, h,
                                    parent, nullptr, instance, nullptr);
  if (renderer.window == nullptr) {
    logAbove(0, "Failed to create client window\n");
    return false;
  }
  ShowWindow(renderer.window, SW_SHOW);
  UpdateWindow(renderer.window);
  renderer.deviceContext = GetDC(renderer.window);
  if (renderer.deviceContext == nullptr) {
    logAbove(0, "Failed to obtain client hdc\n");
    return false;
  }
  return true;
}

// The order is fixed: the context goes before its device context, and that before the window it
// came from. Each part is tested and then set to null, so this works on a half-built renderer and
// does nothing a second time.
void releaseWindow(GLRenderer& renderer) {
  if (renderer.context) wglDeleteContext(renderer.context);
  if (renderer.deviceContext) ReleaseDC(renderer.window, renderer.deviceContext);
  if (renderer.window) DestroyWindow(renderer.window);
  renderer.context = nullptr;
  renderer.deviceContext = nullptr;
  renderer.window = nullptr;
}

// Sets the format on the window and makes a context for it current.
bool useFormat(GLRenderer& renderer, int format, const char* heading) {
  PIXELFORMATDESCRIPTOR pfd{};
  // The format number alone decides; the descriptor is not used in the choice, so an empty one
  // will do. It is filled in below, for the log.
  if (!SetPixelFormat(renderer.deviceContext, format, &pfd)) return false;
  const int chosen = GetPixelFormat(renderer.deviceContext);
  DescribePixelFormat(renderer.deviceContext, chosen, sizeof pfd, &pfd);
  logAbove(2, heading, chosen);
  logPixelFormat(pfd);
  // Stored in the renderer at once, so releaseWindow deletes it even if making it current fails.
  renderer.context = wglCreateContext(renderer.deviceContext);
  if (renderer.context == nullptr) {
    logAbove(0, "Failed to create opengl context\n");
    return false;
  }
  return wglMakeCurrent(renderer.deviceContext, renderer.context);
}

std::int32_t chooseFormat(GLRenderer& renderer, std::int32_t flags) {
  const int screenDepth = GetDeviceCaps(renderer.deviceContext, BITSPIXEL);
  PIXELFORMATDESCRIPTOR pfd{};
  // The answer is the number of formats, which Windows numbers from 1. Format n therefore lands at
  // formats[n - 1].
  const int count = DescribePixelFormat(renderer.deviceContext, 1, sizeof pfd, &pfd);
  std::vector<PixelFormat> formats;
  for (int number = 1; number <= count; ++number) {
    DescribePixelFormat(renderer.deviceContext, number, sizeof pfd, &pfd);
    logAbove(2, "\n#### Checking pixel format %d:\n", number);
    logPixelFormat(pfd);
    const PixelFormat format = traitsOf(pfd);
    // Affects only the log; the choice is made by choosePixelFormat over the whole list.
    if ((flags & allowHardware) && kindOf(format, flags) == FormatKind::Accelerated)
      logAbove(2, (format.flags & pfdGenericFormat) ? "===> This is an accelerated mini-driver\n"
                                                    : "===> This is an accelerated driver\n");
    formats.push_back(format);
  }
  return choosePixelFormat(formats, flags, screenDepth);
}

// A 4-sample format, else a 2-sample one; 0 when the driver has neither.
int multisampleFormat(GLRenderer& renderer) {
  // The lookup works only with a current context, so this runs after useFormat has made an
  // ordinary one.
  const auto choose = reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglChoosePixelFormatARB")));
  if (choose == nullptr) {
    logAbove(2, "Cannot find function wglChoosePixelFormatARB");
    return 0;
  }
  if (!extensionExists("GL_ARB_multisample")) {
    logAbove(2, "Cannot find extension GL_ARB_multisample");
    return 0;
  }
  for (const int samples : {4, 2}) {
    // Pairs of attribute and wanted value, ended by a single 0. Color, alpha, depth and stencil
    // bits are minimums, so the driver may offer more.
    const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB,
                              1,
                              WGL_SUPPORT_OPENGL_ARB,
                              1,
                              WGL_ACCELERATION_ARB,
                              WGL_FULL_ACCELERATION_ARB,
                              WGL_COLOR_BITS_ARB,
                              24,
                              WGL_ALPHA_BITS_ARB,
                              8,
                              WGL_DEPTH_BITS_ARB,
                              12,
                              WGL_STENCIL_BITS_ARB,
                              8,
                              WGL_DOUBLE_BUFFER_ARB,
                              1,
                              WGL_SAMPLE_BUFFERS_ARB,
                              1,
                              WGL_SAMPLES_ARB,
                              samples,
                              0};
    const float noFloats[] = {0, 0};
    int format = 0;
    UINT found = 0;
    // The call can succeed without finding a match, so the count is tested as well.
    if (choose(renderer.deviceContext, attributes, noFloats, 1, &format, &found) && found > 0) {
      logAbove(2, samples == 4 ? "Found 4-sample pixel format %d" : "Found 2-sample pixel format %d", format);
      return format;
    }
  }
  logAbove(2, "Cannot find a multisample pixel format.");
  return 0;
}

// A window's pixel format can be set only once, so a multisampled one needs a new window with a
// new context. Without such a format the answer is true and the first window stays in use; false
// means that the replacement failed.
bool useMultisampling(GLRenderer& renderer, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  const int format = multisampleFormat(renderer);
  if (format <= 0) return true;
  // The context is released from the thread before releaseWindow deletes it.
  wglMakeCurrent(nullptr, nullptr);
  releaseWindow(renderer);
  return setupWindow(renderer, x, y, w, h) &&
         useFormat(renderer, format, "\n#### AA pixel format (%d) ####\n");
}

void syncToBlank() {
  const auto swapInterval = reinterpret_cast<PFNWGLSWAPINTERVALEXTPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT")));
  // Both the extension's name and its function must be there. Without them the renderer still
  // works, only without waiting for the blank.
  if (!extensionExists("WGL_EXT_swap_control"))
    logAbove(2, "WGL_EXT_swap_control not found");
  else if (swapInterval == nullptr)
    logAbove(2, "wglSwapIntervalEXT not found");
  else
    swapInterval(1);
}

void setInitialState() {
  for (const GLenum off : {GL_LIGHTING, GL_COLOR_MATERIAL, GL_BLEND, GL_ALPHA_TEST}) glDisable(off);
  // GL_NORMALIZE brings normals back to unit length after the modelview matrix, so a scaled model
  // is still lit correctly.
  for (const GLenum on : {GL_DITHER, GL_DEPTH_TEST, GL_NORMALIZE}) glEnable(on);
  // Unlike the default GL_LESS, this lets a surface drawn again at the same depth show.
  glDepthFunc(GL_LEQUAL);
  glClearDepth(1.0);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glShadeModel(GL_SMOOTH);
  // OpenGL starts with a global ambient light of 0.2; at zero, only the loaded lights and a
  // material's emission brighten a surface.
  const GLfloat noAmbient[] = {0, 0, 0, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, noAmbient);
}

// Order matters: the format needs the device context, the context needs the format, and the
// multisampling lookup needs a current context. On false, createRenderer cleans up.
bool setUp(GLRenderer& renderer, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
           std::int32_t flags) {
  if (!setupWindow(renderer, x, y, w, h)) return false;
  const std::int32_t format = chooseFormat(renderer, flags);
  if (format == 0) {
    logAbove(2, "#### WARNING: No accelerated driver found; bailing out\n");
    return false;
  }
  // The new context is current from here on.
  current = nullptr;
  // useFormat changes the current context without makeCurrent, so `current` had to be cleared
  // first: it must not name the previous renderer if a step fails from here on.
  if (!useFormat(renderer, format, "\n#### Selected pixel format (%d) ####\n")) return false;
  if ((flags & wantMultisampling) && !useMultisampling(renderer, x, y, w, h)) return false;
  if (flags & syncToVerticalBlank) syncToBlank();
  logAbove(2, "\nOpenGL vendor: %s\n", glGetString(GL_VENDOR));
  logAbove(2, "OpenGL renderer: %s\n", glGetString(GL_RENDERER));
  logAbove(2, "OpenGL version: %s\n", glGetString(GL_VERSION));
  logAbove(2, "OpenGL extensions: %s\n", glGetString(GL_EXTENSIONS));
  return true;
}

}  // namespace

GLRenderer* rendererFromHandle(std::int32_t handle) {
  logAbove(6, "Looking for renderer id: %d\n", handle);
  // The cast makes a negative handle very large, -1 becoming 4294967295, so one comparison refuses
  // both ends.
  if (static_cast<std::uint32_t>(handle) >= maxRenderers) return nullptr;
  GLRenderer& renderer = allRenderer[handle];
  return renderer.inUse ? &renderer : nullptr;
}

bool makeCurrent(GLRenderer* renderer) {
  // Compares addresses of slots, which are reused. destroyRenderer must therefore clear `current`,
  // or a new renderer in the same slot would be taken for the one already current.
  if (renderer == current) return true;
  if (renderer && (!renderer->inUse || renderer->context == nullptr)) return false;
  // Errors are kept per context, so the old context's pending one is logged before the switch.
  if (current) logPendingError(__LINE__);
  const bool made = renderer ? wglMakeCurrent(renderer->deviceContext, renderer->context)
                             : wglMakeCurrent(nullptr, nullptr);
  current = made ? renderer : nullptr;
  return made;
}

std::int32_t swapBuffers(GLRenderer* renderer) {
  if (renderer == nullptr || !renderer->inUse || renderer->context == nullptr) return 0;
  SwapBuffers(renderer->deviceContext);
  return 1;
}

const char* errorText(GLenum code) {
  switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: {
      // Shared by all calls: the text of one unlisted code lasts only until the next, so it is to
      // be used at once. Code 1286 gives "error code 1286".
      static char text[32];
      std::snprintf(text, sizeof text, "error code %d", static_cast<int>(code));
      return text;
    }
  }
}

bool extensionExists(const char* name) {
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // glGetString answers null without a current context, which counts here as not having the
  // extension.
  return extensions && std::strstr(extensions, name);
}

std::int32_t initialize() {
  theSTWindow = moduleFunction<HWND>("stWindow", "");
  if (theSTWindow == nullptr) {
    logAbove(0, "ERROR: Failed to look up stWindow\n");
    return 0;
  }
  for (GLRenderer& renderer : allRenderer) renderer.inUse = 0;
  return 1;
}

std::int32_t shutdown() {
  // Each call goes through rendererFromHandle, so the slot must still be marked as used until
  // destroyRenderer has released it.
  for (std::int32_t handle = 0; handle < maxRenderers; ++handle)
    if (allRenderer[handle].inUse) destroyRenderer(handle);
  return 1;
}

std::int32_t createRenderer(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t flags) {
  // Only the six lowest bits are known: 63 passes, 64 is refused.
  if (flags & ~63) {
    logAbove(0, "ERROR: Unsupported flags requested( %d)\n", flags);
    return -1;
  }
  if (!displayHolds(w, h)) {
    logAbove(0, "ERROR: Unsupported renderer size (%d x %d)\n", w, h);
    return -1;
  }
  // Takes the lowest free slot, so the handle of a destroyed renderer can be given out again.
  std::int32_t handle = 0;
  while (handle < maxRenderers && allRenderer[handle].inUse) ++handle;
  if (handle == maxRenderers) {
    logAbove(0, "ERROR: Maximum number of renderers (%d) exceeded\n", maxRenderers);
    return -1;
  }
  GLRenderer& renderer = allRenderer[handle];
  // Clears what the slot's last renderer left, including its glDrawRangeElements address, which
  // belonged to another context.
  renderer = {};
  logAbove(2, "---- Initializing OpenGL ----\n\n");
  if (!setUp(renderer, x, y, w, h, flags)) {
    logAbove(0, "OpenGL initialization failed\n");
    // If setUp failed before touching contexts, `current` still names the renderer that is
    // current, and nothing changes. Otherwise it is null while a new or old context may be
    // current, so none is made current before releaseWindow deletes the new one.
    if (current == nullptr) wglMakeCurrent(nullptr, nullptr);
    releaseWindow(renderer);
    return -1;
  }
  renderer.inUse = 1;
  renderer.x = x;
  renderer.y = y;
  renderer.w = w;
  renderer.h = h;
  // setUp left this context current, so it is recorded without a call to makeCurrent.
  // setInitialState then acts on it.
  current = &renderer;
  logAbove(2, "### Renderer created!\n");
  setInitialState();
  logPendingError(__LINE__);
  return handle;
}

std::int32_t destroyRenderer(std::int32_t handle) {
  GLRenderer* renderer = rendererFromHandle(handle);
  // Destroying an unknown or already destroyed handle counts as done.
  if (renderer == nullptr) return 1;
  // Done whichever renderer is current; the next operation selects its own context again.
  makeCurrent(nullptr);
  releaseWindow(*renderer);
  renderer->inUse = 0;
  return 1;
}

std::int32_t setBufferRect(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) {
  GLRenderer* renderer = rendererFromHandle(handle);
  if (renderer == nullptr || !displayHolds(w, h) || !makeCurrent(renderer)) return 0;
  SetWindowPos(renderer->window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOREDRAW);
  // Later setViewport and compositeTexture calls compute from these values. The OpenGL viewport
  // itself stays as it was until one of them sets it.
  renderer->x = x;
  renderer->y = y;
  renderer->w = w;
  renderer->h = h;
  return 1;
}

}  // namespace jexlet::q3d::gl
