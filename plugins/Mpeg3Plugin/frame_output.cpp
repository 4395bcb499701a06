/*
 * Turns a rectangle of planar Y, Cb and Cr samples into packed pixels, one output row after
 * another. A caller asks readsInside and writesInside first, because the conversion indexes planes
 * and buffer without further checks. present then picks a converter by colour model from one of
 * two tables. The converter maps each output pixel back to a source column and row, adds luma and
 * chroma terms in 16.16 fixed point and passes the biased sums to store, which writes the bytes of
 * that model.
 */
#include "plugins/Mpeg3Plugin/frame_output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace jexlet::mpeg {
namespace {

// Every sum of a luma value and the chroma terms lies in -512..511.
constexpr std::int32_t clipBias = 512;

// The clip tables are indexed by a sum plus clipBias, the others by a plane's byte. For luma 100
// and Cr 228, crR gives 8984985; added to 100 << 16 that is 15538585, shifted down 237, and so
// index 749.
struct Tables {
  std::array<std::uint8_t, 1024> clip;
  std::array<std::uint16_t, 1024> clip16r, clip16g, clip16b;
  std::array<std::uint8_t, 256> studioLuma;
  std::array<std::int32_t, 256> crR, crG, cbG, cbB;

  Tables() {
    for (std::int32_t i = -clipBias; i < clipBias; ++i) {
      const std::int32_t c = std::clamp(i, 0, 255);
      clip[i + clipBias] = static_cast<std::uint8_t>(c == 0 ? 1 : c);
      clip16r[i + clipBias] = static_cast<std::uint16_t>((c & 0xF8) << 7);
      clip16g[i + clipBias] = static_cast<std::uint16_t>((c & 0xF8) << 2);
      // Blue's five bits are at least 1, so a model 14 pixel is nonzero even when all three sums
      // clip to 0.
      clip16b[i + clipBias] = static_cast<std::uint16_t>((c & 0xF8) >> 3 == 0 ? 1 : (c & 0xF8) >> 3);
    }
    for (std::int32_t i = 0; i < 256; ++i) {
      // Stretches the luma range: 16 becomes 3, and 235 would become 258 and is clamped to 255.
      studioLuma[i] = static_cast<std::uint8_t>(
          std::clamp(static_cast<std::int32_t>(1.1644 * i - 15.9885 + 0.5), 0, 255));
      const double k = i - 128;
      crR[i] = static_cast<std::int32_t>(89849.856 * k);
      crG[i] = static_cast<std::int32_t>(-45744.128 * k);
      cbG[i] = static_cast<std::int32_t>(-22020.096 * k);
      cbB[i] = static_cast<std::int32_t>(113508.352 * k);
    }
  }
};

// Built on the first call; the language runs this initialisation once even when several threads
// arrive together.
const Tables& tables() {
  static const Tables built;
  return built;
}

constexpr bool studioModel(std::int32_t model) {
  return (model >= 7 && model <= 12) || model == 15 || model == 17;
}

// A size of 0 marks a model that writes nothing: 6, and any number outside 0..17. present relies
// on it to keep such a number from indexing the converter tables.
constexpr std::int32_t pixelBytes(std::int32_t model) {
  constexpr std::int32_t sizes[18] = {3, 4, 2, 3, 4, 8, 0, 3, 4, 3, 4, 2, 4, 4, 2, 2, 2, 2};
  return model >= 0 && model < 18 ? sizes[model] : 0;
}

// Index into the clip tables: the shifted sums before clipping, biased.
struct Sums {
  std::int32_t r, g, b;
};

// Copied bytewise because a request's byteOffset may be odd, which a 16-bit store through a cast
// pointer would not allow.
void put16(std::uint8_t* at, std::uint32_t value) {
  const std::uint16_t half = static_cast<std::uint16_t>(value);
  std::memcpy(at, &half, 2);
}

template <std::int32_t model>
void store(const Tables& t, std::uint8_t* row, std::uint8_t* body, std::int64_t rowStart, std::int64_t i,
           Sums s) {
  const std::uint32_t r = t.clip[s.r], g = t.clip[s.g], b = t.clip[s.b];
  const auto bytes = [&](std::initializer_list<std::uint32_t> values) {
    std::uint8_t* at = row + i * pixelBytes(model);
    for (const std::uint32_t value : values) *at++ = static_cast<std::uint8_t>(value);
  };
  // Model 6 is compiled into the last branch along with 16 and 17, but present returns before it
  // could run.
  if constexpr (model == 0 || model == 7) {
    bytes({b, g, r});
  } else if constexpr (model == 1 || model == 8) {
    bytes({b, g, r, 255});
  } else if constexpr (model == 2 || model == 11) {
    put16(row + 2 * i, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
  } else if constexpr (model == 3 || model == 9) {
    bytes({r, g, b});
  } else if constexpr (model == 4 || model == 10) {
    bytes({r, g, b, 255});
  } else if constexpr (model == 5) {
    const std::uint16_t values[4] = {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g),
                                     static_cast<std::uint16_t>(b), 65535};
    std::memcpy(row + 8 * i, values, 8);
  } else if constexpr (model == 12) {
    bytes({255, r, g, b});
  } else if constexpr (model == 13) {
    // Stored as one word in the machine's byte order; on a little-endian machine the bytes come
    // out as b, g, r, 255.
    const std::uint32_t word = 0xFF000000u | r << 16 | g << 8 | b;
    std::memcpy(row + 4 * i, &word, 4);
  } else if constexpr (model == 14) {
    put16(row + 2 * i, t.clip16r[s.r] | t.clip16g[s.g] | t.clip16b[s.b]);
  } else if constexpr (model == 15) {
    put16(row + 2 * i, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
  } else {
    // Two pixels a word, the first in its upper half.
    put16(body + ((rowStart + 2 * i) ^ 2), (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
  }
}

template <std::int32_t model, bool direct>
void convert(const Picture& picture, const FrameRequest& request, std::uint8_t* body) {
  const Tables& t = tables();
  std::vector<std::int32_t> columns;
  // Columns count from request.x, which is already in the plane pointers. Width 100 shown in 50
  // pixels gives columns 0, 2, 4 and so on.
  if constexpr (!direct) {
    columns.resize(static_cast<std::size_t>(request.outputWidth));
    for (std::int64_t i = 0; i < request.outputWidth; ++i)
      columns[i] = static_cast<std::int32_t>(i * request.width / request.outputWidth);
  }
  const std::int64_t x = request.x;
  for (std::int64_t h = 0; h < request.outputHeight; ++h) {
    const std::int64_t r = h * request.height / request.outputHeight + request.y;
    // 4:2:0 has one chroma row for two luma rows, 4:2:2 one for each.
    const std::int64_t chromaRow = picture.chroma == Chroma::Half ? r >> 1 : r;
    const std::uint8_t* const luma = picture.planes[0] + r * picture.strides[0] + x;
    const std::uint8_t* const cb = picture.planes[1] + chromaRow * picture.strides[1] + (x >> 1);
    const std::uint8_t* const cr = picture.planes[2] + chromaRow * picture.strides[2] + (x >> 1);
    const std::int64_t rowStart = request.byteOffset + h * request.bytesPerRow;
    std::uint8_t* const row = body + rowStart;
    for (std::int64_t i = 0; i < request.outputWidth; ++i) {
      std::int32_t column;
      if constexpr (direct)
        column = static_cast<std::int32_t>(i);
      else
        column = columns[i];
      const std::int32_t y = studioModel(model) ? t.studioLuma[luma[column]] : luma[column];
      const std::int32_t u = cb[column >> 1], v = cr[column >> 1];
      const std::int32_t scaled = y << 16;
      // The shift rounds downwards, also for negative sums, and the bias then makes the index
      // nonnegative: luma 0 with Cr 0 gives -176 and index 336.
      const Sums sums{((scaled + t.crR[v]) >> 16) + clipBias,
                      ((scaled + t.crG[v] + t.cbG[u]) >> 16) + clipBias,
                      ((scaled + t.cbB[u]) >> 16) + clipBias};
      store<model>(t, row, body, rowStart, i, sums);
    }
  }
}

using Converter = void (*)(const Picture&, const FrameRequest&, std::uint8_t*);

template <std::int32_t... models>
constexpr std::array<Converter, sizeof...(models)> converters(
    bool direct, std::integer_sequence<std::int32_t, models...>) {
  // One instantiation per model, so the choices in store and studioModel are settled at compile
  // time and not for each pixel.
  return direct ? std::array<Converter, sizeof...(models)>{convert<models, true>...}
                : std::array<Converter, sizeof...(models)>{convert<models, false>...};
}

}  // namespace

bool readsInside(const FrameRequest& q, std::int64_t pictureWidth, std::int64_t pictureHeight) {
  if (q.x < 0 || q.y < 0 || q.width < 0 || q.height < 0 || q.outputWidth < 0 || q.outputHeight < 0 ||
      q.byteOffset < 0 || q.bytesPerRow < 0)
    return false;
  // No output pixel means nothing is read, and the divisions below need a nonzero size.
  if (q.outputWidth == 0 || q.outputHeight == 0) return true;
  // The same mapping as in convert, taken at its highest index. With x 10, width 100 and 50 output
  // pixels that is column 108. A width of 0 still reads column x.
  const std::int64_t lastColumn = q.x + (q.outputWidth - 1) * q.width / q.outputWidth;
  const std::int64_t lastRow = q.y + (q.outputHeight - 1) * q.height / q.outputHeight;
  return lastColumn < pictureWidth && lastRow < pictureHeight;
}

bool writesInside(const FrameRequest& q, std::int64_t bufferBytes) {
  const std::int64_t size = pixelBytes(q.model);
  if (size == 0 || q.outputWidth == 0 || q.outputHeight == 0) return true;
  // The first row is the lowest and the last the highest because bytesPerRow is not negative,
  // which readsInside has checked.
  const std::int64_t first = q.byteOffset, last = q.byteOffset + (q.outputHeight - 1) * q.bytesPerRow;
  if (q.model < 16) return first >= 0 && last + q.outputWidth * size <= bufferBytes;
  // Pixel i of a row is at (start + 2i) XOR 2.
  const auto lowest = [&](std::int64_t start) {
    return q.outputWidth > 1 ? std::min(start ^ 2, (start + 2) ^ 2) : start ^ 2;
  };
  // The XOR swaps neighbours, so the last pixel need not be the highest. Three pixels from offset
  // 0 go to 2, 0 and 6 and reach byte 8, not 6.
  const auto highest = [&](std::int64_t start) {
    const std::int64_t end = start + 2 * (q.outputWidth - 1);
    return (q.outputWidth > 1 ? std::max(end ^ 2, (end - 2) ^ 2) : end ^ 2) + 2;
  };
  return lowest(first) >= 0 && highest(last) <= bufferBytes;
}

void present(const Picture& picture, const FrameRequest& request, std::span<std::uint8_t> buffer) {
  if (picture.chroma == Chroma::Full || pixelBytes(request.model) == 0) return;
  static constexpr auto directly = converters(true, std::make_integer_sequence<std::int32_t, 18>{});
  static constexpr auto scaled = converters(false, std::make_integer_sequence<std::int32_t, 18>{});
  // Width alone decides, as rows are mapped by division in both tables.
  const bool direct = request.width == request.outputWidth;
  (direct ? directly : scaled)[request.model](picture, request, buffer.data());
}

}  // namespace jexlet::mpeg
