// The per-cell loops of the image's grid simulation. Grids are rows of width cells.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::cells {

// Each source cell becomes a square of patchSize by patchSize pixels in the destination.
void mapCells(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination,
              std::uint32_t width, std::uint32_t height, std::uint32_t patchSize, std::uint32_t rgbFlags,
              std::int32_t shift);
// The sum over the (2 delta + 1)^2 neighbourhood, clipped at the borders, divided by its full area.
void diffuse(std::span<const std::uint32_t> source, std::span<std::uint32_t> destination, std::uint32_t width,
             std::uint32_t height, std::int32_t delta);
void evaporate(std::span<std::uint32_t> cells, std::int32_t rate);

}  // namespace jexlet::cells
