// Renderers on the real back ends, drawn through the primitives in the main window on the virtual
// display. Each case runs in a process of its own, so the back end is chosen afresh as the module
// starts: OpenGL pixels are read before the swap, Direct3D ones through a lock of the target.
#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <cstdlib>
#include <string>

#include "host/preferences.h"
#include "host/window.h"
#include "plugins/Q3DAcceleratorPlugin/records.h"
#include "tests/support/primitive_test.h"
#include "vm/memory/gc_actions.h"

namespace jexlet::q3d {

enum class Api { OpenGL, Direct3D };

inline std::string apiName(const testing::TestParamInfo<Api>& info) {
  return info.param == Api::OpenGL ? "OpenGL" : "Direct3D";
}

struct Rgb {
  int red, green, blue;
  bool operator==(const Rgb&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
  }
};
inline bool similar(Rgb a, Rgb b, int tolerance = 3) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

// Clip-space corners and a colour; the rest of a vertex is filled in by the cases that need it.
inline Vertex vertex(float x, float y, float z, std::uint32_t colour = 0xFFFFFFFF, float u = 0, float v = 0) {
  Vertex made{};
  made.position[0] = x;
  made.position[1] = y;
  made.position[2] = z;
  made.texCoord[0] = u;
  made.texCoord[1] = v;
  made.colour = colour;
  return made;
}

class RendererTest : public PrimitiveTest, public testing::WithParamInterface<Api> {
 protected:
  static constexpr std::int32_t left = 16, top = 16, size = 64;

  RendererTest() : PrimitiveTest{"Q3DAcceleratorPlugin"} {}

  void SetUp() override {
    SetupWindows();
    ASSERT_NE(stWindow, nullptr) << "no display";
    fUseOpenGL = GetParam() == Api::OpenGL;  // after the preferences were read
    SetWindowPos(stWindow, HWND_TOP, 40, 40, 400, 300, SWP_SHOWWINDOW);
    pump();
  }
  void TearDown() override { ioUnloadModule("Q3DAcceleratorPlugin"); }

  bool openGL() const { return GetParam() == Api::OpenGL; }

  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }

  static Oop integers(std::int32_t value) { return integerObjectOf(value); }

  // Answers the result, failing the case when the primitive fails.
  Oop run(const char* name, const std::vector<Oop>& arguments = {}) {
    return answerOf(name, nilObject(), arguments);
  }
  bool refuses(const char* name, const std::vector<Oop>& arguments = {}) {
    return fails(name, nilObject(), arguments);
  }

  // Flags 2: an accelerated format or device, which both back ends have under the virtual display.
  std::int32_t create(std::int32_t x = left, std::int32_t y = top, std::int32_t w = size,
                      std::int32_t h = size) {
    const Outcome outcome = call("primitiveCreateRendererFlags", nilObject(),
                                 {integers(2), integers(x), integers(y), integers(w), integers(h)});
    return outcome.failed() ? -1 : integerValueOf(outcome.result);
  }

  // The whole buffer as viewport, no transformation, no lighting.
  void plain(std::int32_t renderer, std::uint32_t clearColour = 0xFF000080) {
    run("primitiveSetViewport",
        {integers(renderer), integers(left), integers(top), integers(size), integers(size)});
    run("primitiveSetTransform", {integers(renderer), nilObject(), nilObject()});
    run("primitiveSetMaterial", {integers(renderer), nilObject()});
    run("primitiveClearViewport", {integers(renderer), positive32BitIntegerFor(clearColour), integers(0)});
    run("primitiveClearDepthBuffer", {integers(renderer)});
  }

  Outcome draw(std::int32_t renderer, std::int32_t primitive, std::uint32_t flags, std::int32_t texture,
               const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& indices = {}) {
    return call("primitiveRenderVertexBuffer", nilObject(),
                {integers(renderer), integers(primitive), integers(flags), integers(texture),
                 newWords(vertices), integers(vertices.size()), newWords(indices), integers(indices.size())});
  }

  // A square of clip space as two indexed triangles.
  void square(std::int32_t renderer, float x0, float y0, float x1, float y1, float z, std::uint32_t colour) {
    const Outcome drawn = draw(renderer, 5, trackDiffuse, 0,
                               {vertex(x0, y0, z, colour), vertex(x1, y0, z, colour),
                                vertex(x1, y1, z, colour), vertex(x0, y1, z, colour)},
                               {1, 2, 3, 3, 4, 1});
    EXPECT_FALSE(drawn.failed());
  }

  // The pixel at (x, y) of the renderer's buffer, counted from its top left.
  Rgb pixel(std::int32_t renderer, std::int32_t x, std::int32_t y) {
    run("primitiveFlushRenderer", {integers(renderer)});
    if (openGL()) {
      std::uint8_t rgba[4]{};
      glReadPixels(x, size - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      return {rgba[0], rgba[1], rgba[2]};
    }
    const std::int32_t surface =
        integerValueOf(run("primitiveGetRendererSurfaceHandle", {integers(renderer)}));
    const std::uint32_t word = lockedWord(surface, x, y);
    return {static_cast<int>((word >> 16) & 255), static_cast<int>((word >> 8) & 255),
            static_cast<int>(word & 255)};
  }

  // Through the surface registry, as BitBlt reaches a surface.
  static std::uint32_t* lockSurface(std::int32_t surface, std::int32_t& pitch) {
    const auto lock =
        moduleFunction<std::uint8_t*(std::int32_t, std::int32_t*, std::int32_t, std::int32_t, std::int32_t,
                                     std::int32_t)>("ioLockSurface", "SurfacePlugin");
    return reinterpret_cast<std::uint32_t*>(lock(surface, &pitch, 0, 0, 0, 0));
  }
  static void unlockSurface(std::int32_t surface) {
    moduleFunction<std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
        "ioUnlockSurface", "SurfacePlugin")(surface, 0, 0, 0, 0);
  }
  static std::uint32_t lockedWord(std::int32_t surface, std::int32_t x, std::int32_t y) {
    std::int32_t pitch = 0;
    const std::uint32_t* pixels = lockSurface(surface, pitch);
    if (pixels == nullptr) return 0xDEADBEEF;
    const std::uint32_t word = pixels[y * (pitch / 4) + x];
    unlockSurface(surface);
    return word;
  }

  static std::uint16_t fpuControlWord() {
    std::uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
  }

  Oop masks(std::int32_t renderer, std::int32_t texture) {
    const Oop array = newArray({nilObject(), nilObject(), nilObject(), nilObject()});
    run("primitiveTextureGetColorMasks", {integers(renderer), integers(texture), array});
    return array;
  }
};

}  // namespace jexlet::q3d
