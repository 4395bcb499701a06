/*
 * Turns Huffman-coded JPEG data into 32-bit pixels in stages that the caller runs in order.
 * decodeBlock draws bits from a BitStream and fills a block with coefficients, inverseTransform
 * turns that block into samples in place, and convertColour or convertGrey reads samples through
 * ComponentWalk objects. What must survive from one call to the next (bit position, DC predictor,
 * walk position, dither residuals) lives in objects the caller passes in. Bad or exhausted input
 * is reported by -1, false or an empty optional.
 */
#include "plugins/JPEGReaderPlugin/jpeg_decoding.h"

#include <algorithm>

namespace jexlet::jpeg {
namespace {

// Row-major index of the k-th coefficient in zig-zag order.
constexpr std::array<std::uint8_t, 64> jpegNaturalOrder{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The lower half of the s-bit range stands for negative numbers: with s = 3, 5 stays 5 but 2
// becomes 2 - 8 + 1 = -5. s must be at least 1, so callers handle 0 themselves.
std::int32_t extend(std::int32_t v, std::uint32_t s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

}  // namespace

// Tops the buffer up to at least 17 bits while data lasts, newest byte lowest.
void BitStream::fill() {
  while (count <= 16 && position < data.size()) {
    std::uint32_t byte = data[position];
    if (byte == 0xFF) {
      // FF 00 is a data byte FF with its stuffed zero. FF before anything else is a marker:
      // position stays on it, and no further bits arrive.
      if (position + 1 >= data.size() || data[position + 1] != 0) return;
      position += 2;
    } else {
      position += 1;
    }
    buffer = buffer << 8 | byte;
    count += 8;
  }
}

// Removes the n oldest bits, or answers -1 and consumes none. With the 10 bits 1011001110, taking
// 3 gives 101 = 5 and leaves 1001110.
std::int32_t BitStream::take(std::uint32_t n) {
  fill();
  if (count < n) return -1;
  count -= n;
  const std::uint32_t value = buffer >> count;
  buffer &= (1u << count) - 1;
  return static_cast<std::int32_t>(value);
}

// Walks a multi-level table. The top byte of entry 0 says how many bits to read first; a later
// entry is either a value or a further bit count with a 16-bit base. Bases count from 1: reading 3
// at the first level gives index 2 + 3 - 1 = 4, and an entry 0x02000011 there reads 2 more bits
// from base 17.
std::int32_t jpegDecodeValueFromsize(BitStream& stream, std::span<const std::uint32_t> table) {
  if (table.empty()) return -1;
  std::uint32_t bits = table[0] >> 24, base = 2;
  while (true) {
    if (bits > 16) return -1;
    // Only entry 0 can give 0 here. Since each round then consumes at least one bit, even a table
    // whose entries form a loop comes to an end.
    if (bits == 0) return -1;
    stream.fill();
    if (stream.count < bits) return -1;
    const std::int64_t index = std::int64_t{base} + stream.take(bits) - 1;
    if (index < 0 || index >= std::int64_t(table.size())) return -1;
    const std::uint32_t entry = table[std::size_t(index)];
    if ((entry & 0x3F000000) == 0) return static_cast<std::int32_t>(entry);
    bits = entry >> 24;
    base = entry & 0xFFFF;
  }
}

// On failure the predictor keeps its old value, though the block may be partly filled.
// Coefficients are still unscaled; inverseTransform multiplies in the quantization.
bool decodeBlock(BitStream& stream, std::span<const std::uint32_t> dcTable,
                 std::span<const std::uint32_t> acTable, std::int32_t& predictor,
                 std::span<std::int32_t, 64> block) {
  const std::int32_t s = jpegDecodeValueFromsize(stream, dcTable);
  if (s < 0 || s > 24) return false;
  const std::int32_t v = s == 0 ? 0 : extend(stream.take(std::uint32_t(s)), std::uint32_t(s));
  // Added as unsigned, because signed overflow on damaged data would be undefined.
  const std::int32_t dc =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(predictor));
  std::fill(block.begin(), block.end(), 0);
  block[0] = dc;
  for (std::int32_t k = 1; k < 64; ++k) {
    const std::int32_t r = jpegDecodeValueFromsize(stream, acTable);
    if (r < 0) return false;
    // A code packs the zeros to skip and the size of the next value: 0x23 at k = 1 skips 2 and
    // puts a 3-bit value at k = 3, row-major index 16.
    const std::int32_t run = r >> 4, size = r & 15;
    if (size > 0) {
      const std::int32_t value = extend(stream.take(std::uint32_t(size)), std::uint32_t(size));
      k += run;
      if (k > 63) return false;
      block[jpegNaturalOrder[std::size_t(k)]] = value;
    } else if (run == 15) {
      // Stands for sixteen zeros: 15 here and one by the loop's own step.
      k += 15;
    } else {
      break;
    }
  }
  predictor = dc;
  return true;
}

namespace {

// One 8-point inverse transform of the Loeffler, Ligtenberg and Moschytz kind in 13-bit fixed point;
// `in(i)` is the i-th input. The results are scaled by 2^13 (and by the inputs' own scale).
template <class Input>
std::array<std::int64_t, 8> transform8(Input in) {
  std::int64_t z2 = in(2), z3 = in(6);
  std::int64_t z1 = (z2 + z3) * 4433;
  const std::int64_t even2 = z1 - z3 * 15137, even3 = z1 + z2 * 6270;
  // 8192 is 1.0 in this scale, so a lone in(0) of 1 makes all eight results 8192.
  const std::int64_t even0 = (in(0) + in(4)) * 8192, even1 = (in(0) - in(4)) * 8192;
  const std::int64_t t10 = even0 + even3, t13 = even0 - even3, t11 = even1 + even2, t12 = even1 - even2;

  std::int64_t o0 = in(7), o1 = in(5), o2 = in(3), o3 = in(1);
  z1 = o0 + o3;
  z2 = o1 + o2;
  z3 = o0 + o2;
  std::int64_t z4 = o1 + o3;
  const std::int64_t z5 = (z3 + z4) * 9633;
  o0 *= 2446;
  o1 *= 16819;
  o2 *= 25172;
  o3 *= 12299;
  z1 *= -7373;
  z2 *= -20995;
  z3 = z3 * -16069 + z5;
  z4 = z4 * -3196 + z5;
  o0 += z1 + z3;
  o1 += z2 + z4;
  o2 += z2 + z3;
  o3 += z1 + z4;
  // Outputs i and 7 - i share the same even and odd parts, once added and once subtracted.
  return {t10 + o3, t11 + o2, t12 + o1, t13 + o0, t13 - o0, t12 - o1, t11 - o2, t10 - o3};
}

}  // namespace

void inverseTransform(std::span<std::int32_t, 64> block, std::span<const std::int32_t, 64> quantization) {
  std::int64_t work[64];
  for (int column = 0; column < 8; ++column) {
    auto in = [&](int row) { return std::int64_t{block[row * 8 + column]} * quantization[row * 8 + column]; };
    bool acZero = true;
    for (int row = 1; row < 8; ++row) acZero = acZero && in(row) == 0;
    if (acZero) {
      // The full transform would give in(0) * 8192 / 2048, the same factor of 4, so the shortcut
      // changes no result.
      for (int row = 0; row < 8; ++row) work[row * 8 + column] = in(0) * 4;
      continue;
    }
    const std::array<std::int64_t, 8> out = transform8(in);
    // Keeps two extra fraction bits for the row pass.
    for (int row = 0; row < 8; ++row) work[row * 8 + column] = out[std::size_t(row)] / (1 << 11);
  }
  for (int row = 0; row < 8; ++row) {
    // The divisor removes those 2 bits, the 13 of this pass and a factor of 8 from the
    // two-dimensional transform. A lone DC product of 80 gives 320 in the column pass, then 320 *
    // 8192 / 2^18 = 10, and the sample 137.
    const std::array<std::int64_t, 8> out = transform8([&](int column) { return work[row * 8 + column]; });
    for (int column = 0; column < 8; ++column)
      block[row * 8 + column] = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(out[std::size_t(column)] / (1 << 18) + 127, 0, 255));
  }
}

// Scales stretch a subsampled component by repeating samples; both at 0 mean no scaling. With
// scales of 2, x = 18 and y = 5 map to 9 and 2: block 1, sample 2 * 8 + 1 = 17.
std::optional<std::uint32_t> ComponentWalk::next() {
  std::int32_t sx = x, sy = y;
  if (horizontalScale != 0 || verticalScale != 0) {
    if (horizontalScale == 0 || verticalScale == 0) return std::nullopt;
    sx /= horizontalScale;
    sy /= verticalScale;
  }
  const std::int64_t index = sx / 8 + std::int64_t{blocksPerRow} * (sy / 8);
  // The walk goes line by line across the whole MCU, not block by block, and moves on even if the
  // bounds test below fails.
  if (++x >= 8 * mcuWidth) x = 0, ++y;
  if (sx < 0 || sy < 0 || index < 0 || index >= std::int64_t(blocks.size())) return std::nullopt;
  return blocks[std::size_t(index)][std::size_t((sy % 8) * 8 + sx % 8)];
}

namespace {

std::int32_t clamp255(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 255));
}

// A channel masked to 0 becomes 1, so no channel of a pixel is ever 0.
std::uint32_t kept(std::int32_t channel, std::uint32_t keep) {
  const std::uint32_t value = std::uint32_t(channel) & keep;
  return value == 0 ? 1 : value;
}

}  // namespace

// Bits cut off by the mask are carried into the same channel of the next pixel. With mask 7, red
// 101 is stored as 96 and the 5 joins the next red; mask 0 carries nothing. When a walk runs out,
// the pixels before it are already written.
bool convertColour(ComponentWalk& y, ComponentWalk& cb, ComponentWalk& cr, std::span<std::uint32_t> pixels,
                   Residuals& residuals, std::uint32_t ditherMask) {
  const std::uint32_t keep = 255 - ditherMask;
  std::uint32_t* r = residuals.r;
  for (std::uint32_t& pixel : pixels) {
    const auto ys = y.next(), cbs = cb.next(), crs = cr.next();
    if (!ys || !cbs || !crs) return false;
    // The centre of 127 matches the offset added by inverseTransform.
    const std::int64_t luma = *ys, blueDiff = std::int64_t{*cbs} - 127, redDiff = std::int64_t{*crs} - 127;
    // The factors are in 1/65536ths: a redDiff of 50 adds 50 * 91881 / 65536 = 70.
    const std::int32_t red = clamp255(luma + redDiff * 91881 / 65536 + std::int32_t(r[0]));
    r[0] = std::uint32_t(red) & ditherMask;
    const std::int32_t green =
        clamp255(luma + std::int32_t(r[1]) - blueDiff * 22554 / 65536 - redDiff * 46802 / 65536);
    r[1] = std::uint32_t(green) & ditherMask;
    const std::int32_t blue = clamp255(luma + blueDiff * 116130 / 65536 + std::int32_t(r[2]));
    r[2] = std::uint32_t(blue) & ditherMask;
    pixel = 0xFF000000 | kept(red, keep) << 16 | kept(green, keep) << 8 | kept(blue, keep);
  }
  return true;
}

bool convertGrey(ComponentWalk& y, std::span<std::uint32_t> pixels, Residuals& residuals,
                 std::uint32_t ditherMask) {
  const std::uint32_t keep = 255 - ditherMask;
  for (std::uint32_t& pixel : pixels) {
    const auto sample = y.next();
    if (!sample) return false;
    const std::int32_t v = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{*sample} + std::int32_t(residuals.r[1]), 255));
    // Grey uses only the middle residual, the one convertColour keeps for green.
    residuals.r[1] = std::uint32_t(v) & ditherMask;
    const std::uint32_t g = kept(v, keep);
    pixel = 0xFF000000 | g << 16 | g << 8 | g;
  }
  return true;
}

}  // namespace jexlet::jpeg
