#include "plugins/Q2DPlugin/engine.h"

#include "plugins/Q2DPlugin/failure_codes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace jexlet::q2d {
namespace {

namespace e = edge;

float floatAt(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

std::int32_t clampByte(double value) { return std::clamp(truncated(value), 0, 255); }

// Whether `index` names an edge that lies inside the object area; the stepping and the fill pass
// read and write every word of its type.
bool edgeInside(std::span<const std::uint32_t> buffer, std::uint32_t objUsed, std::uint32_t index) {
  if (index >= objUsed) return false;
  const std::uint32_t words = edgeLength(buffer[headerWords + index] & 0xFFFF);
  return words != 0 && words <= objUsed - index;
}

bool isOneOfTheLevels(std::span<const std::uint32_t> buffer) {
  return std::any_of(std::begin(antiAliasingLevels), std::end(antiAliasingLevels),
                     [&](const AntiAliasing& a) {
                       const std::uint32_t* at = &buffer[word::aaLevel];
                       return at[0] == a.level && at[1] == a.shift && at[2] == a.colorShift &&
                              at[3] == a.colorMask && at[4] == a.scanMask && at[5] == a.halfPixel;
                     });
}

}  // namespace

void Engine::initialise(std::span<std::uint32_t> buffer) {
  const auto size = static_cast<std::uint32_t>(buffer.size());
  buffer[word::magic] = magicNumber;
  buffer[word::size] = size;
  buffer[word::bufferTop] = size;
  buffer[word::state] = setUp;
  buffer[word::headerSize] = headerWords;
  buffer[word::objUsed] = 4;
  for (std::uint32_t i = word::getStart; i <= word::aetUsed; ++i) buffer[i] = 0;
  buffer[word::needsFlush] = buffer[word::stopReason] = 0;
  for (std::uint32_t i = word::clipMinX; i <= word::clipMaxY; ++i) buffer[i] = 0;
  buffer[word::currentZ] = 0;
  buffer[word::resumeGap] = 0;
  for (std::uint32_t i = word::times; i < word::bezierStats + 4; ++i) buffer[i] = 0;
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  for (std::uint32_t i = 0; i < 6; ++i) buffer[word::edgeTransform + i] = bitsOf(identity[i]);
  buffer[word::edgeTransformOn] = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    buffer[word::colorTransform + 2 * i] = bitsOf(1.0f);
    buffer[word::colorTransform + 2 * i + 1] = bitsOf(0.0f);
  }
  buffer[word::colorTransformOn] = 0;
  buffer[headerWords] = type::externalFill;
  buffer[headerWords + 1] = 4;
  buffer[headerWords + 2] = 0;
  buffer[headerWords + 3] = 0;
}

// The image owns the buffer and may have written anything into it, so every word that the sweep
// uses as an index or a size is checked here before it is used: the areas, the positions in the
// tables, the fill stack's whole entries, the edges the tables name and, once processing has begun,
// the anti-aliasing words.
std::int32_t Engine::check(std::span<const std::uint32_t> buffer) {
  if (buffer.size() < minimumBufferWords) return code::bufferTooSmall;
  if (buffer[word::magic] != magicNumber) return code::badMagic;
  if (buffer[word::size] != buffer.size()) return code::badSize;
  if (buffer[word::headerSize] != headerWords) return code::badHeaderSize;
  const std::uint32_t objUsed = buffer[word::objUsed], getUsed = buffer[word::getUsed],
                      aetUsed = buffer[word::aetUsed], top = buffer[word::bufferTop],
                      size = buffer[word::size];
  const std::uint64_t areas = std::uint64_t{headerWords} + objUsed + getUsed + aetUsed;
  if (areas > size || top < areas || top > size || (size - top) % 3 != 0 ||
      buffer[word::getStart] > getUsed || buffer[word::aetStart] > aetUsed)
    return code::badAreas;
  if (buffer[word::state] != setUp && !isOneOfTheLevels(buffer)) return code::badAreas;
  const std::uint32_t get = headerWords + objUsed, aet = get + getUsed;
  for (std::uint32_t i = buffer[word::getStart]; i < getUsed; ++i)
    if (!edgeInside(buffer, objUsed, buffer[get + i])) return code::badAreas;
  for (std::uint32_t i = 0; i < aetUsed; ++i)
    if (!edgeInside(buffer, objUsed, buffer[aet + i])) return code::badAreas;
  return 0;
}

void Engine::setAALevel(std::int32_t requested) {
  const AntiAliasing& row = antiAliasingLevels[requested < 2 ? 0 : requested < 4 ? 1 : 2];
  w[word::aaLevel] = row.level;
  w[word::aaShift] = row.shift;
  w[word::aaColorShift] = row.colorShift;
  w[word::aaColorMask] = row.colorMask;
  w[word::aaScanMask] = row.scanMask;
  w[word::aaHalfPixel] = row.halfPixel;
}

void Engine::setEdgeTransform(const float (&transform)[6]) {
  for (std::uint32_t i = 0; i < 6; ++i) w[word::edgeTransform + i] = bitsOf(transform[i]);
  w[word::edgeTransform + 2] = bitsOf(transform[2] + static_cast<float>(s32(w[word::offsetX])));
  w[word::edgeTransform + 5] = bitsOf(transform[5] + static_cast<float>(s32(w[word::offsetY])));
  w[word::edgeTransformOn] = 1;
}

void Engine::setColorTransform(const float (&transform)[8]) {
  for (std::uint32_t i = 0; i < 8; ++i)
    w[word::colorTransform + i] = bitsOf(i % 2 ? transform[i] * 256.0f : transform[i]);
  w[word::colorTransformOn] = 1;
}

Point Engine::transformPoint(double x, double y) const {
  const std::int32_t level = std::max<std::int32_t>(1, s32(w[word::aaLevel]));
  if (w[word::edgeTransformOn]) {
    auto a = [&](std::uint32_t i) { return double{floatAt(w[word::edgeTransform + i])}; };
    return {truncated(level * (a(0) * x + a(1) * y + a(2))), truncated(level * (a(3) * x + a(4) * y + a(5)))};
  }
  return {s32(u32((static_cast<std::int64_t>(x) + s32(w[word::offsetX])) * level)),
          s32(u32((static_cast<std::int64_t>(y) + s32(w[word::offsetY])) * level))};
}

std::int32_t Engine::transformWidth(std::int32_t width) const {
  if (width == 0) return 0;
  const Point p0 = transformPoint(0, 0), p1 = transformPoint(width * 256.0, 0),
              p2 = transformPoint(0, width * 256.0);
  auto distance = [](Point a, Point b) {
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  const std::int64_t d1 = (truncated(distance(p0, p1)) + std::int64_t{128}) / 256;
  const std::int64_t d2 = (truncated(distance(p0, p2)) + std::int64_t{128}) / 256;
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min(d1, d2)));
}

std::uint32_t Engine::transformColor(std::uint32_t fill) {
  if (fill == 0) return 0;
  if (fill < 0x1000000) return fill;
  std::int32_t a = fill >> 24, r = (fill >> 16) & 0xFF, g = (fill >> 8) & 0xFF, b = fill & 0xFF;
  if (w[word::colorTransformOn]) {
    auto t = [&](std::uint32_t i) { return double{floatAt(w[word::colorTransform + i])}; };
    const double ratio = (a * t(6) + t(7)) / a;
    const std::int32_t alpha = clampByte(ratio * a);
    r = clampByte((r * t(0) + t(1)) * ratio);
    g = clampByte((g * t(2) + t(3)) * ratio);
    b = clampByte((b * t(4) + t(5)) * ratio);
    a = alpha;
  }
  if (a == 0) return 0;
  if (a != 255 && w[word::needsFlush]) stop(translucentWhileFlushing);
  return u32(a) << 24 | u32(r) << 16 | u32(g) << 8 | u32(b);
}

std::uint32_t Engine::uncheckedTransformColor(std::uint32_t pixel) const {
  if (!w[word::colorTransformOn]) return pixel;
  auto t = [&](std::uint32_t i) { return floatAt(w[word::colorTransform + i]); };
  auto channel = [&](std::uint32_t shift, std::uint32_t i) {
    const float value = static_cast<float>((pixel >> shift) & 0xFF) * t(i) + t(i + 1);
    return std::clamp(truncated(value), 0, 255);
  };
  const std::int32_t alpha = channel(24, 6);
  if (alpha <= 15) return 0;
  return u32(alpha) << 24 | u32(channel(16, 0)) << 16 | u32(channel(8, 2)) << 8 | u32(channel(0, 4));
}

bool Engine::isValidFill(std::uint32_t fill) const {
  return fill == 0 || fill >= 0x1000000 ||
         (fill < objectsUsed && (objectWord(fill, object::type) & 0xFF00) != 0);
}

bool Engine::needAvailableSpace(std::uint32_t words) {
  if (std::uint64_t{headerWords} + objectsUsed + w[word::getUsed] + w[word::aetUsed] + words >
      w[word::bufferTop]) {
    stop(noSpace);
    return false;
  }
  return true;
}

bool Engine::allocateObject(std::uint32_t words, std::uint32_t objectType, std::uint32_t& index) {
  if (!needAvailableSpace(words)) return false;
  const std::uint32_t base = getBase(), tables = w[word::getUsed] + w[word::aetUsed];
  std::memmove((w.data() + (base + words)), (w.data() + (base)), tables * 4);
  index = objectsUsed;
  objectsUsed += words;
  std::fill_n((w.data() + (headerWords + index)), words, 0u);
  objectWord(index, object::type) = objectType;
  objectWord(index, object::length) = words;
  return true;
}

// Shapes.

void Engine::loadLine(Point start, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                      std::uint32_t leftFill, std::uint32_t rightFill) {
  const bool wide = lineFill != 0 && lineWidth != 0;
  std::uint32_t edge;
  if (!allocateObject(wide ? length::wideLine : length::line, wide ? type::wideLine : type::line, edge))
    return;
  const bool fromStart = start.y <= end.y;
  const Point upper = fromStart ? start : end, lower = fromStart ? end : start;
  const std::int32_t half = wide ? lineWidth / 2 : 0;
  objectWord(edge, e::x) = u32(upper.x);
  objectWord(edge, e::y) = u32(std::int64_t{upper.y} - half);
  objectWord(edge, e::z) = w[word::currentZ];
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
  objectWord(edge, e::yDir) = fromStart ? 1 : u32(-1);
  objectWord(edge, e::lowerX) = u32(lower.x);
  objectWord(edge, e::lowerY) = u32(std::int64_t{lower.y} - half);
  if (wide) {
    objectWord(edge, e::lineFill) = lineFill;
    objectWord(edge, e::strokeWidth) = u32(lineWidth);
    objectWord(edge, e::lineWidth) = u32(lineWidth);
  }
}

std::uint32_t Engine::allocateBezierPiece() {
  if (!needAvailableSpace(6)) return 0;
  w[word::bufferTop] -= 6;
  return w[word::size] - w[word::bufferTop];
}

// Splits piece d into (P0, leftVia, shared) and a new piece (shared, rightVia, P2), with the via
// points between the piece's points and the shared point between the via points, each as `between`
// places it; the halving measures the shared point from the right via point. The via points' y
// values are kept between the y values of their piece's ends. Answers the new piece, 0 when the
// engine stopped.
template <class Between>
std::uint32_t Engine::splitPiece(std::uint32_t d, Between between, bool sharedFromRight) {
  std::int32_t p[6];
  for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
  std::int32_t left[2], right[2], shared[2];
  for (std::uint32_t c = 0; c < 2; ++c) {
    left[c] = between(p[c], p[2 + c]);
    right[c] = between(p[2 + c], p[4 + c]);
    shared[c] = sharedFromRight ? between(right[c], left[c]) : between(left[c], right[c]);
  }
  left[1] = std::clamp(left[1], std::min(p[1], shared[1]), std::max(p[1], shared[1]));
  right[1] = std::clamp(right[1], std::min(shared[1], p[5]), std::max(shared[1], p[5]));
  const std::uint32_t second = allocateBezierPiece();
  if (second == 0) return 0;
  const std::int32_t first[6] = {p[0], p[1], left[0], left[1], shared[0], shared[1]};
  const std::int32_t next[6] = {shared[0], shared[1], right[0], right[1], p[4], p[5]};
  for (std::uint32_t i = 0; i < 6; ++i) piece(d, i) = first[i], piece(second, i) = next[i];
  return second;
}

std::uint32_t Engine::cutPiece(std::uint32_t d, double t) {
  return splitPiece(
      d, [t](std::int32_t a, std::int32_t b) { return s32(u32(a) + u32(truncated(t * (double(b) - a)))); },
      false);
}

std::uint32_t Engine::halvePiece(std::uint32_t d) {
  return splitPiece(
      d, [](std::int32_t a, std::int32_t b) { return s32(u32(a) + u32(s32(u32(b) - u32(a)) / 2)); }, true);
}

void Engine::subdivide(std::uint32_t d) {
  if (engineStopped) return;
  const std::int64_t height = std::abs(std::int64_t{piece(d, 5)} - piece(d, 1));
  const std::int64_t width = std::abs(std::int64_t{piece(d, 4)} - piece(d, 0));
  if (height == 0) return;
  if (height >= 256) {
    ++w[word::bezierStats + 1];
  } else if (width > 32 * height) {
    ++w[word::bezierStats + 2];
  } else {
    return;
  }
  const std::uint32_t second = halvePiece(d);
  if (second == 0) return;
  subdivide(d);
  subdivide(second);
}

std::uint32_t Engine::cutCurve(Point start, Point via, Point end, bool wide) {
  const std::uint32_t first = allocateBezierPiece();
  if (first == 0) return 0;
  const std::int32_t points[6] = {start.x, start.y, via.x, via.y, end.x, end.y};
  for (std::uint32_t i = 0; i < 6; ++i) piece(first, i) = points[i];
  auto monotonic = [&](std::uint32_t d, std::uint32_t c) -> std::uint32_t {
    const std::int64_t a = std::int64_t{piece(d, 2 + c)} - piece(d, c),
                       b = std::int64_t{piece(d, 4 + c)} - piece(d, 2 + c);
    if (a * b >= 0) return d;
    ++w[word::bezierStats];
    return cutPiece(d, double(std::abs(a)) / double(std::abs(b - a)));
  };
  std::uint32_t second = monotonic(first, 1);
  if (second == 0) return 0;
  const bool cutInY = second != first;
  if (wide) {
    if (monotonic(first, 0) == 0) return 0;
    if (cutInY && monotonic(second, 0) == 0) return 0;
  }
  const std::uint32_t made = (w[word::size] - w[word::bufferTop]) / 6;
  for (std::uint32_t i = 1; i <= made && !engineStopped; ++i) subdivide(6 * i);
  if (engineStopped) return 0;
  return (w[word::size] - w[word::bufferTop]) / 6;
}

void Engine::loadCurvePieces(std::uint32_t pieces, std::int32_t lineWidth, std::uint32_t lineFill,
                             std::uint32_t leftFill, std::uint32_t rightFill) {
  const bool wide = lineFill != 0 && lineWidth != 0;
  const std::int32_t half = wide ? lineWidth / 2 : 0;
  for (std::uint32_t d = 6 * pieces; d >= 6; d -= 6) {
    std::uint32_t edge;
    if (!allocateObject(wide ? length::wideBezier : length::bezier, wide ? type::wideBezier : type::bezier,
                        edge))
      return;
    std::int32_t p[6];
    for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
    if (p[5] < p[1]) std::swap(p[0], p[4]), std::swap(p[1], p[5]);
    const std::uint32_t at[6] = {e::x, e::y, e::viaX, e::viaY, e::lowerX, e::lowerY};
    for (std::uint32_t i = 0; i < 6; ++i)
      objectWord(edge, at[i]) = u32(i % 2 ? std::int64_t{p[i]} - half : p[i]);
    objectWord(edge, e::z) = w[word::currentZ];
    objectWord(edge, e::leftFill) = leftFill;
    objectWord(edge, e::rightFill) = rightFill;
    if (wide) {
      objectWord(edge, e::lineFill) = lineFill;
      objectWord(edge, e::strokeWidth) = u32(lineWidth);
      objectWord(edge, e::lineWidth) = u32(lineWidth);
    }
  }
  emptyTopDownArea();
}

void Engine::loadCurve(Point start, Point via, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                       std::uint32_t leftFill, std::uint32_t rightFill) {
  const std::uint32_t pieces = cutCurve(start, via, end, lineFill != 0 && lineWidth != 0);
  if (pieces == 0) return emptyTopDownArea();
  loadCurvePieces(pieces, lineWidth, lineFill, leftFill, rightFill);
}

std::uint32_t Engine::addExternalFill(std::int32_t id) {
  std::uint32_t fill;
  if (!allocateObject(length::externalFill, type::externalFill, fill)) return 0;
  objectWord(fill, object::id) = u32(id);
  return fill;
}

void Engine::addExternalEdge(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t z,
                             std::uint32_t leftFill, std::uint32_t rightFill) {
  std::uint32_t edge;
  if (!allocateObject(length::externalEdge, type::externalEdge, edge)) return;
  objectWord(edge, object::id) = u32(id);
  objectWord(edge, e::x) = u32(x);
  objectWord(edge, e::y) = u32(y);
  objectWord(edge, e::z) = u32(z);
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
}

void Engine::setOrientation(std::uint32_t fill, Point origin, Point direction, Point normal,
                            std::int32_t wSize, std::int32_t hSize) {
  // Differences and sums of squares are 32-bit words, as the stepping arithmetic is.
  auto difference = [](std::int32_t a, std::int32_t b) { return s32(u32(a) - u32(b)); };
  auto squares = [](std::int32_t a, std::int32_t b) { return s32(u32(a) * u32(a) + u32(b) * u32(b)); };
  const std::int32_t dx = difference(direction.x, origin.x), dy = difference(direction.y, origin.y);
  const std::int32_t ex = difference(normal.x, origin.x), ey = difference(normal.y, origin.y);
  const std::int32_t dLength = squares(dx, dy), eLength = squares(ex, ey);
  objectWord(fill, fillWord::originX) = u32(origin.x);
  objectWord(fill, fillWord::originY) = u32(origin.y);
  auto scaled = [](std::int32_t size, std::int32_t c, std::int32_t length) {
    return u32(truncated(size * double(c) * 65536.0 / length));
  };
  objectWord(fill, fillWord::dsx) = dLength > 0 ? scaled(wSize, dx, dLength) : 0;
  objectWord(fill, fillWord::dsy) = dLength > 0 ? scaled(wSize, dy, dLength) : 0;
  objectWord(fill, fillWord::dtx) = eLength > 0 ? scaled(hSize, ex, eLength) : 0;
  objectWord(fill, fillWord::dty) = eLength > 0 ? scaled(hSize, ey, eLength) : 0;
}

std::uint32_t Engine::addGradient(std::span<const std::uint32_t> ramp, bool radial, Point origin,
                                  Point direction, Point normal) {
  std::uint32_t fill;
  const auto n = static_cast<std::uint32_t>(ramp.size());
  if (!allocateObject(length::gradient + n, radial ? type::radialGradient : type::linearGradient, fill))
    return 0;
  for (std::uint32_t i = 0; i < n; ++i)
    objectWord(fill, fillWord::ramp + i) = w[word::colorTransformOn] ? transformColor(ramp[i]) : ramp[i];
  objectWord(fill, fillWord::rampSize) = n;
  setOrientation(fill, origin, direction, normal, s32(n), s32(n));
  return engineStopped ? 0 : fill;
}

std::uint32_t Engine::addBitmapFill(const BitmapForm& form, std::span<const std::uint32_t> colourMap,
                                    bool tile, Point origin, Point direction, Point normal,
                                    std::int32_t formIndex) {
  std::uint32_t fill;
  const auto c = static_cast<std::uint32_t>(colourMap.size());
  if (!allocateObject(length::bitmapFill + c, type::bitmapFill, fill)) return 0;
  for (std::uint32_t i = 0; i < c; ++i)
    objectWord(fill, fillWord::map + i) =
        w[word::colorTransformOn] ? transformColor(colourMap[i]) : colourMap[i];
  const std::int32_t p = 32 / form.depth;
  objectWord(fill, object::id) = u32(formIndex - 1);
  objectWord(fill, fillWord::formWidth) = u32(form.width);
  objectWord(fill, fillWord::formHeight) = u32(form.height);
  objectWord(fill, fillWord::formDepth) = u32(form.depth);
  objectWord(fill, fillWord::formWords) = form.bitsWords;
  objectWord(fill, fillWord::formRaster) = u32((std::int64_t{form.width} + p - 1) / p);
  objectWord(fill, fillWord::mapSize) = c;
  objectWord(fill, fillWord::tile) = tile;
  setOrientation(fill, origin, direction, normal, form.width, form.height);
  return engineStopped ? 0 : fill;
}

// Edge stepping.

void Engine::lineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperX = edgeX(edge), upperY = edgeY(edge);
  const std::int32_t lowerX = s32(objectWord(edge, e::lowerX)), lowerY = s32(objectWord(edge, e::lowerY));
  const bool wide = typeOf(edge) & 1;
  if (!wide && lowerY <= y) {
    objectWord(edge, e::lines) = 0;
    return;
  }
  const std::int32_t dx = s32(u32(std::int64_t{lowerX} - upperX)),
                     dy = s32(u32(std::int64_t{lowerY} - upperY));
  const std::int32_t direction = dx < 0 ? -1 : 1;
  const std::uint32_t adx = dx < 0 ? 0u - u32(dx) : u32(dx);
  std::int32_t error = 0, increment = 0, errorIncrement = 0;
  if (dy != 0) {
    error = dx < 0 ? s32(1u - u32(dy)) : 0;
    if (dy > 0 && adx >= u32(dy)) {
      increment = s32(u32(direction) * (adx / u32(dy)));
      errorIncrement = s32(adx % u32(dy));
    } else {
      errorIncrement = s32(adx);
    }
  } else {
    increment = dx;
  }
  objectWord(edge, e::xDir) = u32(direction);
  objectWord(edge, e::xInc) = u32(increment);
  objectWord(edge, e::error) = u32(error);
  objectWord(edge, e::errorInc) = u32(errorIncrement);
  objectWord(edge, e::errorDec) = u32(dy);
  objectWord(edge, e::lines) = u32(dy);
  if (wide) return;
  if (y > upperY) lineSteps(edge, std::uint64_t(std::int64_t{y} - upperY));
  objectWord(edge, e::lines) = u32(std::int64_t{upperY} + dy - y);
}

void Engine::lineStep(std::uint32_t edge) {
  std::uint32_t error = objectWord(edge, e::error) + objectWord(edge, e::errorInc);
  std::uint32_t x = objectWord(edge, e::x) + objectWord(edge, e::xInc);
  if (s32(error) > 0) {
    x += objectWord(edge, e::xDir);
    error -= objectWord(edge, e::errorDec);
  }
  objectWord(edge, e::error) = error;
  objectWord(edge, e::x) = x;
}

// As many line steps as `count` at once. While the error increment is below the decrement and the
// error lies in 1 - decrement to 0, as every line sets them up, the error falls by the decrement
// exactly when the sum of its increments passes a multiple of it, which gives the x and the error
// after any number of lines; otherwise the lines are stepped one by one.
void Engine::lineSteps(std::uint32_t edge, std::uint64_t count) {
  const std::int64_t error = s32(objectWord(edge, e::error)), increment = s32(objectWord(edge, e::errorInc)),
                     decrement = s32(objectWord(edge, e::errorDec));
  const bool regular = increment >= 0 && (increment < decrement || (increment == 0 && decrement == 0)) &&
                       error <= 0 && error >= 1 - std::max<std::int64_t>(decrement, 1);
  if (!regular) {
    for (std::uint64_t i = 0; i < count; ++i) lineStep(edge);
    return;
  }
  const std::int64_t total = error + std::int64_t(count) * increment;  // count is below 2^32
  const std::int64_t falls = total > 0 ? (total + decrement - 1) / decrement : 0;
  objectWord(edge, e::x) += u32(count) * objectWord(edge, e::xInc) + u32(falls) * objectWord(edge, e::xDir);
  objectWord(edge, e::error) = u32(total - falls * decrement);
}

void Engine::wideCounters(std::uint32_t edge) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  const std::int32_t entry = s32(++objectWord(edge, e::entry)), exit = s32(++objectWord(edge, e::exit));
  if (entry >= width / 2) objectWord(edge, object::type) &= ~wideFlag;
  if (exit >= 0) objectWord(edge, object::type) |= wideFlag;
}

void Engine::adjustWideStroke(std::uint32_t edge, std::int32_t oldX) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int32_t dx = edgeX(edge) - oldX, direction = s32(objectWord(edge, e::xDir));
  std::uint32_t& stroke = objectWord(edge, e::strokeWidth);
  if (s32(objectWord(edge, e::entry)) < width) {
    if (direction == -1) {
      stroke -= u32(dx);
    } else {
      objectWord(edge, e::x) = u32(oldX);
      stroke += u32(dx);
    }
  }
  const std::int32_t c = s32(objectWord(edge, e::exit)) + half;
  if (c == 0) {
    if (direction <= 0) {
      objectWord(edge, e::x) = u32(oldX);
      stroke += objectWord(edge, e::xInc);
    } else {
      stroke -= objectWord(edge, e::xInc);
    }
  } else if (c > 0) {
    if (direction < 0) {
      objectWord(edge, e::x) = u32(oldX);
      stroke += u32(dx);
    } else {
      stroke -= u32(dx);
    }
  }
}

void Engine::wideLineStep(std::uint32_t edge) {
  wideCounters(edge);
  const std::int32_t oldX = edgeX(edge);
  lineStep(edge);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  if (s32(objectWord(edge, e::entry)) <= width || s32(objectWord(edge, e::exit)) + width / 2 >= 0)
    adjustWideStroke(edge, oldX);
}

// A wide edge's counters at its first line: its lines with the width added, the entry and exit
// counters, and whether it is wide on that line.
void Engine::startWideEdge(std::uint32_t edge, std::int32_t width, std::int32_t height) {
  const std::int32_t half = width / 2;
  objectWord(edge, e::lines) = u32(std::int64_t{height} + width);
  objectWord(edge, e::entry) = 0;
  const std::int32_t exit = s32(u32(-std::int64_t{height} - half));
  objectWord(edge, e::exit) = u32(exit);
  if (exit < 0 && half <= 0)
    objectWord(edge, object::type) &= ~wideFlag;
  else
    objectWord(edge, object::type) |= wideFlag;
}

void Engine::wideLineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperY = edgeY(edge);
  lineFirstStep(edge, upperY);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), height = s32(objectWord(edge, e::errorDec));
  const std::int32_t half = width / 2;
  objectWord(edge, e::x) -= u32(half);
  startWideEdge(edge, width, height);
  const std::int32_t increment = s32(objectWord(edge, e::xInc));
  if (s32(objectWord(edge, e::xDir)) == -1) {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} - increment);
    objectWord(edge, e::x) += u32(increment);
  } else {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} + increment);
  }
  for (std::int64_t line = upperY; line < y;) {
    if (const std::int64_t plain = plainWideLineSteps(edge, y - line)) {
      objectWord(edge, e::entry) += u32(plain);
      objectWord(edge, e::exit) += u32(plain);
      objectWord(edge, object::type) &= ~wideFlag;
      lineSteps(edge, std::uint64_t(plain));
      objectWord(edge, e::lines) -= u32(plain);
      line += plain;
    } else {
      wideLineStep(edge);
      --objectWord(edge, e::lines);
      ++line;
    }
  }
}

// How many of the next `most` wide-line steps, up to `most`, are plain line steps: past the entry,
// before the exit, and leaving the flag clear.
std::int64_t Engine::plainWideLineSteps(std::uint32_t edge, std::int64_t most) const {
  const std::int64_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int64_t entry = s32(objectWord(edge, e::entry)), exit = s32(objectWord(edge, e::exit));
  if (entry + 1 <= width || entry + 1 < half) return 0;
  return std::clamp<std::int64_t>(-exit - 1 - std::max<std::int64_t>(half, 0), 0, most);
}

void Engine::bezierSetUp(std::uint32_t edge, std::uint32_t stepper, Point p0, Point p1, Point p2,
                         std::int32_t n) {
  const std::uint32_t s = 2 * std::int64_t{n} > 1 ? u32((1u << 24) / u32(2 * std::int64_t{n})) : 1u << 23;
  const std::uint32_t h = s >> 16, l = s & 0xFFFF;
  const std::uint32_t s2 = ((h * h << 16) + 2 * h * l + ((l * l) >> 16)) >> 8;
  auto coordinate = [&](std::int32_t c0, std::int32_t c1, std::int32_t c2, std::uint32_t at) {
    const std::uint32_t a = 2 * (u32(c1) - u32(c0)), b = u32(c0) + u32(c2) - 2 * u32(c1);
    objectWord(edge, stepper + at) = u32(c0) * 256;
    objectWord(edge, stepper + 2 + at) = s * a + s2 * b;
    objectWord(edge, stepper + 4 + at) = 2 * s2 * b;
  };
  coordinate(p0.x, p1.x, p2.x, 0);
  coordinate(p0.y, p1.y, p2.y, 1);
}

void Engine::bezierStepTo(std::uint32_t edge, std::uint32_t stepper, std::int32_t y) {
  std::uint32_t fx = objectWord(edge, stepper), fy = objectWord(edge, stepper + 1);
  std::uint32_t dfx = objectWord(edge, stepper + 2), dfy = objectWord(edge, stepper + 3);
  const std::uint32_t ddfx = objectWord(edge, stepper + 4), ddfy = objectWord(edge, stepper + 5);
  const std::int64_t limit = std::int64_t{y} * 256;
  while (s32(fy) < limit && s32(dfy) >= 0) {
    fx += u32(s32(dfx + 0x8000) >> 16);
    fy += u32(s32(dfy + 0x8000) >> 16);
    dfx += ddfx;
    dfy += ddfy;
  }
  objectWord(edge, stepper) = fx, objectWord(edge, stepper + 1) = fy;
  objectWord(edge, stepper + 2) = dfx, objectWord(edge, stepper + 3) = dfy;
}

void Engine::bezierFirstStep(std::uint32_t edge, std::int32_t y) {
  const Point p0{edgeX(edge), edgeY(edge)},
      p1{s32(objectWord(edge, e::viaX)), s32(objectWord(edge, e::viaY))},
      p2{s32(objectWord(edge, e::lowerX)), s32(objectWord(edge, e::lowerY))};
  const bool wide = typeOf(edge) & 1;
  if (!wide && p2.y <= y) {
    objectWord(edge, e::lines) = 0;
    return;
  }
  const std::int32_t n = s32(u32(std::int64_t{p2.y} - p0.y));
  bezierSetUp(edge, e::fx, p0, p1, p2, n);
  objectWord(edge, e::lines) = u32(n);
  if (wide || y == p0.y) return;
  bezierStepTo(edge, e::fx, y);
  objectWord(edge, e::x) = u32(s32(objectWord(edge, e::fx)) >> 8);
  objectWord(edge, e::lines) = u32(std::int64_t{p0.y} + n - y);
}

void Engine::wideBezierFinal(std::uint32_t edge) {
  const std::int32_t a = s32(objectWord(edge, e::fx)) / 256, b = s32(objectWord(edge, e::second)) / 256;
  objectWord(edge, e::x) = u32(std::min(a, b));
  objectWord(edge, e::strokeWidth) =
      u32(std::max<std::int64_t>(s32(objectWord(edge, e::lineWidth)), std::abs(std::int64_t{b} - a)));
}

void Engine::wideBezierStep(std::uint32_t edge, std::int32_t y) {
  wideCounters(edge);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  if (s32(objectWord(edge, e::exit)) + width / 2 < 0)
    bezierStepTo(edge, e::fx, y);
  else
    objectWord(edge, e::fx) = objectWord(edge, e::finalX) * 256;
  bezierStepTo(edge, e::second, y);
  wideBezierFinal(edge);
}

void Engine::wideBezierFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), half = width / 2;
  const std::int32_t lowerX = s32(objectWord(edge, e::lowerX)), upperY = edgeY(edge);
  bezierFirstStep(edge, upperY);
  const std::int32_t height = s32(objectWord(edge, e::lines));
  for (std::uint32_t i = 0; i < 6; ++i) objectWord(edge, e::second + i) = objectWord(edge, e::fx + i);
  if (s32(objectWord(edge, e::dfx)) < 0) {
    objectWord(edge, e::fx) -= u32(half) * 256;
    objectWord(edge, e::second) = objectWord(edge, e::fx) + u32(width) * 256;
    objectWord(edge, e::finalX) = u32(std::int64_t{lowerX} - half);
  } else {
    objectWord(edge, e::fx) += u32(half) * 256;
    objectWord(edge, e::second) = objectWord(edge, e::fx) - u32(width) * 256;
    objectWord(edge, e::finalX) = u32(std::int64_t{lowerX} + width - half);
  }
  objectWord(edge, e::second + 1) += u32(width) * 256;
  if (height == 0) objectWord(edge, e::fx) = objectWord(edge, e::finalX) * 256;
  startWideEdge(edge, width, height);
  wideBezierFinal(edge);
  for (std::int32_t line = upperY; line < y; ++line) wideBezierStep(edge, line);
  objectWord(edge, e::lines) -= u32(std::int64_t{y} - upperY);
}

void Engine::stepToFirstLine(std::uint32_t edge, std::int32_t y) {
  switch (typeOf(edge)) {
    case type::line: return lineFirstStep(edge, y);
    case type::wideLine: return wideLineFirstStep(edge, y);
    case type::bezier: return bezierFirstStep(edge, y);
    case type::wideBezier: return wideBezierFirstStep(edge, y);
    default: return;
  }
}

// Tables.

bool Engine::getSortsBefore(std::uint32_t a, std::uint32_t b) const {
  return a == b || edgeY(a) < edgeY(b) || (edgeY(a) == edgeY(b) && edgeX(a) < edgeX(b));
}

bool Engine::setUpGET() {
  setAALevel(s32(w[word::aaLevel]));
  const std::uint32_t shift = w[word::aaShift];
  std::int32_t& clipMinX = reinterpret_cast<std::int32_t&>(w[word::clipMinX]);
  std::int32_t& clipMaxX = reinterpret_cast<std::int32_t&>(w[word::clipMaxX]);
  clipMinX = std::max(clipMinX, 0);
  clipMaxX = std::min(clipMaxX, s32(w[word::spanSize]));
  auto shifted = [&](std::uint32_t at) { return u32(std::int64_t{s32(w[at])} * (1 << shift)); };
  w[word::fillMinX] = shifted(word::clipMinX);
  w[word::fillMaxX] = shifted(word::clipMaxX);
  w[word::fillMinY] = shifted(word::clipMinY);
  w[word::fillMaxY] = shifted(word::clipMaxY);
  w[word::getUsed] = w[word::aetUsed] = 0;
  const std::int32_t fillMaxX = s32(w[word::fillMaxX]);
  const std::int32_t fillMinY = s32(w[word::fillMinY]), fillMaxY = s32(w[word::fillMaxY]);
  for (std::uint32_t next = 0; next < objectsUsed;) {
    const std::uint32_t words = objectWord(next, object::length);
    if (words == 0 || words > objectsUsed - next) break;
    const std::uint32_t t = typeOf(next), here = next;
    next += words;
    // Fills, and objects too short for their type, are no edges.
    if (edgeLength(t) == 0 || words < edgeLength(t) || edgeY(here) >= fillMaxY) continue;
    if (t != type::externalEdge) {
      const std::int64_t width = (t & 1) ? s32(objectWord(here, e::lineWidth)) : 0;
      const bool curve = t == type::bezier || t == type::wideBezier;
      const std::int64_t lowerY = s32(objectWord(here, e::lowerY));
      // A curve's via point can bulge past the ends.
      const bool reachesLeft = edgeX(here) - width < fillMaxX ||
                               s32(objectWord(here, e::lowerX)) - width < fillMaxX ||
                               (curve && s32(objectWord(here, e::viaX)) - width < fillMaxX);
      if (lowerY + width < fillMinY || !reachesLeft) continue;
    }
    if (!needAvailableSpace(1)) return false;
    const std::uint32_t base = getBase(), used = w[word::getUsed];
    std::memmove((w.data() + (base + used + 1)), (w.data() + (base + used)), w[word::aetUsed] * 4);
    w[base + used] = here;
    ++w[word::getUsed];
  }
  if (w[word::getUsed] == 0) {
    w[word::currentY] = u32(fillMaxY);
    return true;
  }
  std::uint32_t* table = (w.data() + (getBase()));
  std::stable_sort(table, table + w[word::getUsed], [&](std::uint32_t a, std::uint32_t b) {
    return edgeY(a) < edgeY(b) || (edgeY(a) == edgeY(b) && edgeX(a) < edgeX(b));
  });
  w[word::currentY] = u32(std::max(edgeY(table[0]), fillMinY));
  return true;
}

bool Engine::insertAET(std::uint32_t edge) {
  const std::int32_t x = edgeX(edge);
  std::uint32_t position = 0;
  const std::uint32_t used = w[word::aetUsed];
  while (position < used && edgeX(aetEntry(position)) < x) ++position;
  while (position < used && edgeX(aetEntry(position)) == x && getSortsBefore(aetEntry(position), edge))
    ++position;
  if (!needAvailableSpace(1)) return false;
  const std::uint32_t base = aetBase();
  std::memmove((w.data() + (base + position + 1)), (w.data() + (base + position)), (used - position) * 4);
  w[base + position] = edge;
  ++w[word::aetUsed];
  return true;
}

bool Engine::moveEdgesFromGETToAET() {
  const std::int32_t y = s32(w[word::currentY]);
  while (w[word::getStart] < w[word::getUsed]) {
    const std::uint32_t edge = getEntry(w[word::getStart]);
    if (edgeY(edge) > y) break;
    if (typeOf(edge) == type::externalEdge) return true;
    if (!needAvailableSpace(1)) return false;
    stepToFirstLine(edge, y);
    if (s32(objectWord(edge, e::lines)) > 0 && !insertAET(edge)) return false;
    ++w[word::getStart];
  }
  return false;
}

void Engine::removeAETEntry(std::uint32_t index) {
  const std::uint32_t base = aetBase();
  std::memmove((w.data() + (base + index)), (w.data() + (base + index + 1)),
               (w[word::aetUsed] - index - 1) * 4);
  --w[word::aetUsed];
}

void Engine::resortAETEntry(std::uint32_t index) {
  const std::uint32_t base = aetBase(), edge = w[base + index];
  const std::int32_t x = edgeX(edge);
  while (index > 0 && x < edgeX(w[base + index - 1])) {
    w[base + index] = w[base + index - 1];
    --index;
  }
  w[base + index] = edge;
}

bool Engine::stepAET() {
  const std::int32_t y = s32(w[word::currentY]);
  while (w[word::aetStart] < w[word::aetUsed]) {
    const std::uint32_t index = w[word::aetStart], edge = aetEntry(index);
    if (objectWord(edge, e::lines) == 1) {
      removeAETEntry(index);
      continue;
    }
    --objectWord(edge, e::lines);
    switch (typeOf(edge)) {
      case type::externalEdge: return true;
      case type::line: lineStep(edge); break;
      case type::wideLine: wideLineStep(edge); break;
      case type::bezier:
        bezierStepTo(edge, e::fx, y);
        objectWord(edge, e::x) = u32(s32(objectWord(edge, e::fx)) >> 8);
        break;
      case type::wideBezier: wideBezierStep(edge, y); break;
      default: break;
    }
    resortAETEntry(index);
    ++w[word::aetStart];
  }
  return false;
}

// The fill stack.

bool Engine::inFront(std::uint32_t a, std::uint32_t b) const {
  const std::int32_t da = s32(w[a + 1]), db = s32(w[b + 1]);
  return da > db || (da == db && w[a] < w[b]);
}

std::uint32_t Engine::findStackEntry(std::uint32_t fill, std::int32_t depth) const {
  for (std::uint32_t i = w[word::bufferTop]; i + 3 <= w[word::size]; i += 3)
    if (w[i] == fill && s32(w[i + 1]) == depth) return i;
  return 0;
}

void Engine::swapWithTop(std::uint32_t entry) {
  const std::uint32_t top = w[word::size] - 3;
  for (std::uint32_t i = 0; i < 3; ++i) std::swap(w[entry + i], w[top + i]);
}

bool Engine::showFill(std::uint32_t fill, std::int32_t depth, std::int32_t rightX) {
  if (!needAvailableSpace(3)) return false;
  const std::uint32_t entry = (w[word::bufferTop] -= 3);
  w[entry] = fill;
  w[entry + 1] = u32(depth);
  w[entry + 2] = u32(rightX);
  if (entry != w[word::size] - 3 && inFront(entry, w[word::size] - 3)) swapWithTop(entry);
  return true;
}

bool Engine::hideFill(std::uint32_t fill, std::int32_t depth) {
  const std::uint32_t entry = findStackEntry(fill, depth);
  if (entry == 0) return false;
  const std::uint32_t top = w[word::bufferTop];
  if (entry != top)
    for (std::uint32_t i = 0; i < 3; ++i) w[entry + i] = w[top + i];
  w[word::bufferTop] += 3;
  if (w[word::size] - w[word::bufferTop] > 3) {
    std::uint32_t best = w[word::bufferTop];
    for (std::uint32_t i = best + 3; i + 3 <= w[word::size]; i += 3)
      if (inFront(i, best)) best = i;
    if (best != w[word::size] - 3) swapWithTop(best);
  }
  return true;
}

bool Engine::toggleFill(std::uint32_t fill, std::int32_t depth) {
  if (stackEmpty()) return showFill(fill, depth, s32(openEnd));
  if (hideFill(fill, depth)) return true;
  return showFill(fill, depth, s32(openEnd));
}

void Engine::removeFinishedFills(std::int32_t x) {
  while (!stackEmpty() && topRightX() <= x) hideFill(topFill(), topDepth());
}

// Spans.

void Engine::accumulate(std::span<std::uint32_t> span, std::uint32_t c, std::int32_t x0, std::int32_t x1) {
  const std::int32_t level = s32(w[word::aaLevel]);
  const std::uint32_t shift = w[word::aaShift], mask = w[word::aaColorMask],
                      colorShift = w[word::aaColorShift];
  const std::uint32_t sample = (c & mask) >> colorShift,
                      pixel = (c & ((mask >> shift) | 0xF0F0F0F0)) >> shift;
  std::int32_t x = x0;
  const std::int32_t firstWhole = std::min(x1, (x0 + level - 1) / level * level);
  for (; x < firstWhole; ++x) span[u32(x) >> shift] += sample;
  const std::int32_t lastWhole = (x1 - 1) / level * level;
  for (; x < lastWhole; x += level) span[u32(x) >> shift] += pixel;
  for (; x < x1; ++x) span[u32(x) >> shift] += sample;
}

void Engine::fillColour(std::span<std::uint32_t> span, std::uint32_t colour, std::int32_t x0,
                        std::int32_t x1) {
  if (x1 <= x0) return;
  if (w[word::aaLevel] == 1)
    std::fill(span.begin() + x0, span.begin() + x1, colour);
  else
    accumulate(span, colour, x0, x1);
}

namespace {

// Visits the positions of a span as anti-aliasing weighs them: single samples, then whole pixels by
// their first sample, then single samples. colourAt is called in increasing x.
template <class ColourAt>
void paint(std::span<std::uint32_t> span, const Engine& engine, std::int32_t x0, std::int32_t x1,
           ColourAt colourAt) {
  const auto level = static_cast<std::int32_t>(engine[word::aaLevel]);
  if (level == 1) {
    for (std::int32_t x = x0; x < x1; ++x) span[std::size_t(x)] = colourAt(x);
    return;
  }
  const std::uint32_t shift = engine[word::aaShift], mask = engine[word::aaColorMask];
  const std::uint32_t colorShift = engine[word::aaColorShift];
  std::int32_t x = x0;
  const std::int32_t firstWhole = std::min(x1, (x0 + level - 1) / level * level);
  for (; x < firstWhole; ++x) span[std::uint32_t(x) >> shift] += (colourAt(x) & mask) >> colorShift;
  const std::int32_t lastWhole = (x1 - 1) / level * level;
  for (; x < lastWhole; x += level)
    span[std::uint32_t(x) >> shift] += (colourAt(x) & ((mask >> shift) | 0xF0F0F0F0)) >> shift;
  for (; x < x1; ++x) span[std::uint32_t(x) >> shift] += (colourAt(x) & mask) >> colorShift;
}

// The fill coordinates u and v of a gradient or bitmap fill at a sub-pixel of the current scan line,
// in 1/65536 of a ramp entry or a Form pixel; they wrap at 32 bits.
struct Orientation {
  std::uint32_t ox, oy, dsx, dsy, dtx, dty, y;

  Orientation(const Engine& engine, std::uint32_t fill)
      : ox{engine.objectWord(fill, fillWord::originX)},
        oy{engine.objectWord(fill, fillWord::originY)},
        dsx{engine.objectWord(fill, fillWord::dsx)},
        dsy{engine.objectWord(fill, fillWord::dsy)},
        dtx{engine.objectWord(fill, fillWord::dtx)},
        dty{engine.objectWord(fill, fillWord::dty)},
        y{engine[word::currentY]} {}
  std::uint32_t u(std::int32_t x) const { return (u32(x) - ox) * dsx + (y - oy) * dsy; }
  std::uint32_t v(std::int32_t x) const { return (u32(x) - ox) * dtx + (y - oy) * dty; }
};

}  // namespace

void Engine::linearGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int32_t n = s32(objectWord(fill, fillWord::rampSize));
  const Orientation at{*this, fill};
  auto index = [&](std::int32_t x) { return s32(at.u(x)) / 65536; };
  auto ramp = [&](std::int32_t i) { return objectWord(fill, fillWord::ramp + u32(std::clamp(i, 0, n - 1))); };
  auto inside = [&](std::int32_t i) { return i >= 0 && i < n; };
  std::int32_t x = x0;
  while (x < x1 && !inside(index(x))) ++x;
  fillColour(span, ramp(index(x)), x0, x);
  const std::int32_t start = x;
  while (x < x1 && inside(index(x))) ++x;
  paint(span, *this, start, x, [&](std::int32_t position) { return ramp(index(position)); });
  fillColour(span, ramp(index(x)), x, x1);
}

void Engine::radialGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int64_t n = s32(objectWord(fill, fillWord::rampSize));
  const Orientation at{*this, fill};
  auto r2At = [&](std::int32_t x) {
    const std::int64_t s = s32(at.u(x)) / 65536, t = s32(at.v(x)) / 65536;
    return s * s + t * t;
  };
  auto rounded = [](std::int64_t r2) { return static_cast<std::int64_t>(std::sqrt(double(r2)) + 0.5); };
  auto ramp = [&](std::int64_t i) {
    return objectWord(fill, fillWord::ramp + u32(std::clamp<std::int64_t>(i, 0, n - 1)));
  };
  const std::int64_t outer = (n - 1) * (n - 1);
  std::int32_t x = x0;
  while (x < x1 && r2At(x) >= outer) ++x;
  fillColour(span, ramp(n - 1), x0, x);
  // Towards the centre the index falls.
  const std::int32_t centre = s32(at.ox);
  const std::int32_t decreasingEnd = std::min(x1, std::max(x, centre));
  if (x < decreasingEnd) {
    std::int64_t k = std::clamp<std::int64_t>(rounded(r2At(x)), 0, n - 1);
    paint(span, *this, x, decreasingEnd, [&](std::int32_t position) {
      const std::int64_t r2 = r2At(position);
      if (r2 < (k - 1) * (k - 1))
        k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::sqrt(double(r2))) + 1, 0, n - 1);
      return ramp(k);
    });
    x = decreasingEnd;
  }
  // Away from it the index rises, until the outside is reached again.
  std::int32_t increasingEnd = x;
  while (increasingEnd < x1 && r2At(increasingEnd) < outer) ++increasingEnd;
  if (x < increasingEnd) {
    std::int64_t k = std::clamp<std::int64_t>(rounded(r2At(x)), 0, n - 1), limit = (k + 1) * (k + 1);
    paint(span, *this, x, increasingEnd, [&](std::int32_t position) {
      const std::int64_t r2 = r2At(position);
      if (r2 > limit) {
        std::int64_t m = k + 1;
        while ((m + 1) * (m + 1) < r2) ++m;
        k = std::clamp<std::int64_t>(m, 0, n - 1);
        limit = (m + 1) * (m + 1);
      }
      return ramp(k);
    });
    x = increasingEnd;
  }
  fillColour(span, ramp(n - 1), x, x1);
}

void Engine::bitmapSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1) {
  const std::uint32_t formIndex = objectWord(fill, object::id);
  if (formIndex >= around.forms.size()) return;
  const FormBits& form = around.forms[formIndex];
  const std::int32_t width = s32(objectWord(fill, fillWord::formWidth)),
                     height = s32(objectWord(fill, fillWord::formHeight)),
                     depth = s32(objectWord(fill, fillWord::formDepth));
  const std::uint32_t words = objectWord(fill, fillWord::formWords),
                      raster = objectWord(fill, fillWord::formRaster),
                      mapSize = objectWord(fill, fillWord::mapSize);
  if (form.words != words || width <= 0 || height <= 0 || depth <= 0 || depth > 32 ||
      !std::has_single_bit(u32(depth)))
    return;
  const std::int64_t p = 32 / depth;
  if (raster != u32((width + p - 1) / p) || std::uint64_t{raster} * u32(height) != words) return;
  if (length::bitmapFill + std::uint64_t{mapSize} > objectWord(fill, object::length)) return;
  const bool tile = objectWord(fill, fillWord::tile) != 0;
  const Orientation at{*this, fill};
  auto place = [&](std::uint32_t u, std::int32_t size) -> std::int64_t {
    if (tile) {
      const std::int64_t range = std::int64_t{size} * 65536;
      std::int64_t value = s32(u) % range;
      if (value < 0) value += range;
      return value / 65536;
    }
    return std::clamp<std::int64_t>(s32(u) / 65536, 0, size - 1);
  };
  paint(around.spanBuffer, *this, x0, x1, [&](std::int32_t x) {
    const std::int64_t col = place(at.u(x), width), row = place(at.v(x), height);
    std::uint32_t pixel;
    if (depth == 32) {
      pixel = form.bits[row * raster + col];
      if (pixel >= 1 && pixel <= 0xFFFFFF) pixel |= 0xFF000000;
    } else {
      const std::uint32_t word = form.bits[row * raster + col / p];
      const std::uint32_t value = (word >> (32 - depth - depth * (col % p))) & ((1u << depth) - 1);
      if (depth == 16) {
        auto widen = [](std::uint32_t c5) { return c5 << 3 | c5 >> 2; };
        pixel = value == 0 ? 0
                           : 0xFF000000 | widen((value >> 10) & 0x1F) << 16 |
                                 widen((value >> 5) & 0x1F) << 8 | widen(value & 0x1F);
      } else {
        pixel = mapSize != 0 && value < mapSize ? objectWord(fill, fillWord::map + value) : 0;
      }
    }
    return uncheckedTransformColor(pixel);
  });
}

bool Engine::fillSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1) {
  const std::uint32_t shift = w[word::aaShift];
  x0 = std::max({x0, s32(w[word::lastSpanRight]), s32(w[word::fillMinX]), 0});
  x1 = std::min<std::int64_t>({x1, std::int64_t{s32(w[word::spanSize])} << shift, s32(w[word::fillMaxX])});
  w[word::spanStart] = u32(std::min(s32(w[word::spanStart]), x0));
  w[word::spanEnd] = u32(std::max(s32(w[word::spanEnd]), x1));
  w[word::lastSpanRight] = u32(std::max(s32(w[word::lastSpanRight]), x1));
  if (x1 <= x0) return false;
  if (fill >= 0x1000000) {
    fillColour(around.spanBuffer, fill, x0, x1);
    return false;
  }
  w[word::lastExportedFill] = fill;
  w[word::lastExportedLeftX] = u32(x0);
  w[word::lastExportedRightX] = u32(x1);
  // A fill value must name a whole record inside the object area; anything else draws nothing.
  if (!holdsObject(fill, length::externalFill) || !holdsObject(fill, objectWord(fill, object::length)))
    return false;
  const std::uint32_t kind = (objectWord(fill, object::type) >> 8) & 0xFF,
                      words = objectWord(fill, object::length);
  switch (kind) {
    case 0:
    case 1: return true;
    case 2:
    case 3:
      if (words < length::gradient || objectWord(fill, fillWord::rampSize) == 0 ||
          objectWord(fill, fillWord::rampSize) > words - length::gradient)
        return false;
      if (kind == 2)
        linearGradientSpan(around.spanBuffer, fill, x0, x1);
      else
        radialGradientSpan(around.spanBuffer, fill, x0, x1);
      return false;
    case 4:
    case 5:
      if (words >= length::bitmapFill) bitmapSpan(around, fill, x0, x1);
      return false;
    default: return false;
  }
}

bool Engine::fillAll(const Surroundings& around, std::int32_t x0, std::int32_t x1) {
  x1 = std::min(x1, s32(w[word::fillMaxX]));
  std::int32_t start = x0, stop = topRightX();
  while (stop < x1 && !stackEmpty()) {
    if (topFill() != 0 && fillSpan(around, topFill(), start, stop)) return true;
    removeFinishedFills(stop);
    start = stop;
    stop = topRightX();
  }
  return topFill() != 0 && fillSpan(around, topFill(), start, x1);
}

bool Engine::findNextExternalFillFromAET(const Surroundings& around) {
  const std::int32_t fillMinX = s32(w[word::fillMinX]), fillMaxX = s32(w[word::fillMaxX]);
  if (w[word::resumeGap]) {
    w[word::resumeGap] = 0;
    const std::int32_t next =
        w[word::aetStart] < w[word::aetUsed] ? edgeX(aetEntry(w[word::aetStart])) : fillMaxX;
    if (fillAll(around, s32(w[word::lastExportedRightX]), next)) return true;
  }
  while (w[word::aetStart] < w[word::aetUsed]) {
    const std::uint32_t edge = aetEntry(w[word::aetStart]);
    const std::int32_t leftX = edgeX(edge);
    if (leftX >= fillMaxX) return false;
    removeFinishedFills(leftX);
    const std::int32_t depth = s32(2 * objectWord(edge, e::z));
    if ((typeOf(edge) & 1) && objectWord(edge, e::lineFill) != 0) {
      if (!needAvailableSpace(3)) return false;
      const std::uint32_t lineFill = objectWord(edge, e::lineFill);
      const std::int32_t rightX = s32(u32(leftX) + objectWord(edge, e::strokeWidth));
      const std::int32_t strokeDepth = s32(u32(depth) + 1);
      if (const std::uint32_t entry = findStackEntry(lineFill, strokeDepth)) {
        if (rightX > s32(w[entry + 2])) w[entry + 2] = u32(rightX);
      } else if (!showFill(lineFill, strokeDepth, rightX)) {
        return false;
      }
      removeFinishedFills(leftX);
    }
    if ((objectWord(edge, object::type) & wideFlag) == 0) {
      if (!needAvailableSpace(6)) return false;
      if (objectWord(edge, e::leftFill) != 0) toggleFill(objectWord(edge, e::leftFill), depth);
      if (objectWord(edge, e::rightFill) != 0) toggleFill(objectWord(edge, e::rightFill), depth);
      removeFinishedFills(leftX);
      if (engineStopped) return false;
    }
    ++w[word::aetStart];
    if (w[word::aetStart] < w[word::aetUsed]) {
      const std::int32_t rightX = edgeX(aetEntry(w[word::aetStart]));
      if (rightX >= fillMinX && fillAll(around, leftX, rightX)) return true;
    } else if (leftX < fillMaxX) {
      return fillAll(around, leftX, fillMaxX);
    }
  }
  return false;
}

void Engine::clearSpanBuffer(std::span<std::uint32_t> span) {
  const std::uint32_t shift = w[word::aaShift];
  const std::int64_t first = std::max<std::int64_t>(0, s32(w[word::spanStart]) >> shift);
  const std::int64_t last =
      std::min<std::int64_t>(s32(w[word::spanSize]), (std::int64_t{s32(w[word::spanEnd])} >> shift) + 1);
  for (std::int64_t i = first; i < last; ++i) span[std::size_t(i)] = 0;
  w[word::spanStart] = w[word::spanSize];
  w[word::spanEnd] = 0;
}

void Engine::displaySpanBufferAt(const Surroundings& around) {
  const std::uint32_t shift = w[word::aaShift];
  const std::int32_t row = s32(w[word::currentY] >> shift);
  if (row < s32(w[word::clipMinY]) || row >= s32(w[word::clipMaxY])) return;
  const std::int32_t right = std::min<std::int64_t>(
      (std::int64_t{s32(w[word::spanEnd])} + s32(w[word::aaLevel]) - 1) >> shift, s32(w[word::clipMaxX]));
  if (right < s32(w[word::clipMinX])) return;
  const std::int32_t left = std::max(s32(w[word::spanStart]) >> shift, s32(w[word::clipMinX]));
  if (left >= s32(w[word::clipMaxX])) return;
  if (around.showRow) around.showRow(around.context, left, right, row);
}

bool Engine::endOfSweep() const {
  return (w[word::getStart] >= w[word::getUsed] && w[word::aetUsed] == 0) ||
         s32(w[word::currentY]) >= s32(w[word::fillMaxY]);
}

// Step 3 of the sweep; answers whether an external fill is waiting.
bool Engine::fillLine(const Surroundings& around) {
  if (w[word::clearSpanBuffer] && (w[word::currentY] & w[word::aaScanMask]) == 0)
    clearSpanBuffer(around.spanBuffer);
  w[word::clearSpanBuffer] = 0;
  if (findNextExternalFillFromAET(around)) {
    setState(waitingForFill);
    stop(externalFill);
    return true;
  }
  if (engineStopped) return false;
  w[word::bufferTop] = w[word::size];
  w[word::lastSpanRight] = 0;
  setState(lineReady);
  return false;
}

void Engine::initializeProcessing(std::span<std::uint32_t> spanBuffer) {
  if (!setUpGET()) return;
  if (w[word::getUsed] != 0) {
    w[word::spanStart] = 0;
    w[word::spanEnd] = u32((std::int64_t{s32(w[word::spanSize])} << w[word::aaShift]) - 1);
    Surroundings around{spanBuffer, {}};
    clearSpanBuffer(around.spanBuffer);
  }
  setState(addingFromGET);
}

// Counts the time of one step of the sweep while timing is on.
class Engine::StepTimer {
 public:
  StepTimer(Engine& engine, Timed pair)
      : engine{engine}, pair{pair}, start{engine.stepClock ? engine.stepClock() : 0} {}
  ~StepTimer() {
    if (engine.stepClock) engine.countTime(pair, start, engine.stepClock());
  }

 private:
  Engine& engine;
  Timed pair;
  std::uint32_t start;
};

// Step 2 of the sweep; answers whether an external edge waits for its first step by the image.
bool Engine::globalEdgeStep() {
  if (moveEdgesFromGETToAET()) return true;
  if (engineStopped) return false;
  w[word::aetStart] = 0;
  w[word::bufferTop] = w[word::size];
  w[word::clearSpanBuffer] = 1;
  setState(fillingLine);
  return false;
}

// Step 4: the last sub-line of a pixel row shows the row, and the sweep may end there.
void Engine::displayStep(const Surroundings& around) {
  if ((w[word::currentY] & w[word::aaScanMask]) == w[word::aaScanMask]) {
    displaySpanBufferAt(around);
    if (endOfSweep()) return setState(finished);
  }
  w[word::aetStart] = 0;
  ++w[word::currentY];
  setState(steppingAET);
}

// Step 5; answers whether an external edge waits to be stepped by the image.
bool Engine::activeEdgeStep() {
  if (stepAET()) return true;
  if (!engineStopped) setState(addingFromGET);
  return false;
}

void Engine::renderScanline(const Surroundings& around) {
  if (state() == setUp) {
    initializeProcessing(around.spanBuffer);
    if (engineStopped) return;
  }
  if (state() == addingFromGET) {
    const StepTimer timer{*this, Timed::globalEdges};
    if (globalEdgeStep()) {
      setState(waitingForEdge);
      return stop(firstStepOfExternalEdge);
    }
    if (engineStopped) return;
  }
  if (state() == fillingLine) {
    const StepTimer timer{*this, Timed::fill};
    if (fillLine(around) || engineStopped) return;
  }
  if (state() == lineReady) {
    const StepTimer timer{*this, Timed::display};
    displayStep(around);
    if (state() == finished) return;
  }
  if (state() == steppingAET) {
    const StepTimer timer{*this, Timed::activeEdges};
    if (activeEdgeStep()) {
      setState(waitingForChange);
      return stop(stepOfExternalEdge);
    }
  }
}

void Engine::renderImage(const Surroundings& around) {
  while (!engineStopped && state() != finished) {
    const std::uint32_t before = state();
    if (before == waitingForEdge || before == waitingForFill || before == waitingForChange) return;
    renderScanline(around);
  }
}

bool Engine::nextGlobalEdgeEntry(std::uint32_t& edge) {
  if (globalEdgeStep()) {
    edge = getEntry(w[word::getStart]);
    ++w[word::getStart];
    w[word::lastExportedEdge] = edge;
    setState(waitingForEdge);
    return false;
  }
  return !engineStopped;
}

void Engine::addActiveEdgeEntry(const std::int32_t (&stepped)[4]) {
  const std::uint32_t edge = w[word::lastExportedEdge];
  for (std::uint32_t i = 0; i < 4; ++i) objectWord(edge, e::x + i) = u32(stepped[i]);
  if (!needAvailableSpace(1)) return;
  if (s32(objectWord(edge, e::lines)) > 0 && !insertAET(edge)) return;
  setState(addingFromGET);
}

bool Engine::nextFillEntry(const Surroundings& around) {
  const bool external = fillLine(around);
  if (external) {
    engineStopped = false;
    w[word::stopReason] = notStopped;
  }
  return !external;
}

void Engine::mergeFill(std::span<const std::uint32_t> pixels, std::span<std::uint32_t> spanBuffer) {
  const std::int32_t left = s32(w[word::lastExportedLeftX]), right = s32(w[word::lastExportedRightX]);
  const std::uint32_t shift = w[word::aaShift], mask = w[word::aaColorMask],
                      colorShift = w[word::aaColorShift];
  for (std::int32_t x = left; x < right; ++x) {
    const std::uint32_t p = pixels[std::size_t(x - left)];
    if (w[word::aaLevel] == 1)
      spanBuffer[std::size_t(x)] = p;
    else
      spanBuffer[u32(x) >> shift] += (p & mask) >> colorShift;
  }
  w[word::spanEnd] = u32(std::max(s32(w[word::spanEnd]), right));
  w[word::lastSpanRight] = u32(std::max(s32(w[word::lastSpanRight]), right));
  w[word::resumeGap] = 1;
  setState(fillingLine);
}

void Engine::displaySpanBuffer(const Surroundings& around) { displayStep(around); }

bool Engine::nextActiveEdgeEntry(std::uint32_t& edge) {
  if (state() == finished) return true;
  if (activeEdgeStep()) {
    edge = aetEntry(w[word::aetStart]);
    w[word::lastExportedEdge] = edge;
    setState(waitingForChange);
    return false;
  }
  return !engineStopped;
}

void Engine::changedActiveEdgeEntry(const std::int32_t (&stepped)[4]) {
  const std::uint32_t edge = w[word::lastExportedEdge];
  for (std::uint32_t i = 0; i < 4; ++i) objectWord(edge, e::x + i) = u32(stepped[i]);
  if (s32(objectWord(edge, e::lines)) > 0) {
    resortAETEntry(w[word::aetStart]);
    ++w[word::aetStart];
  } else {
    removeAETEntry(w[word::aetStart]);
  }
  setState(steppingAET);
}

}  // namespace jexlet::q2d
