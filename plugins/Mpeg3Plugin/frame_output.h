// A decoded picture becomes pixels of the image's buffers here: a rectangle of the three planes is
// cut out, scaled to the output size by a column and a row table, and converted to one of eighteen
// colour models with 16.16 fixed-point table look-ups. No 8-bit component is ever 0, since a Form
// takes the pixel value 0 for transparent.
#pragma once

#include <cstdint>
#include <span>

namespace jexlet::mpeg {

enum class Chroma : std::int32_t { Half, HalfWidth, Full };  // 4:2:0, 4:2:2 and 4:4:4

// The planes Y, Cb and Cr of a decoded picture.
struct Picture {
  const std::uint8_t* planes[3];
  std::int32_t strides[3];
  std::int32_t width;
  std::int32_t height;
  Chroma chroma;
};

// What a frame primitive asks for: the rectangle of the picture, the size it is scaled to, the colour
// model and where the rows go in the buffer.
struct FrameRequest {
  std::int64_t x, y, width, height;
  std::int64_t outputWidth, outputHeight;
  std::int32_t model;
  std::int64_t byteOffset, bytesPerRow;
};

// Every column and row the request reads lies inside a picture of that size, and nothing is negative.
bool readsInside(const FrameRequest& request, std::int64_t pictureWidth, std::int64_t pictureHeight);
// Every byte the request writes lies inside a buffer of that many bytes.
bool writesInside(const FrameRequest& request, std::int64_t bufferBytes);

// Converts the picture into the buffer; the request has passed both checks. A 4:4:4 picture, and a
// model that writes nothing, leave the buffer as it was.
void present(const Picture& picture, const FrameRequest& request, std::span<std::uint8_t> buffer);

}  // namespace jexlet::mpeg
