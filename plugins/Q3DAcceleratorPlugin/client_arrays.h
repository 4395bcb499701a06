// Checks on what the image hands over besides vertex buffers: the Form of a texture upload and the
// separate client arrays of the OpenGL-only draws. Sizes are computed in 64 bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

namespace jexlet::q3d {

// The words a Form of that extent must hold, rows padded to whole words; nothing for a bad extent.
constexpr std::optional<std::int64_t> formWords(std::int64_t width, std::int64_t height, std::int64_t depth) {
  if (depth < 1 || depth > 32 || width < 0 || height < 0) return std::nullopt;
  const std::int64_t perWord = 32 / depth;
  return height * ((width + perWord - 1) / perWord);
}

// Slot counts of the client arrays; an absent array is nullopt.
struct ClientArraySlots {
  std::int64_t vertices;
  std::optional<std::int64_t> colours, normals, texCoords;
};
struct ClientArrayShape {
  std::int64_t vertexCount;
  std::int32_t texCoordSize;  // 0 without texture coordinates
};

// Three floats per vertex, colours four and normals three; texture coordinates 1 to 4, whatever
// number their slots give.
constexpr std::optional<ClientArrayShape> shapeOf(const ClientArraySlots& slots) {
  const std::int64_t n = slots.vertices / 3;
  if ((slots.colours && *slots.colours != 4 * n) || (slots.normals && *slots.normals != 3 * n))
    return std::nullopt;
  if (!slots.texCoords) return ClientArrayShape{n, 0};
  if (n == 0) return std::nullopt;
  const std::int64_t size = *slots.texCoords / n;
  if (size < 1 || size > 4) return std::nullopt;
  return ClientArrayShape{n, static_cast<std::int32_t>(size)};
}

inline bool allFinite(std::span<const float> values) {
  for (const float value : values)
    if (!std::isfinite(value)) return false;
  return true;
}

constexpr bool withinArrays(std::int64_t first, std::int64_t count, std::int64_t vertexCount) {
  return first >= 0 && count >= 0 && first + count <= vertexCount;
}

inline bool indicesBelow(std::span<const std::uint32_t> indices, std::int64_t vertexCount) {
  for (const std::uint32_t index : indices)
    if (index >= vertexCount) return false;
  return true;
}

constexpr bool withinRange(std::int64_t minIndex, std::int64_t maxIndex, std::int64_t vertexCount) {
  return minIndex >= 0 && maxIndex < vertexCount && minIndex <= maxIndex;
}

}  // namespace jexlet::q3d
