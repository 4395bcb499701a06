// The records the image hands to the 3-D module. They are Word objects read in place: floats, except
// the colour words and the light's flags. A colour word is ARGB, alpha in the top byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jexlet::q3d {

inline constexpr std::int32_t maxRenderers = 16;

// One vertex of a vertex buffer: 16 words. Words 8-11, 13 and 14-15 belong to the image alone.
struct Vertex {
  float position[3];
  float normal[3];
  float texCoord[2];
  float rasterPosition[4];
  std::uint32_t colour;
  std::uint32_t clipFlags;
  float windowPosition[2];
};
static_assert(sizeof(Vertex) == 64 && offsetof(Vertex, normal) == 12 && offsetof(Vertex, texCoord) == 24 &&
              offsetof(Vertex, colour) == 48);
inline constexpr std::uint32_t vertexWords = sizeof(Vertex) / 4;

enum VertexBufferFlags : std::uint32_t {
  trackAmbient = 0x01,
  trackDiffuse = 0x02,
  trackSpecular = 0x04,
  trackEmission = 0x08,
  trackAny = 0x0F,
  hasNormals = 0x10,
  hasTextures = 0x20,
  twoSided = 0x40,
  localViewer = 0x80,
};

enum class Primitive : std::int32_t {
  Points = 1,
  Lines,
  Polygon,
  IndexedLines,
  IndexedTriangles,
  IndexedQuads
};

// Vertices per group of an indexed primitive; 0 for the others.
constexpr std::uint32_t groupSize(std::int32_t primitive) {
  switch (static_cast<Primitive>(primitive)) {
    case Primitive::IndexedLines: return 2;
    case Primitive::IndexedTriangles: return 3;
    case Primitive::IndexedQuads: return 4;
    default: return 0;
  }
}

struct Material {
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float emission[4];
  float shininess;
};
static_assert(sizeof(Material) == 17 * 4);

struct Light {
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float position[3];
  float direction[3];
  float attenuation[3];
  std::uint32_t flags;
  float cosOuterCone;
  float cosInnerCone;
  float unused1;
  float spotExponent;
  float unused2[6];
};
static_assert(sizeof(Light) == 32 * 4 && offsetof(Light, flags) == 21 * 4 &&
              offsetof(Light, spotExponent) == 25 * 4);

enum LightFlags : std::uint32_t {
  lightPositional = 0x001,
  lightDirectional = 0x002,
  lightAttenuated = 0x004,
  lightHasSpot = 0x008,
  lightAmbient = 0x100,
  lightDiffuse = 0x200,
  lightSpecular = 0x400,
};

// 4x4, row by row, for column vectors: the translation is in slots 3, 7 and 11.
inline constexpr std::uint32_t matrixWords = 16;
inline constexpr std::uint32_t materialWords = sizeof(Material) / 4;
inline constexpr std::uint32_t lightWords = sizeof(Light) / 4;

// Creation flags.
enum RendererFlags : std::int32_t {
  allowSoftware = 0x01,
  allowHardware = 0x02,
  needStencil = 0x04,
  wantMultisampling = 0x08,
  syncToVerticalBlank = 0x20,
};

enum class Property : std::int32_t {
  Culling = 1,
  PolygonMode,
  PointSize,
  LineWidth,
  Blending,
  BlendSource,
  BlendDestination
};

// Blend factor codes 0 to 10, in the order the image numbers them.
inline constexpr std::int32_t blendFactorCodes = 11;

// An ARGB word as four floats of 0 to 1, red first.
struct Colour {
  float red, green, blue, alpha;
};
constexpr Colour colourOf(std::uint32_t argb) {
  return {static_cast<float>((argb >> 16) & 255) / 255, static_cast<float>((argb >> 8) & 255) / 255,
          static_cast<float>(argb & 255) / 255, static_cast<float>(argb >> 24) / 255};
}

}  // namespace jexlet::q3d
