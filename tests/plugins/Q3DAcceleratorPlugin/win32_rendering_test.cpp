// The same scenes through the primitives on both back ends, checked at known pixels. Depth stays
// within 0 to 1, which both back ends clip alike, and probes keep away from edges, which the
// OpenGL driver multisamples.

#include <bit>

#include "tests/plugins/Q3DAcceleratorPlugin/win32_renderer_fixture.h"

namespace jexlet::q3d {
namespace {

using Rendering = RendererTest;

constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
constexpr Rgb clearBlue{0, 0, 128};

TEST_P(Rendering, TheNearerSurfaceWinsAndGroupsWithAZeroAreLeftOut) {
  const std::uint16_t precision = fpuControlWord();
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  square(renderer, -0.5f, -0.5f, 1, 1, 0.25f, red);
  square(renderer, -1, -0.5f, 0.5f, 1, 0.75f, green);
  // A triangle over everything, nearest of all, in a group with a vertex 0.
  ASSERT_FALSE(draw(renderer, 5, trackDiffuse, 0,
                    {vertex(-1, -1, 0, white), vertex(3, -1, 0, white), vertex(-1, 3, 0, white)},
                    {1, 2, 0, 0, 0, 0})
                   .failed());
  EXPECT_EQ(pixel(renderer, 8, 20), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(renderer, 56, 20), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(renderer, 32, 20), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(renderer, 32, 58), clearBlue);
  EXPECT_EQ(fpuControlWord(), precision) << "the drivers keep the floating-point unit as it was";
}

TEST_P(Rendering, CullingDropsOneWindingAndReadsBack) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  // The left triangle runs counter-clockwise in clip space, the right one clockwise.
  const auto drawBoth = [&](std::int32_t culling) {
    plain(renderer);
    run("primitiveSetIntProperty", {integers(renderer), integers(1), integers(culling)});
    EXPECT_EQ(integerValueOf(run("primitiveGetIntProperty", {integers(renderer), integers(1)})), culling);
    draw(renderer, 5, trackDiffuse, 0,
         {vertex(-1, -1, 0.5f, red), vertex(0, -1, 0.5f, red), vertex(-0.5f, 1, 0.5f, red),
          vertex(0, -1, 0.5f, green), vertex(0.5f, 1, 0.5f, green), vertex(1, -1, 0.5f, green)},
         {1, 2, 3, 4, 5, 6});
    return std::pair{pixel(renderer, 16, 40) != clearBlue, pixel(renderer, 48, 40) != clearBlue};
  };
  EXPECT_EQ(drawBoth(0), std::pair(true, true));
  const auto clockwiseCulled = drawBoth(1), counterClockwiseCulled = drawBoth(-1);
  EXPECT_NE(clockwiseCulled.first, clockwiseCulled.second);
  EXPECT_NE(clockwiseCulled, counterClockwiseCulled);
  // Both take the winding as it is in clip space, y upwards.
  EXPECT_TRUE(clockwiseCulled.first);
}

TEST_P(Rendering, BlendsWithTheSourcesAlpha) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer, white);
  for (const auto& [property, value] : {std::pair{5, 1}, {6, 6}, {7, 7}})
    run("primitiveSetIntProperty", {integers(renderer), integers(property), integers(value)});
  for (const auto& [property, value] : {std::pair{5, 1}, {6, 6}, {7, 7}})
    EXPECT_EQ(integerValueOf(run("primitiveGetIntProperty", {integers(renderer), integers(property)})),
              value);
  EXPECT_TRUE(refuses("primitiveSetIntProperty", {integers(renderer), integers(6), integers(11)}));
  square(renderer, -1, -1, 1, 1, 0.5f, 0x80FF0000);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{255, 127, 127}), 3);
}

// A 4 x 4 texture of four quadrants, written as the masks say: through an upload for OpenGL,
// through the texture's surface for Direct3D.
TEST_P(Rendering, TexturesAQuadRowByRowFromTheTop) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  const std::int32_t texture = integerValueOf(
      run("primitiveAllocateTexture", {integers(renderer), integers(32), integers(4), integers(4)}));
  EXPECT_EQ(integerValueOf(run("primitiveTextureDepth", {integers(renderer), integers(texture)})), 32);
  EXPECT_EQ(run("primitiveTextureByteSex", {integers(renderer), integers(texture)}), falseObject());
  const Oop masks = this->masks(renderer, texture);
  std::uint32_t mask[4];
  for (int i = 0; i < 4; ++i) mask[i] = positive32BitValueOf(fetchPointerofObject(i, masks));
  const auto texel = [&](std::uint32_t argb) {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t component = (argb >> (i == 3 ? 24 : 16 - 8 * i)) & 255;
      word |= (component << std::countr_zero(mask[i])) & mask[i];
    }
    return word;
  };
  std::vector<std::uint32_t> texels(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      texels[4 * y + x] = texel(y < 2 ? (x < 2 ? red : green) : (x < 2 ? blue : white));
  if (!openGL()) {
    std::int32_t pitch = 0;
    std::uint32_t* pixels = lockSurface(texture, pitch);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < 4; ++y) std::copy_n(&texels[4 * y], 4, pixels + y * (pitch / 4));
    unlockSurface(texture);
  }
  const Oop form = newInstance(heap.newClass("Form", ObjectFormat::Fixed, 4));
  for (const auto& [slot, value] :
       {std::pair{0u, newWords(texels)}, {1u, integers(4)}, {2u, integers(4)}, {3u, integers(32)}})
    storePointerofObjectwithValue(slot, form, value);
  run("primitiveTextureUpload", {integers(renderer), integers(texture), form});
  ASSERT_FALSE(draw(renderer, 6, hasTextures, texture,
                    {vertex(-1, 1, 0.5f, white, 0, 0), vertex(1, 1, 0.5f, white, 1, 0),
                     vertex(1, -1, 0.5f, white, 1, 1), vertex(-1, -1, 0.5f, white, 0, 1)},
                    {1, 2, 3, 4})
                   .failed());
  EXPECT_EQ(pixel(renderer, 16, 16), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(renderer, 48, 16), (Rgb{0, 255, 0}));
  EXPECT_EQ(pixel(renderer, 16, 48), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(renderer, 48, 48), (Rgb{255, 255, 255}));
  // Composited over the top left quarter, in the main window's coordinates; Direct3D does nothing.
  plain(renderer);
  run("primitiveCompositeTexture", {integers(renderer), integers(texture), integers(left), integers(top),
                                    integers(32), integers(32), falseObject()});
  const std::pair<std::pair<int, int>, Rgb> composited[] = {
      {{8, 8}, {255, 0, 0}}, {{24, 8}, {0, 255, 0}}, {{8, 24}, {0, 0, 255}}, {{24, 24}, {255, 255, 255}}};
  for (const auto& [at, colour] : composited)
    EXPECT_EQ(pixel(renderer, at.first, at.second), openGL() ? colour : clearBlue)
        << at.first << ", " << at.second;
  EXPECT_EQ(pixel(renderer, 48, 48), clearBlue);
  run("primitiveDestroyTexture", {integers(renderer), integers(texture)});
  EXPECT_TRUE(refuses("primitiveDestroyTexture", {integers(renderer), integers(texture)}));
}

TEST_P(Rendering, AnOffsetViewportAndTheUnindexedKinds) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  run("primitiveSetViewport",
      {integers(renderer), integers(left + 32), integers(top), integers(32), integers(64)});
  ASSERT_FALSE(draw(renderer, 3, trackDiffuse, 0,
                    {vertex(-1, -1, 0.5f, red), vertex(1, -1, 0.5f, red), vertex(1, 1, 0.5f, red),
                     vertex(-1, 1, 0.5f, red)})
                   .failed());
  EXPECT_EQ(pixel(renderer, 48, 32), (Rgb{255, 0, 0}));
  EXPECT_EQ(pixel(renderer, 16, 32), clearBlue);
  // A clear covers the whole buffer whatever the viewport.
  run("primitiveClearViewport", {integers(renderer), positive32BitIntegerFor(green), integers(0)});
  EXPECT_EQ(pixel(renderer, 16, 32), (Rgb{0, 255, 0}));

  plain(renderer);
  // A line across the middle row and a point in the upper left quadrant.
  ASSERT_FALSE(
      draw(renderer, 2, trackDiffuse, 0, {vertex(-1, 0.01f, 0.5f, green), vertex(1, 0.01f, 0.5f, green)})
          .failed());
  ASSERT_FALSE(
      draw(renderer, 1, trackDiffuse, 0, {vertex(-0.5f + 1.0f / 64, 0.5f - 1.0f / 64, 0.5f, red)}).failed());
  const auto anyNear = [&](std::int32_t x, std::int32_t y, Rgb colour) {
    for (std::int32_t dy = -1; dy <= 1; ++dy)
      for (std::int32_t dx = -1; dx <= 1; ++dx)
        if (similar(pixel(renderer, x + dx, y + dy), colour, 100)) return true;
    return false;
  };
  EXPECT_TRUE(anyNear(20, 32, {0, 255, 0}));
  EXPECT_TRUE(anyNear(16, 16, {255, 0, 0}));
  EXPECT_EQ(pixel(renderer, 48, 48), clearBlue);
}

// Lighting on and an opaque white light. The normals face the light: towards +z for OpenGL, which
// looks down -z, and towards -z for Direct3D, which looks down +z; the light records are the same.
class Lighting : public RendererTest {
 protected:
  float facing() const { return openGL() ? 1 : -1; }

  static Oop material(float r, float g, float b) {
    std::vector<float> words(materialWords, 0);
    for (const auto& [slot, value] :
         {std::pair{4, r}, {5, g}, {6, b}, {7, 1.0f}, {3, 1.0f}, {11, 1.0f}, {15, 1.0f}})
      words[slot] = value;
    return newWords(words);
  }
  static Oop light(std::uint32_t flags, std::initializer_list<float> position,
                   std::initializer_list<float> direction, float cosOuter = 0, float cosInner = 0) {
    Light made{};
    for (float& c : made.diffuse) c = 1;
    std::copy(position.begin(), position.end(), made.position);
    std::copy(direction.begin(), direction.end(), made.direction);
    made.flags = flags | lightDiffuse;
    made.cosOuterCone = cosOuter;
    made.cosInnerCone = cosInner;
    made.spotExponent = 1;
    return newWords(std::vector<Light>{made});
  }
  // A grid of n x n quads over clip space at depth 0.5, lit per vertex.
  void grid(std::int32_t renderer, int n) {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        Vertex v = vertex(-1 + 2.0f * i / n, -1 + 2.0f * j / n, 0.5f);
        v.normal[2] = facing();
        vertices.push_back(v);
      }
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i + 1); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const std::uint32_t index : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)})
          indices.push_back(index);
    ASSERT_FALSE(draw(renderer, 6, hasNormals, 0, vertices, indices).failed());
  }
};

TEST_P(Lighting, ADirectionalLightGivesTheDiffuseMaterial) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  run("primitiveSetMaterial", {integers(renderer), material(0.5f, 0.25f, 1)});
  run("primitiveSetLights", {integers(renderer), newArray({light(lightDirectional, {}, {0, 0, 1})})});
  grid(renderer, 1);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{128, 64, 255}), 3);
  // nil switches every light off; the material stays, so the quad is black.
  run("primitiveSetLights", {integers(renderer), nilObject()});
  plain(renderer);
  run("primitiveSetMaterial", {integers(renderer), material(0.5f, 0.25f, 1)});
  grid(renderer, 1);
  EXPECT_EQ(pixel(renderer, 32, 32), (Rgb{0, 0, 0}));
}

// Each draw tracks the colours its own flags name: after a draw that tracked the diffuse colour, one
// that tracks the emission takes its diffuse colour from the material again.
TEST_P(Lighting, EachDrawTracksOnlyTheColoursItsFlagsName) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  run("primitiveSetMaterial", {integers(renderer), material(0.5f, 0.25f, 1)});
  run("primitiveSetLights", {integers(renderer), newArray({light(lightDirectional, {}, {0, 0, 1})})});
  const auto quad = [&](std::uint32_t flags, std::uint32_t colour) {
    std::vector<Vertex> corners{vertex(-1, -1, 0.5f, colour), vertex(1, -1, 0.5f, colour),
                                vertex(1, 1, 0.5f, colour), vertex(-1, 1, 0.5f, colour)};
    for (Vertex& corner : corners) corner.normal[2] = facing();
    ASSERT_FALSE(draw(renderer, 3, flags | hasNormals, 0, corners).failed());
  };
  quad(trackDiffuse, 0xFFFF0000);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{255, 0, 0}), 3);
  quad(trackEmission, 0xFF00FF00);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{128, 255, 255}), 3);
}

// A spot 1.5 away with a cone of 60 degrees: the centre is lit, the corners, 43 degrees off, are not.
TEST_P(Lighting, ASpotLightsItsConeOnly) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  run("primitiveSetMaterial", {integers(renderer), material(1, 1, 1)});
  const float z = openGL() ? 2.0f : -1.0f;
  run("primitiveSetLights",
      {integers(renderer),
       newArray({light(lightPositional | lightHasSpot, {0, 0, z}, {0, 0, -facing()}, 0.5f, 0.766f)})});
  grid(renderer, 16);
  EXPECT_GT(pixel(renderer, 32, 32).red, 200);
  EXPECT_GT(pixel(renderer, 45, 32).red, 150) << "15 degrees off the axis, within the cone";
  for (const auto& [x, y] : {std::pair{2, 2}, {61, 2}, {2, 61}, {61, 61}})
    EXPECT_LT(pixel(renderer, x, y).red, 10) << x << ", " << y;
}

TEST_P(Rendering, FogMixesByTheDistance) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  plain(renderer);
  run("primitiveSetFog", {integers(renderer), integers(1), floatObjectOf(0), floatObjectOf(0),
                          floatObjectOf(1), positive32BitIntegerFor(blue)});
  // OpenGL's eye looks down -z from the origin, Direct3D's down +z; either way the quad is 0.5 away.
  square(renderer, -1, -1, 1, 1, openGL() ? -0.5f : 0.5f, red);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{128, 0, 128}), 4);
  // Exponential with density 1: exp(-0.5) of the quad's own colour is left.
  run("primitiveSetFog", {integers(renderer), integers(2), floatObjectOf(1), floatObjectOf(0),
                          floatObjectOf(1), positive32BitIntegerFor(blue)});
  square(renderer, -1, -1, 1, 1, openGL() ? -0.5f : 0.5f, red);
  EXPECT_PRED3(similar, pixel(renderer, 32, 32), (Rgb{155, 0, 100}), 4);
  run("primitiveSetFog", {integers(renderer), integers(0), floatObjectOf(0), floatObjectOf(0),
                          floatObjectOf(1), positive32BitIntegerFor(blue)});
  square(renderer, -1, -1, 1, 1, openGL() ? -0.5f : 0.5f, red);
  EXPECT_EQ(pixel(renderer, 32, 32), (Rgb{255, 0, 0}));
}

TEST_P(Rendering, PropertiesReadBackAsEachBackEndKeepsThem) {
  const std::int32_t renderer = create();
  ASSERT_GE(renderer, 0);
  const auto set = [&](std::int32_t property, std::int32_t value) {
    return !refuses("primitiveSetIntProperty", {integers(renderer), integers(property), integers(value)});
  };
  const auto get = [&](std::int32_t property) {
    return integerValueOf(run("primitiveGetIntProperty", {integers(renderer), integers(property)}));
  };
  EXPECT_TRUE(set(2, 1));
  EXPECT_EQ(get(2), 1);
  EXPECT_EQ(set(2, 3), !openGL());  // Direct3D takes any other value as filled
  EXPECT_TRUE(set(3, 4));
  EXPECT_EQ(get(3), openGL() ? 4 : 1);
  EXPECT_TRUE(set(7, 9));
  EXPECT_EQ(get(7), 9);
  EXPECT_TRUE(set(1, 5));  // no cull mode: nothing is culled
  EXPECT_EQ(get(1), openGL() ? -1 : 0);
  EXPECT_FALSE(set(-1, 0));
  EXPECT_EQ(get(-1), 0);
  EXPECT_FALSE(set(8, 0));
  EXPECT_EQ(get(8), 0);
  EXPECT_EQ(run("primitiveIsOverlayRenderer", {integers(renderer)}), booleanObjectOf(openGL()));
  // The render target, which only Direct3D has.
  const Oop masks = newArray({nilObject(), nilObject(), nilObject(), nilObject()});
  const Outcome read = call("primitiveGetRendererColorMasks", nilObject(), {integers(renderer), masks});
  EXPECT_EQ(read.failed(), openGL());
  if (!openGL()) {
    const std::uint32_t expected[] = {0xFF0000, 0xFF00, 0xFF, 0};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(positive32BitValueOf(fetchPointerofObject(i, masks)), expected[i]) << i;
    EXPECT_EQ(integerValueOf(run("primitiveGetRendererSurfaceWidth", {integers(renderer)})), size);
    EXPECT_EQ(integerValueOf(run("primitiveGetRendererSurfaceHeight", {integers(renderer)})), size);
    EXPECT_EQ(integerValueOf(run("primitiveGetRendererSurfaceDepth", {integers(renderer)})), 32);
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, Rendering, testing::Values(Api::OpenGL, Api::Direct3D), apiName);
INSTANTIATE_TEST_SUITE_P(BothBackEnds, Lighting, testing::Values(Api::OpenGL, Api::Direct3D), apiName);

}  // namespace
}  // namespace jexlet::q3d
