// What both back ends do to a vertex buffer before drawing it. The image's vertex numbers count from
// 1 and 0 leaves a group out, so the indices are always rewritten into a list counted from 0 that
// holds only complete groups; no vertex before the first is ever addressed.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "plugins/Q3DAcceleratorPlugin/records.h"

namespace jexlet::q3d {

// The front end's checks, made before any back end sees the buffer.
constexpr bool fitsVertexBuffer(std::int32_t primitive, std::int64_t vertexSlots, std::int64_t vertexCount,
                                std::int64_t indexSlots, std::int64_t indexCount) {
  return primitive >= 1 && primitive <= 6 && vertexCount >= 0 && indexCount >= 0 &&
         vertexSlots % vertexWords == 0 && vertexSlots >= vertexWords * vertexCount &&
         indexSlots >= indexCount;
}
inline bool indicesWithin(std::span<const std::uint32_t> indices, std::uint32_t vertexCount) {
  for (const std::uint32_t index : indices)
    if (index > vertexCount) return false;
  return true;
}

// Calls `take` with each complete group that has no 0, in order, its members counted from 0.
template <class Take>
void forEachDrawnGroup(std::span<const std::uint32_t> indices, std::uint32_t size, Take take) {
  for (std::size_t at = 0; size != 0 && at + size <= indices.size(); at += size) {
    const std::span group = indices.subspan(at, size);
    bool complete = true;
    for (const std::uint32_t index : group) complete = complete && index != 0;
    if (complete) take(group);
  }
}

// The drawn groups as one list counted from 0 (OpenGL draws quads as they are).
inline void drawnIndices(std::span<const std::uint32_t> indices, std::uint32_t size,
                         std::vector<std::uint32_t>& list) {
  list.clear();
  forEachDrawnGroup(indices, size, [&](std::span<const std::uint32_t> group) {
    for (const std::uint32_t index : group) list.push_back(index - 1);
  });
}

// Rewrites the index array in place as 16-bit indices counted from 0; a quad becomes the triangles
// (a, b, c) and (c, d, a). Answers the number of indices written, or -1, before anything is written,
// when a drawn group names a vertex that 16 bits cannot reach. No index exceeds `vertexCount`, so
// the buffers that 16 bits reach whole are rewritten in one pass. The writes never overtake the reads.
inline std::int64_t packIndices16(std::span<std::uint32_t> indices, std::uint32_t size,
                                  std::uint32_t vertexCount) {
  bool reachable = true;
  if (vertexCount > 65536) {
    forEachDrawnGroup(indices, size, [&](std::span<const std::uint32_t> group) {
      for (const std::uint32_t index : group) reachable = reachable && index <= 65536;
    });
  }
  if (!reachable) return -1;
  auto* packed = reinterpret_cast<std::uint16_t*>(indices.data());
  std::int64_t count = 0;
  const auto put = [&](std::uint32_t index) { packed[count++] = static_cast<std::uint16_t>(index - 1); };
  forEachDrawnGroup(indices, size, [&](std::span<const std::uint32_t> group) {
    const std::uint32_t a = group[0], b = group[1];
    if (size == 4) {
      const std::uint32_t c = group[2], d = group[3];
      for (const std::uint32_t index : {a, b, c, c, d, a}) put(index);
    } else {
      for (const std::uint32_t index : group) put(index);
    }
  });
  return count;
}

// ARGB into the memory order red, green, blue, alpha: red and blue change places.
inline void exchangeRedAndBlue(std::span<Vertex> vertices) {
  for (Vertex& vertex : vertices) {
    const std::uint32_t c = vertex.colour;
    vertex.colour = (c & 0xFF00FF00) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
  }
}

// The one material colour that vertex colours drive where only one can be: ambient with diffuse
// drive both, otherwise the first of diffuse, ambient, specular and emission that is named.
enum class Tracked { None, AmbientAndDiffuse, Diffuse, Ambient, Specular, Emission };
constexpr Tracked trackedColour(std::uint32_t flags) {
  if ((flags & (trackAmbient | trackDiffuse)) == (trackAmbient | trackDiffuse))
    return Tracked::AmbientAndDiffuse;
  if (flags & trackDiffuse) return Tracked::Diffuse;
  if (flags & trackAmbient) return Tracked::Ambient;
  if (flags & trackSpecular) return Tracked::Specular;
  if (flags & trackEmission) return Tracked::Emission;
  return Tracked::None;
}

// A spot's half angle in degrees, from the cosine of its full outer cone: the same cone on both back ends.
inline double spotCutoffDegrees(float cosOuterCone) {
  const double cosine = std::fmax(-1.0, std::fmin(1.0, double{cosOuterCone}));
  return std::acos(cosine) / 2 * 180 / 3.14159265358979323846;
}

}  // namespace jexlet::q3d
