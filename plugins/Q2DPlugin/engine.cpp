#include "plugins/Q2DPlugin/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace jexlet::q2d {
namespace {

constexpr std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
constexpr std::uint32_t u32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

float floatAt(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// A double to an integer the way the engine's conversions go: out of range and NaN give 0x80000000.
std::int32_t truncated(double value) {
  if (!(value >= -2147483648.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t clampByte(double value) { return std::clamp(truncated(value), 0, 255); }

// Edge words.
namespace e {
enum : std::uint32_t {
  x = 4,
  y,
  z,
  lines,
  leftFill,
  rightFill,
  xDir = 10,
  yDir,
  xInc,
  error,
  errorInc,
  errorDec,
  fx = 10,
  fy,
  dfx,
  dfy,
  ddfx,
  ddfy,
  lineFill = 16,
  strokeWidth,
  entry,
  exit,
  lineWidth,
  finalX,
  second,
};
}  // namespace e

constexpr std::uint32_t wideFlag = 0x10000;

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

std::int32_t Engine::check(std::span<const std::uint32_t> buffer) {
  if (buffer.size() < minimumBufferWords) return 107;
  if (buffer[word::magic] != magicNumber) return 108;
  if (buffer[word::size] != buffer.size()) return 109;
  if (buffer[word::headerSize] != headerWords) return 110;
  const std::uint64_t areas =
      std::uint64_t{headerWords} + buffer[word::objUsed] + buffer[word::getUsed] + buffer[word::aetUsed];
  if (areas > buffer[word::size] || buffer[word::bufferTop] < areas ||
      buffer[word::bufferTop] > buffer[word::size] || s32(buffer[word::getStart]) < 0 ||
      s32(buffer[word::aetStart]) < 0)
    return 111;
  return 0;
}

void Engine::setAALevel(std::int32_t requested) {
  struct Row {
    std::uint32_t level, shift, colorShift, colorMask, scanMask, halfPixel;
  };
  const Row row = requested < 2   ? Row{1, 0, 0, 0xFFFFFFFF, 0, 0}
                  : requested < 4 ? Row{2, 1, 2, 0xFCFCFCFC, 1, 1}
                                  : Row{4, 2, 4, 0xF0F0F0F0, 3, 2};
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
    return std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y);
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
  return fill == 0 || fill >= 0x1000000 || (fill < objectsUsed && (objectWord(fill, 0) & 0xFF00) != 0);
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
  objectWord(index, 0) = objectType;
  objectWord(index, 1) = words;
  return true;
}

// Shapes.

void Engine::loadLine(Point start, Point end, std::int32_t lineWidth, std::uint32_t lineFill,
                      std::uint32_t leftFill, std::uint32_t rightFill) {
  const bool wide = lineFill != 0 && lineWidth != 0;
  std::uint32_t edge;
  if (!allocateObject(wide ? 21 : 16, wide ? type::wideLine : type::line, edge)) return;
  const bool fromStart = start.y <= end.y;
  const Point upper = fromStart ? start : end, lower = fromStart ? end : start;
  const std::int32_t half = wide ? lineWidth / 2 : 0;
  objectWord(edge, e::x) = u32(upper.x);
  objectWord(edge, e::y) = u32(std::int64_t{upper.y} - half);
  objectWord(edge, e::z) = w[word::currentZ];
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
  objectWord(edge, e::yDir) = fromStart ? 1 : u32(-1);
  objectWord(edge, 14) = u32(lower.x);
  objectWord(edge, 15) = u32(std::int64_t{lower.y} - half);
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

std::uint32_t Engine::cutPiece(std::uint32_t d, double t) {
  std::int32_t p[6];
  for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
  std::int32_t left[2], right[2], shared[2];
  for (std::uint32_t c = 0; c < 2; ++c) {
    left[c] = p[c] + truncated(t * (static_cast<double>(p[2 + c]) - p[c]));
    right[c] = p[2 + c] + truncated(t * (static_cast<double>(p[4 + c]) - p[2 + c]));
    shared[c] = left[c] + truncated(t * (static_cast<double>(right[c]) - left[c]));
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

std::uint32_t Engine::halvePiece(std::uint32_t d) {
  std::int32_t p[6];
  for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
  std::int32_t left[2], right[2], shared[2];
  for (std::uint32_t c = 0; c < 2; ++c) {
    left[c] = p[c] + (p[2 + c] - p[c]) / 2;
    right[c] = p[2 + c] + (p[4 + c] - p[2 + c]) / 2;
    shared[c] = right[c] + (left[c] - right[c]) / 2;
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
    if (!allocateObject(wide ? 28 : 16, wide ? type::wideBezier : type::bezier, edge)) return;
    std::int32_t p[6];
    for (std::uint32_t i = 0; i < 6; ++i) p[i] = piece(d, i);
    if (p[5] < p[1]) std::swap(p[0], p[4]), std::swap(p[1], p[5]);
    const std::uint32_t at[6] = {e::x, e::y, 12, 13, 14, 15};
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
  if (!allocateObject(4, type::externalFill, fill)) return 0;
  objectWord(fill, 2) = u32(id);
  return fill;
}

void Engine::addExternalEdge(std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t z,
                             std::uint32_t leftFill, std::uint32_t rightFill) {
  std::uint32_t edge;
  if (!allocateObject(10, type::externalEdge, edge)) return;
  objectWord(edge, 2) = u32(id);
  objectWord(edge, e::x) = u32(x);
  objectWord(edge, e::y) = u32(y);
  objectWord(edge, e::z) = u32(z);
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
}

void Engine::setOrientation(std::uint32_t fill, Point origin, Point direction, Point normal,
                            std::int32_t wSize, std::int32_t hSize) {
  const std::int64_t dx = std::int64_t{direction.x} - origin.x, dy = std::int64_t{direction.y} - origin.y;
  const std::int64_t ex = std::int64_t{normal.x} - origin.x, ey = std::int64_t{normal.y} - origin.y;
  const std::int32_t dLength = s32(u32(dx * dx + dy * dy)), eLength = s32(u32(ex * ex + ey * ey));
  objectWord(fill, 4) = u32(origin.x);
  objectWord(fill, 5) = u32(origin.y);
  auto scaled = [](std::int32_t size, std::int64_t c, std::int32_t length) {
    return u32(truncated(size * double(c) * 65536.0 / length));
  };
  objectWord(fill, 6) = dLength > 0 ? scaled(wSize, dx, dLength) : 0;
  objectWord(fill, 7) = dLength > 0 ? scaled(wSize, dy, dLength) : 0;
  objectWord(fill, 8) = eLength > 0 ? scaled(hSize, ex, eLength) : 0;
  objectWord(fill, 9) = eLength > 0 ? scaled(hSize, ey, eLength) : 0;
}

std::uint32_t Engine::addGradient(std::span<const std::uint32_t> ramp, bool radial, Point origin,
                                  Point direction, Point normal) {
  std::uint32_t fill;
  const auto n = static_cast<std::uint32_t>(ramp.size());
  if (!allocateObject(12 + n, radial ? type::radialGradient : type::linearGradient, fill)) return 0;
  for (std::uint32_t i = 0; i < n; ++i)
    objectWord(fill, 12 + i) = w[word::colorTransformOn] ? transformColor(ramp[i]) : ramp[i];
  objectWord(fill, 10) = n;
  setOrientation(fill, origin, direction, normal, s32(n), s32(n));
  return engineStopped ? 0 : fill;
}

std::uint32_t Engine::addBitmapFill(const BitmapForm& form, std::span<const std::uint32_t> colourMap,
                                    bool tile, Point origin, Point direction, Point normal,
                                    std::int32_t formIndex) {
  std::uint32_t fill;
  const auto c = static_cast<std::uint32_t>(colourMap.size());
  if (!allocateObject(18 + c, type::bitmapFill, fill)) return 0;
  for (std::uint32_t i = 0; i < c; ++i)
    objectWord(fill, 18 + i) = w[word::colorTransformOn] ? transformColor(colourMap[i]) : colourMap[i];
  const std::int32_t p = 32 / form.depth;
  objectWord(fill, 2) = u32(formIndex - 1);
  objectWord(fill, 10) = u32(form.width);
  objectWord(fill, 11) = u32(form.height);
  objectWord(fill, 12) = u32(form.depth);
  objectWord(fill, 13) = form.bitsWords;
  objectWord(fill, 14) = u32((std::int64_t{form.width} + p - 1) / p);
  objectWord(fill, 15) = c;
  objectWord(fill, 16) = tile;
  setOrientation(fill, origin, direction, normal, form.width, form.height);
  return engineStopped ? 0 : fill;
}

// Edge stepping.

void Engine::lineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperX = edgeX(edge), upperY = edgeY(edge);
  const std::int32_t lowerX = s32(objectWord(edge, 14)), lowerY = s32(objectWord(edge, 15));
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
    error = dx < 0 ? 1 - dy : 0;
    if (dy > 0 && adx >= u32(dy)) {
      increment = direction * s32(adx / u32(dy));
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
  for (std::int32_t line = upperY; line < y; ++line) lineStep(edge);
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

void Engine::wideCounters(std::uint32_t edge) {
  const std::int32_t width = s32(objectWord(edge, e::lineWidth));
  const std::int32_t entry = s32(++objectWord(edge, e::entry)), exit = s32(++objectWord(edge, e::exit));
  if (entry >= width / 2) objectWord(edge, 0) &= ~wideFlag;
  if (exit >= 0) objectWord(edge, 0) |= wideFlag;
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

void Engine::wideLineFirstStep(std::uint32_t edge, std::int32_t y) {
  const std::int32_t upperY = edgeY(edge);
  lineFirstStep(edge, upperY);
  const std::int32_t width = s32(objectWord(edge, e::lineWidth)), height = s32(objectWord(edge, e::errorDec));
  const std::int32_t half = width / 2;
  objectWord(edge, e::x) -= u32(half);
  objectWord(edge, e::lines) = u32(std::int64_t{height} + width);
  const std::int32_t increment = s32(objectWord(edge, e::xInc));
  if (s32(objectWord(edge, e::xDir)) == -1) {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} - increment);
    objectWord(edge, e::x) += u32(increment);
  } else {
    objectWord(edge, e::strokeWidth) = u32(std::int64_t{width} + increment);
  }
  objectWord(edge, e::entry) = 0;
  const std::int32_t exit = s32(u32(-std::int64_t{height} - half));
  objectWord(edge, e::exit) = u32(exit);
  if (exit < 0 && half <= 0)
    objectWord(edge, 0) &= ~wideFlag;
  else
    objectWord(edge, 0) |= wideFlag;
  for (std::int32_t line = upperY; line < y; ++line) {
    wideLineStep(edge);
    --objectWord(edge, e::lines);
  }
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
  const Point p0{edgeX(edge), edgeY(edge)}, p1{s32(objectWord(edge, 12)), s32(objectWord(edge, 13))},
      p2{s32(objectWord(edge, 14)), s32(objectWord(edge, 15))};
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
  const std::int32_t lowerX = s32(objectWord(edge, 14)), upperY = edgeY(edge);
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
  objectWord(edge, e::lines) = u32(std::int64_t{height} + width);
  objectWord(edge, e::entry) = 0;
  const std::int32_t exit = s32(u32(-std::int64_t{height} - half));
  objectWord(edge, e::exit) = u32(exit);
  if (exit < 0 && half <= 0)
    objectWord(edge, 0) &= ~wideFlag;
  else
    objectWord(edge, 0) |= wideFlag;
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
  for (std::uint32_t object = 0; object < objectsUsed;) {
    const std::uint32_t length = objectWord(object, 1);
    if (length == 0 || length > objectsUsed - object) break;
    const std::uint32_t t = typeOf(object);
    const std::uint32_t here = object;
    object += length;
    if ((t & 0xFF00) != 0 || (t & 0xFF) == 0 || edgeY(here) >= fillMaxY) continue;
    if (t != type::externalEdge) {
      const std::int64_t width = (t & 1) ? s32(objectWord(here, e::lineWidth)) : 0;
      const bool curve = t == type::bezier || t == type::wideBezier;
      const std::int64_t lowerY = s32(objectWord(here, 15));
      const bool reachesLeft = edgeX(here) - width < fillMaxX ||
                               s32(objectWord(here, 14)) - width < fillMaxX ||
                               (curve && s32(objectWord(here, 12)) - width < fillMaxX);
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

}  // namespace

void Engine::linearGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int32_t n = s32(objectWord(fill, 10));
  const std::int32_t y = s32(w[word::currentY]);
  const std::uint32_t ox = objectWord(fill, 4), oy = objectWord(fill, 5), dsx = objectWord(fill, 6),
                      dsy = objectWord(fill, 7);
  auto index = [&](std::int32_t x) { return s32((u32(x) - ox) * dsx + (u32(y) - oy) * dsy) / 65536; };
  auto ramp = [&](std::int32_t i) { return objectWord(fill, 12 + u32(std::clamp(i, 0, n - 1))); };
  auto inside = [&](std::int32_t i) { return i >= 0 && i < n; };
  std::int32_t x = x0;
  while (x < x1 && !inside(index(x))) ++x;
  fillColour(span, ramp(index(x)), x0, x);
  const std::int32_t start = x;
  while (x < x1 && inside(index(x))) ++x;
  paint(span, *this, start, x, [&](std::int32_t at) { return ramp(index(at)); });
  fillColour(span, ramp(index(x)), x, x1);
}

void Engine::radialGradientSpan(std::span<std::uint32_t> span, std::uint32_t fill, std::int32_t x0,
                                std::int32_t x1) {
  const std::int64_t n = s32(objectWord(fill, 10));
  const std::int32_t y = s32(w[word::currentY]);
  const std::uint32_t ox = objectWord(fill, 4), oy = objectWord(fill, 5);
  const std::uint32_t dsx = objectWord(fill, 6), dsy = objectWord(fill, 7), dtx = objectWord(fill, 8),
                      dty = objectWord(fill, 9);
  auto r2At = [&](std::int32_t x) {
    const std::int64_t s = s32((u32(x) - ox) * dsx + (u32(y) - oy) * dsy) / 65536;
    const std::int64_t t = s32((u32(x) - ox) * dtx + (u32(y) - oy) * dty) / 65536;
    return s * s + t * t;
  };
  auto rounded = [](std::int64_t r2) { return static_cast<std::int64_t>(std::sqrt(double(r2)) + 0.5); };
  auto ramp = [&](std::int64_t i) {
    return objectWord(fill, 12 + u32(std::clamp<std::int64_t>(i, 0, n - 1)));
  };
  const std::int64_t outer = (n - 1) * (n - 1);
  std::int32_t x = x0;
  while (x < x1 && r2At(x) >= outer) ++x;
  fillColour(span, ramp(n - 1), x0, x);
  // Towards the centre the index falls.
  const std::int32_t centre = s32(ox);
  const std::int32_t decreasingEnd = std::min(x1, std::max(x, centre));
  if (x < decreasingEnd) {
    std::int64_t k = std::clamp<std::int64_t>(rounded(r2At(x)), 0, n - 1);
    paint(span, *this, x, decreasingEnd, [&](std::int32_t at) {
      const std::int64_t r2 = r2At(at);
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
    paint(span, *this, x, increasingEnd, [&](std::int32_t at) {
      const std::int64_t r2 = r2At(at);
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
  const std::uint32_t formIndex = objectWord(fill, 2);
  if (formIndex >= around.forms.size()) return;
  const FormBits& form = around.forms[formIndex];
  const std::int32_t width = s32(objectWord(fill, 10)), height = s32(objectWord(fill, 11)),
                     depth = s32(objectWord(fill, 12));
  const std::uint32_t words = objectWord(fill, 13), raster = objectWord(fill, 14),
                      mapSize = objectWord(fill, 15);
  if (form.words != words || width <= 0 || height <= 0 || depth <= 0 || depth > 32 ||
      !std::has_single_bit(u32(depth)))
    return;
  const std::int64_t p = 32 / depth;
  if (raster != u32((width + p - 1) / p) || std::uint64_t{raster} * u32(height) != words) return;
  if (18 + std::uint64_t{mapSize} > objectWord(fill, 1)) return;
  const bool tile = objectWord(fill, 16) != 0;
  const std::int32_t y = s32(w[word::currentY]);
  const std::uint32_t ox = objectWord(fill, 4), oy = objectWord(fill, 5);
  const std::uint32_t dsx = objectWord(fill, 6), dsy = objectWord(fill, 7), dtx = objectWord(fill, 8),
                      dty = objectWord(fill, 9);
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
    const std::uint32_t u = (u32(x) - ox) * dsx + (u32(y) - oy) * dsy,
                        v = (u32(x) - ox) * dtx + (u32(y) - oy) * dty;
    const std::int64_t col = place(u, width), row = place(v, height);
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
        pixel = mapSize != 0 && value < mapSize ? objectWord(fill, 18 + value) : 0;
      }
    }
    return uncheckedTransformColor(pixel);
  });
}

bool Engine::fillSpan(const Surroundings& around, std::uint32_t fill, std::int32_t x0, std::int32_t x1) {
  const std::uint32_t shift = w[word::aaShift];
  x0 = std::max({x0, s32(w[word::lastSpanRight]), s32(w[word::fillMinX])});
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
  if (fill >= objectsUsed || objectWord(fill, 1) < 4 || objectWord(fill, 1) > objectsUsed - fill)
    return false;
  const std::uint32_t kind = (objectWord(fill, 0) >> 8) & 0xFF;
  switch (kind) {
    case 0:
    case 1: return true;
    case 2:
    case 3:
      if (objectWord(fill, 1) < 12 || objectWord(fill, 10) == 0 ||
          objectWord(fill, 10) > objectWord(fill, 1) - 12)
        return false;
      if (kind == 2)
        linearGradientSpan(around.spanBuffer, fill, x0, x1);
      else
        radialGradientSpan(around.spanBuffer, fill, x0, x1);
      return false;
    case 4:
    case 5:
      if (objectWord(fill, 1) >= 18) bitmapSpan(around, fill, x0, x1);
      return false;
    default: return false;
  }
}

bool Engine::fillAll(const Surroundings& around, std::int32_t x0, std::int32_t x1) {
  x1 = std::min(x1, s32(w[word::fillMaxX]));
  std::int32_t start = x0, stop = topRightX();
  while (stop < x1) {
    if (topFill() != 0 && fillSpan(around, topFill(), start, stop)) return true;
    removeFinishedFills(stop);
    start = stop;
    stop = topRightX();
  }
  return topFill() != 0 && fillSpan(around, topFill(), start, x1);
}

bool Engine::findNextExternalFill(const Surroundings& around) {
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
    const std::int32_t depth = 2 * s32(objectWord(edge, e::z));
    if ((typeOf(edge) & 1) && objectWord(edge, e::lineFill) != 0) {
      if (!needAvailableSpace(3)) return false;
      const std::uint32_t lineFill = objectWord(edge, e::lineFill);
      const std::int32_t rightX = s32(u32(leftX) + objectWord(edge, e::strokeWidth));
      if (const std::uint32_t entry = findStackEntry(lineFill, depth + 1)) {
        if (rightX > s32(w[entry + 2])) w[entry + 2] = u32(rightX);
      } else if (!showFill(lineFill, depth + 1, rightX)) {
        return false;
      }
      removeFinishedFills(leftX);
    }
    if ((objectWord(edge, 0) & wideFlag) == 0) {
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

void Engine::showRow(const Surroundings& around) {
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
  if (findNextExternalFill(around)) {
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

void Engine::renderScanline(const Surroundings& around) {
  if (state() == setUp) {
    initializeProcessing(around.spanBuffer);
    if (engineStopped) return;
  }
  if (state() == addingFromGET) {
    const StepTimer timer{*this, Timed::globalEdges};
    if (moveEdgesFromGETToAET()) {
      setState(waitingForEdge);
      stop(firstStepOfExternalEdge);
      return;
    }
    if (engineStopped) return;
    w[word::aetStart] = 0;
    w[word::bufferTop] = w[word::size];
    w[word::clearSpanBuffer] = 1;
    setState(fillingLine);
  }
  if (state() == fillingLine) {
    const StepTimer timer{*this, Timed::fill};
    if (fillLine(around) || engineStopped) return;
  }
  if (state() == lineReady) {
    if ((w[word::currentY] & w[word::aaScanMask]) == w[word::aaScanMask]) {
      const StepTimer timer{*this, Timed::display};
      showRow(around);
      if (endOfSweep()) return setState(finished);
    }
    w[word::aetStart] = 0;
    ++w[word::currentY];
    setState(steppingAET);
  }
  if (state() == steppingAET) {
    const StepTimer timer{*this, Timed::activeEdges};
    if (stepAET()) {
      setState(waitingForChange);
      stop(stepOfExternalEdge);
      return;
    }
    if (engineStopped) return;
    setState(addingFromGET);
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
  if (moveEdgesFromGETToAET()) {
    edge = getEntry(w[word::getStart]);
    ++w[word::getStart];
    w[word::lastExportedEdge] = edge;
    setState(waitingForEdge);
    return false;
  }
  if (engineStopped) return false;
  w[word::aetStart] = 0;
  w[word::bufferTop] = w[word::size];
  w[word::clearSpanBuffer] = 1;
  setState(fillingLine);
  return true;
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

void Engine::displaySpanBuffer(const Surroundings& around) {
  if ((w[word::currentY] & w[word::aaScanMask]) == w[word::aaScanMask]) {
    showRow(around);
    if (endOfSweep()) return setState(finished);
  }
  w[word::aetStart] = 0;
  ++w[word::currentY];
  setState(steppingAET);
}

bool Engine::nextActiveEdgeEntry(std::uint32_t& edge) {
  if (state() == finished) return true;
  if (stepAET()) {
    edge = aetEntry(w[word::aetStart]);
    w[word::lastExportedEdge] = edge;
    setState(waitingForChange);
    return false;
  }
  if (engineStopped) return false;
  setState(addingFromGET);
  return true;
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
