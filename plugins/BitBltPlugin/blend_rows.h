// Rows of 32-bit pixels blended four at a time in 16-bit lanes. Each function gives exactly the
// pixels of its rule applied one pixel at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jexlet::bitblt {

// Rule 24 on every pixel: dest = alphaBlend(source, dest).
void alphaBlendRow(const std::uint32_t* source, std::uint32_t* dest, std::size_t count);
// The dedicated loop of rule 34: transparent sources are skipped, opaque ones copied.
void blendScaledRow(const std::uint32_t* source, std::uint32_t* dest, std::size_t count);

}  // namespace jexlet::bitblt
