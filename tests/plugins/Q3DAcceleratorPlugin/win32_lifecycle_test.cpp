// Renderers and textures over their lives: several at once, many in a row, a shutdown with some
// still alive and a start after it, and the arguments that fail before any back end is asked.

#include <cstdio>

#include "tests/plugins/Q3DAcceleratorPlugin/win32_renderer_fixture.h"

namespace jexlet::q3d {
namespace {

using Lifecycle = RendererTest;

constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;

BOOL CALLBACK countOpenGLWindow(HWND window, LPARAM counter) {
  wchar_t name[64];
  if (GetClassNameW(window, name, 64) && std::wstring{name} == L"Jexlet-OpenGLWindow")
    ++*reinterpret_cast<std::int32_t*>(counter);
  return TRUE;
}

std::int32_t openGLWindows() {
  std::int32_t count = 0;
  EnumChildWindows(stWindow, countOpenGLWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

// Wine's DirectDraw gives one Direct3D device to each DirectDraw object, so a second Direct3D
// renderer fails there, leaving the first as it was.
std::string logText() {
  std::string text;
  if (std::FILE* file = std::fopen("Jexlet3D.log", "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
  }
  return text;
}

TEST_P(Lifecycle, TwoRenderersDrawAlternately) {
  const std::int32_t first = create();
  ASSERT_GE(first, 0);
  plain(first, red);
  // Made while the first renderer is in use: what follows on the first must go to the first.
  const std::int32_t second = create(left + 100);
  if (!openGL()) {
    EXPECT_EQ(second, -1);
    EXPECT_EQ(pixel(first, 32, 16), (Rgb{255, 0, 0}));
    run("primitiveDestroyRenderer", {integers(first)});
    const std::int32_t next = create(left + 100);
    ASSERT_EQ(next, first);
    plain(next, green);
    EXPECT_EQ(pixel(next, 32, 16), (Rgb{0, 255, 0}));
    return;
  }
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  square(first, -1, -1, 1, 0, 0.5f, blue);
  EXPECT_EQ(pixel(first, 32, 16), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(first, 32, 48), (Rgb{0, 0, 255}));
  plain(second, green);
  EXPECT_EQ(pixel(second, 32, 48), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(first, 32, 48), (Rgb{0, 0, 255}));
  plain(first, green);
  EXPECT_EQ(pixel(second, 32, 16), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(first, 32, 48), (Rgb{0, 255, 0}));
  run("primitiveSwapRendererBuffers", {integers(first)});
  run("primitiveSwapRendererBuffers", {integers(second)});
  run("primitiveDestroyRenderer", {integers(first)});
  EXPECT_EQ(pixel(second, 32, 48), (Rgb{0, 255, 0}));
}

TEST_P(Lifecycle, RepeatedCreationAndDestructionLeavesNothingBehind) {
  std::int32_t firstSurface = -1, firstTexture = -1;
  for (int round = 0; round < 12; ++round) {
    const std::int32_t renderer = create();
    ASSERT_EQ(renderer, 0) << round;
    const std::int32_t texture = integerValueOf(
        run("primitiveAllocateTexture", {integers(renderer), integers(32), integers(8), integers(8)}));
    if (round == 0) firstTexture = texture;
    EXPECT_EQ(texture, firstTexture);  // the name or id is free again each time
    if (!openGL()) {
      const std::int32_t surface =
          integerValueOf(run("primitiveGetRendererSurfaceHandle", {integers(renderer)}));
      if (round == 0) firstSurface = surface;
      EXPECT_EQ(surface, firstSurface);
    }
    EXPECT_EQ(openGLWindows(), openGL() ? 1 : 0);
    run("primitiveDestroyTexture", {integers(renderer), integers(texture)});
    run("primitiveDestroyRenderer", {integers(renderer)});
    EXPECT_EQ(openGLWindows(), 0);
    if (openGL()) {
      EXPECT_EQ(wglGetCurrentContext(), nullptr);
    }
  }
  // Sixteen at most (one on Wine's Direct3D).
  if (!openGL()) return;
  for (std::int32_t i = 0; i < maxRenderers; ++i) ASSERT_EQ(create(0, 0, 8, 8), i);
  EXPECT_EQ(create(0, 0, 8, 8), -1);
}

TEST_P(Lifecycle, AShutdownReleasesEverythingAndTheNextStartWorks) {
  const MessageHook hookBefore = preMessageHook;
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  std::vector<std::int32_t> textures;
  for (int i = 0; i < 3; ++i)
    textures.push_back(integerValueOf(
        run("primitiveAllocateTexture", {integers(renderer), integers(32), integers(16), integers(16)})));
  const std::int32_t target =
      openGL() ? -1 : integerValueOf(run("primitiveGetRendererSurfaceHandle", {integers(renderer)}));
  if (!openGL()) {
    EXPECT_NE(preMessageHook, hookBefore);
  }
  ASSERT_EQ(ioUnloadModule("Q3DAcceleratorPlugin"), 1);
  EXPECT_EQ(openGLWindows(), 0);
  EXPECT_EQ(preMessageHook, hookBefore);
  const auto find = moduleFunction<std::int32_t(std::int32_t, const void*, std::int32_t*)>("ioFindSurface",
                                                                                           "SurfacePlugin");
  std::int32_t handle = 0;
  for (const std::int32_t id : textures) EXPECT_EQ(find(id, nullptr, &handle), 0) << id;
  EXPECT_EQ(find(target, nullptr, &handle), 0);
  if (!openGL()) {
    EXPECT_EQ(ioUnloadModule("SurfacePlugin"), 1) << "the registry is empty";
  }

  const std::int32_t again = create();
  ASSERT_GE(again, 0);
  plain(again, green);
  EXPECT_EQ(pixel(again, 32, 32), (Rgb{0, 255, 0}));
  ASSERT_EQ(ioUnloadModule("Q3DAcceleratorPlugin"), 1);
  EXPECT_EQ(preMessageHook, hookBefore);
}

TEST_P(Lifecycle, UnknownHandlesShortArraysAndStrayIndicesFail) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  for (const std::int32_t unknown : {renderer + 1, -1, 16, 0x3FFFFFFF}) {
    EXPECT_TRUE(refuses("primitiveClearDepthBuffer", {integers(unknown)})) << unknown;
    EXPECT_TRUE(refuses("primitiveSetTransform", {integers(unknown), nilObject(), nilObject()})) << unknown;
    EXPECT_TRUE(
        refuses("primitiveAllocateTexture", {integers(unknown), integers(32), integers(8), integers(8)}));
    EXPECT_EQ(integerValueOf(run("primitiveGetIntProperty", {integers(unknown), integers(5)})), 0);
    EXPECT_FALSE(refuses("primitiveDestroyRenderer", {integers(unknown)}));
  }
  EXPECT_TRUE(refuses("primitiveDestroyTexture", {integers(renderer), integers(999)}));
  EXPECT_TRUE(refuses("primitiveTextureDepth", {integers(renderer), integers(openGL() ? -5 : 999)}) ||
              openGL());
  EXPECT_TRUE(refuses("primitiveTextureSurfaceHandle", {integers(renderer), integers(999)}));
  EXPECT_TRUE(
      refuses("primitiveAllocateTexture", {integers(renderer), integers(32), integers(64), integers(48)}));

  const std::vector<Vertex> three{vertex(-1, -1, 0.5f), vertex(1, -1, 0.5f), vertex(0, 1, 0.5f)};
  const auto render = [&](Oop vertices, std::int32_t vertexCount, std::vector<std::uint32_t> indices,
                          std::int32_t primitive = 5) {
    return call("primitiveRenderVertexBuffer", nilObject(),
                {integers(renderer), integers(primitive), integers(0), integers(0), vertices,
                 integers(vertexCount), newWords(indices), integers(indices.size())});
  };
  EXPECT_FALSE(render(newWords(three), 3, {1, 2, 3}).failed());
  EXPECT_FALSE(render(newWords(three), 3, {3, 2, 0}).failed());
  EXPECT_TRUE(render(newWords(three), 3, {1, 2, 4}).failed());
  EXPECT_TRUE(render(newWords(std::vector<float>(32)), 3, {1, 2, 3}).failed());
  EXPECT_TRUE(render(newWords(three), 3, {1, 2, 3}, 7).failed());
  EXPECT_TRUE(render(newString(std::string(192, 'x')), 3, {1, 2, 3}).failed());
  // Direct3D's 16-bit indices reach 65536 vertices; beyond, it fails before rewriting the indices.
  const Oop many = newWords(std::vector<Vertex>(65537));
  const Oop farIndices = newWords(std::vector<std::uint32_t>{1, 2, 65537});
  EXPECT_EQ(call("primitiveRenderVertexBuffer", nilObject(),
                 {integers(renderer), integers(5), integers(0), integers(0), many, integers(65537),
                  farIndices, integers(3)})
                .failed(),
            !openGL());
  if (!openGL()) {
    EXPECT_EQ(contentsOf<std::uint32_t>(farIndices), (std::vector<std::uint32_t>{1, 2, 65537}));
  }

  // A Float where a SmallInteger belongs: the stack is left as it was, which the call checks.
  EXPECT_TRUE(refuses("primitiveSetViewport",
                      {integers(renderer), floatObjectOf(1), integers(0), integers(8), integers(8)}));
  // The log is written only above its level.
  std::remove("Jexlet3D.log");
  const std::vector<Oop> badFlags{integers(64), integers(0), integers(0), integers(8), integers(8)};
  run("primitiveSetVerboseLevel", {integers(0)});
  EXPECT_TRUE(refuses("primitiveCreateRendererFlags", badFlags));
  EXPECT_EQ(logText(), "");
  run("primitiveSetVerboseLevel", {integers(1)});
  EXPECT_TRUE(refuses("primitiveCreateRendererFlags", badFlags));
  EXPECT_EQ(logText(), "ERROR: Unsupported flags requested( 64)\n");
  EXPECT_TRUE(refuses("primitiveCreateRendererFlags",
                      {integers(openGL() ? 1 : 4), integers(0), integers(0), integers(8), integers(8)}));
  EXPECT_TRUE(
      refuses("primitiveSetLights", {integers(renderer), newArray({newWords(std::vector<float>(lightWords)),
                                                                   newWords(std::vector<float>(31))})}));
  EXPECT_TRUE(
      refuses("primitiveGetRendererColorMasks", {integers(renderer), newArray({nilObject(), nilObject()})}));
  EXPECT_EQ(refuses("primitiveGetRendererSurfaceWidth", {integers(renderer)}), openGL());
  EXPECT_EQ(run("primitiveEnableDrawRangeChecks"), trueObject());
  EXPECT_EQ(integerValueOf(run("primitiveRendererVersion")), 1);
}

// Sizes no display holds are refused before any window, device or buffer is made: for renderers
// and buffer rectangles, of no pixels, negative or beyond the virtual screen, and for OpenGL
// textures beyond the driver's largest. A renderer made afterwards works.
TEST_P(Lifecycle, SizesNoDisplayHoldsAreRefused) {
  const std::int32_t wide = GetSystemMetrics(SM_CXVIRTUALSCREEN), high = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  for (const auto& [w, h] : {std::pair{0, 8},
                             {8, 0},
                             {-8, 8},
                             {8, -1},
                             {wide + 1, 8},
                             {8, high + 1},
                             {40000, 40000},
                             {65534, 65534}})
    EXPECT_EQ(create(left, top, w, h), -1) << w << " x " << h;
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  for (const auto& [w, h] : {std::pair{65534, 65534}, {-1, size}, {size, 0}})
    EXPECT_TRUE(refuses("primitiveSetBufferRect",
                        {integers(renderer), integers(left), integers(top), integers(w), integers(h)}))
        << w << " x " << h;
  if (openGL()) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    for (const auto& [w, h] :
         {std::pair{largest * 2, 1}, {1, largest * 2}, {1 << 24, 1}, {1 << 29, 1 << 29}, {-(1 << 30), 1}})
      EXPECT_TRUE(
          refuses("primitiveAllocateTexture", {integers(renderer), integers(32), integers(w), integers(h)}))
          << w << " x " << h;
  }
  plain(renderer, 0xFF00FF00);
  EXPECT_EQ(pixel(renderer, 3, 3), (Rgb{0, 255, 0}));
  run("primitiveDestroyRenderer", {integers(renderer)});
}

TEST_P(Lifecycle, ClientArraysOnOpenGLThenAPlainBufferAfterACollection) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  // Two triangles side by side.
  const Oop vertices = newWords(std::vector<float>{-1, -1, 0.5f, 0, -1, 0.5f, -0.5f, 1, 0.5f,  //
                                                   0, -1, 0.5f, 1, -1, 0.5f, 0.5f, 1, 0.5f});
  const auto drawElements = [&](std::vector<std::uint32_t> indices) {
    return call("primitiveDrawElements", nilObject(),
                {integers(renderer), vertices, nilObject(), nilObject(), nilObject(), integers(GL_TRIANGLES),
                 newWords(indices)});
  };
  EXPECT_EQ(drawElements({0, 1, 2}).failed(), !openGL());
  EXPECT_TRUE(drawElements({0, 1, 6}).failed());
  EXPECT_EQ(call("primitiveDrawRangeElements", nilObject(),
                 {integers(renderer), vertices, nilObject(), nilObject(), nilObject(), integers(GL_TRIANGLES),
                  integers(3), integers(5), newWords(std::vector<std::uint32_t>{3, 4, 5})})
                .failed(),
            !openGL());
  // Then the second triangle in red from a colour array, with normals and texture coordinates.
  std::vector<float> red(24, 0);
  for (int i = 0; i < 6; ++i) red[4 * i] = red[4 * i + 3] = 1;
  const Oop colours = newWords(red);
  const Oop normals = newWords(std::vector<float>(18, 0));
  const Oop texCoords = newWords(std::vector<float>(12, 0));
  const auto drawArrays = [&](Oop texture, std::int32_t first, std::int32_t count) {
    return call("primitiveDrawArrays", nilObject(),
                {integers(renderer), vertices, colours, normals, texture, integers(GL_TRIANGLES),
                 integers(first), integers(count)});
  };
  EXPECT_TRUE(drawArrays(texCoords, 3, 4).failed());
  EXPECT_TRUE(drawArrays(newWords(std::vector<float>(30)), 0, 3).failed());  // 5 coordinates a vertex
  EXPECT_EQ(drawArrays(texCoords, 4, 2).failed(), !openGL());  // a first beyond the count is no fault
  EXPECT_EQ(drawArrays(texCoords, 3, 3).failed(), !openGL());
  if (!openGL()) return;
  EXPECT_EQ(pixel(renderer, 48, 40), (Rgb{255, 0, 0}));
  // The arrays change, move or die; a draw that uses none of them must not read them.
  for (int i = 0; i < 6; ++i)
    firstFixedField<float>(colours)[4 * i] = 0, firstFixedField<float>(colours)[4 * i + 1] = 1;
  fullGC();
  plain(renderer);
  ASSERT_FALSE(
      draw(renderer, 3, 0, 0, {vertex(-1, -1, 0.5f), vertex(1, -1, 0.5f), vertex(1, 1, 0.5f)}).failed());
  EXPECT_NE(pixel(renderer, 56, 48), (Rgb{0, 0, 128}));
  EXPECT_NE(pixel(renderer, 56, 48), (Rgb{0, 255, 0}));
}

BOOL CALLBACK findOpenGLWindow(HWND window, LPARAM found) {
  wchar_t name[64];
  if (GetClassNameW(window, name, 64) && std::wstring{name} == L"Jexlet-OpenGLWindow")
    *reinterpret_cast<HWND*>(found) = window;
  return TRUE;
}

using OpenGLWindows = RendererTest;

// Stencil, multisampling, the vertical blank and the unused 0x10 all find a format on the driver.
TEST_P(OpenGLWindows, EveryFlagBelowSixtyFourIsAccepted) {
  for (const std::int32_t flags : {2 | 4, 2 | 8, 2 | 0x10, 2 | 0x20, 3 | 4 | 8 | 0x10 | 0x20}) {
    const Outcome outcome = call("primitiveCreateRendererFlags", nilObject(),
                                 {integers(flags), integers(0), integers(0), integers(32), integers(32)});
    ASSERT_FALSE(outcome.failed()) << flags;
    run("primitiveDestroyRenderer", {outcome.result});
  }
  EXPECT_EQ(openGLWindows(), 0);
}

// The mouse over an OpenGL picture reaches the main window in its own coordinates; the wheel's
// point, on the screen already, is left alone.
TEST_P(OpenGLWindows, TheMouseOverThePictureReachesTheMainWindow) {
  ASSERT_GE(create(100, 50), 0);
  HWND child = nullptr;
  EnumChildWindows(stWindow, findOpenGLWindow, reinterpret_cast<LPARAM>(&child));
  ASSERT_NE(child, nullptr);
  pump();
  SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 7));
  SendMessageW(child, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(300, 400));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, stWindow, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(message.lParam, MAKELPARAM(105, 57));
  ASSERT_TRUE(PeekMessageW(&message, stWindow, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_REMOVE));
  EXPECT_EQ(message.lParam, MAKELPARAM(300, 400));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Lifecycle, testing::Values(Api::OpenGL, Api::Direct3D), apiName);
INSTANTIATE_TEST_SUITE_P(OneBackEnd, OpenGLWindows, testing::Values(Api::OpenGL), apiName);

}  // namespace
}  // namespace jexlet::q3d

namespace jexlet::q3d {
namespace {

// Direct3D's swap copies the target to the screen, where the main window is now and as far as it
// is visible; OpenGL's child windows do not reach the virtual display, so only the answer is checked.
class Swapping : public RendererTest {
 protected:
  // Wine shows what reached the primary surface a little later, so the screen is watched for a while.
  static Rgb onScreen(std::int32_t x, std::int32_t y, std::optional<Rgb> awaited = std::nullopt) {
    Rgb seen = screenPixel(x, y);
    for (int i = 0; i < 50 && seen != awaited.value_or(Rgb{-1, -1, -1}); ++i) {
      Sleep(20);
      pump();
      seen = screenPixel(x, y);
    }
    return seen;
  }
  // Whether (x, y) shows the colour within that many milliseconds.
  static bool showsWithin(DWORD milliseconds, std::int32_t x, std::int32_t y, Rgb colour) {
    const DWORD start = GetTickCount();
    while (screenPixel(x, y) != colour) {
      if (GetTickCount() - start > milliseconds) return false;
      Sleep(20);
      pump();
    }
    return true;
  }
  static Rgb screenPixel(std::int32_t x, std::int32_t y) {
    POINT at{x, y};
    ClientToScreen(stWindow, &at);
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, at.x, at.y);
    ReleaseDC(nullptr, screen);
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
  }
  // A white window over part of the main window's client area.
  static HWND cover(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    POINT at{x, y};
    ClientToScreen(stWindow, &at);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, at.x, at.y, w, h,
                                  nullptr, nullptr, nullptr, nullptr);
    UpdateWindow(window);
    pump();
    return window;
  }
  void swap(std::int32_t renderer, std::uint32_t colour) {
    plain(renderer, colour);
    run("primitiveSwapRendererBuffers", {integers(renderer)});
  }
};

TEST_P(Swapping, TheTargetFollowsTheWindowAndItsVisibleRegion) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  swap(renderer, 0xFFFF0000);
  if (openGL()) return;
  EXPECT_EQ(onScreen(left + 32, top + 32, Rgb{255, 0, 0}), (Rgb{255, 0, 0}));
  SetWindowPos(stWindow, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  pump();
  swap(renderer, 0xFF00FF00);
  EXPECT_EQ(onScreen(left + 32, top + 32, Rgb{0, 255, 0}), (Rgb{0, 255, 0}));

  // Cut by another window into several rectangles: the clipped blit.
  // The corner under the cover is read once the rest of the same blit shows.
  HWND partly = cover(left, top, 32, 32);
  swap(renderer, 0xFF0000FF);
  const DWORD swapped = GetTickCount();
  EXPECT_EQ(onScreen(left + 48, top + 48, Rgb{0, 0, 255}), (Rgb{0, 0, 255}));
  const DWORD delay = GetTickCount() - swapped;
  EXPECT_NE(screenPixel(left + 16, top + 16), (Rgb{0, 0, 255}));
  // Covered wholly: nothing is drawn and the swap succeeds. A picture would show within a few times
  // the delay of the last one, which grows with the machine's load as the drawing does.
  HWND wholly = cover(-10, -10, 600, 500);
  swap(renderer, 0xFFFF00FF);
  EXPECT_FALSE(showsWithin(4 * delay + 100, left + 48, top + 48, Rgb{255, 0, 255}));
  DestroyWindow(wholly);
  DestroyWindow(partly);
  pump();
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Swapping, testing::Values(Api::OpenGL, Api::Direct3D), apiName);

}  // namespace
}  // namespace jexlet::q3d
