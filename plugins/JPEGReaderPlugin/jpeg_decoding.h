// The inner loops of baseline JPEG decoding: Huffman decoding of one 8x8 block of coefficients, the
// integer inverse transform with dequantisation, and the conversion of one MCU's samples to 32-bit
// pixels with an error-carrying dither. The image does everything else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace jexlet::jpeg {

// The entropy-coded data. The bit buffer holds at most 24 bits, right-aligned.
struct BitStream {
  std::span<const std::uint8_t> data;  // up to the read limit
  std::uint32_t position = 0;
  std::uint32_t buffer = 0;
  std::uint32_t count = 0;

  // A marker (0xFF not followed by 0) stops reading before it.
  void fill();
  // n from 1 to 24 bits, most significant first; -1 when the data has run out.
  std::int32_t take(std::uint32_t n);
};

// A symbol through a lookup table, or -1.
std::int32_t jpegDecodeValueFromsize(BitStream& stream, std::span<const std::uint32_t> table);

// Decodes one block into row-major order; false for a malformed block.
bool decodeBlock(BitStream& stream, std::span<const std::uint32_t> dcTable,
                 std::span<const std::uint32_t> acTable, std::int32_t& predictor,
                 std::span<std::int32_t, 64> block);

// Dequantises and transforms in place into samples 0 to 255.
void inverseTransform(std::span<std::int32_t, 64> block, std::span<const std::int32_t, 64> quantization);

// Samples of one component in the order the MCU walk visits them.
struct ComponentWalk {
  std::span<const std::uint32_t* const> blocks;  // 64 samples each, row-major
  std::int32_t horizontalScale, verticalScale, blocksPerRow, mcuWidth;
  std::int32_t x = 0, y = 0;

  // None for a sample outside the blocks given.
  std::optional<std::uint32_t> next();
};

struct Residuals {
  std::uint32_t r[3];
};

// None when a walk leaves its blocks; the residuals carry the dither error between calls.
bool convertColour(ComponentWalk& y, ComponentWalk& cb, ComponentWalk& cr, std::span<std::uint32_t> pixels,
                   Residuals& residuals, std::uint32_t ditherMask);
bool convertGrey(ComponentWalk& y, std::span<std::uint32_t> pixels, Residuals& residuals,
                 std::uint32_t ditherMask);

}  // namespace jexlet::jpeg
