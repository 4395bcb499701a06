// Shapes made into edges. Points come in the image's coordinates and are transformed here; fills are
// checked and colour-transformed. Each answers 0, or the failure code of its primitive.
#pragma once

#include "plugins/Q2DPlugin/engine.h"

namespace jexlet::q2d {

std::int32_t addLine(Engine& engine, Point start, Point end, std::uint32_t leftFill, std::uint32_t rightFill);
std::int32_t addBezier(Engine& engine, Point start, Point end, Point via, std::uint32_t leftFill,
                       std::uint32_t rightFill);
std::int32_t addPolygon(Engine& engine, std::span<const Point> points, std::uint32_t fill,
                        std::int32_t lineWidth, std::uint32_t lineFill);
// Three points a segment. A segment with two equal points is a line; `compareUntransformed` says
// whether the points are compared as given (Word-array points) or after the transform.
std::int32_t addBezierShape(Engine& engine, std::span<const Point> points, bool compareUntransformed,
                            std::uint32_t fill, std::int32_t lineWidth, std::uint32_t lineFill);
// Segments of three untransformed points whose fills and widths come from run-length lists: each
// word a run length (high 16 bits) and a value (low 16 bits; a 1-based index into the fill list for
// the fills, the width itself for widths).
struct CompressedShape {
  std::span<const Point> points;
  std::span<const std::uint32_t> leftFills, rightFills, lineWidths, lineFills, fillList;
};
std::int32_t addCompressedShape(Engine& engine, const CompressedShape& shape);
std::int32_t addRect(Engine& engine, Point origin, Point corner, std::uint32_t fill, std::int32_t borderWidth,
                     std::uint32_t borderFill);
std::int32_t addOval(Engine& engine, Point origin, Point corner, std::uint32_t fill, std::int32_t borderWidth,
                     std::uint32_t borderFill);

}  // namespace jexlet::q2d
