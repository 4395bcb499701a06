// A work buffer, a span buffer and a picture that finished rows are copied into, as BitBlt would.
#pragma once

#include <cstdio>
#include <vector>

#include "plugins/Q2DPlugin/shapes.h"

namespace jexlet::q2d {

// Lets the engine be tested without a heap or a real BitBlt. Shapes are added through one Engine
// and committed; render then makes another over the same buffer, which carries the state between
// them, and copyRow moves each finished row from span to pixels.
struct Canvas {
  std::int32_t width, height;
  std::vector<std::uint32_t> buffer;
  std::vector<std::uint32_t> span;
  // Starts as zeroes, so a pixel that no row reached reads as 0.
  std::vector<std::uint32_t> pixels;

  Canvas(std::int32_t width, std::int32_t height, std::int32_t level = 1, std::uint32_t bufferWords = 20000)
      : width{width},
        height{height},
        buffer(bufferWords),
        span(std::size_t(width) + 1),
        pixels(std::size_t(width * height)) {
    Engine::initialise(buffer);
    Engine engine{buffer};
    engine.setAALevel(level);
    engine[word::clipMaxX] = std::uint32_t(width);
    engine[word::clipMaxY] = std::uint32_t(height);
    // One less than the words allocated: a width of 10 gives 11 words and a span size of 10.
    engine[word::spanSize] = std::uint32_t(span.size() - 1);
  }

  Engine engine() { return Engine{buffer}; }

  static bool copyRow(void* context, std::int32_t left, std::int32_t right, std::int32_t row) {
    auto& canvas = *static_cast<Canvas*>(context);
    // The right end is exclusive; at width 10, x 5 of row 2 goes to pixel 25.
    for (std::int32_t x = left; x < right; ++x)
      canvas.pixels[std::size_t(row * canvas.width + x)] = canvas.span[std::size_t(x)];
    return true;
  }
  // The result points back to this canvas, which must outlive its use.
  Surroundings around(std::span<const FormBits> forms = {}) { return {span, forms, copyRow, this}; }

  void render(std::span<const FormBits> forms = {}) {
    Engine e = engine();
    e.renderImage(around(forms));
    e.commit();
  }
  std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels[std::size_t(y * width + x)]; }

  // For looking at: a binary PPM of the colours over black.
  void save(const char* path) const {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (const std::uint32_t p : pixels) {
      // Drops the alpha byte: 0xFFE0A000 is written as E0 A0 00.
      const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
      std::fwrite(rgb, 1, 3, file);
    }
    std::fclose(file);
  }
};

}  // namespace jexlet::q2d
