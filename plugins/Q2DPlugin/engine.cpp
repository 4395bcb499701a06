// The work buffer itself: its header and checks, the settings of state 0, the transforms of points,
// widths and colours, the space rule, and the objects that are no lines or curves.

#include "plugins/Q2DPlugin/engine.h"

#include "plugins/Q2DPlugin/failure_codes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace jexlet::q2d {
namespace {

namespace e = edge;

// Floats live in the 32-bit work words by bit pattern, so a word must be read back through this
// and not by a numeric cast: 1.0f is stored as 0x3F800000.
float floatAt(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Converts to an integer before limiting, so the result fits one 8-bit colour channel: 300.0 gives
// 255 and -4.0 gives 0.
std::int32_t clampByte(double value) { return std::clamp(truncated(value), 0, 255); }

// Whether `index` names an edge that lies inside the object area; the stepping and the fill pass
// read and write every word of its type.
bool edgeInside(std::span<const std::uint32_t> buffer, std::uint32_t objUsed, std::uint32_t index) {
  // Must come first: it keeps the type read inside the object area and stops the subtraction below
  // from wrapping.
  if (index >= objUsed) return false;
  const std::uint32_t words = edgeLength(buffer[headerWords + index] & 0xFFFF);
  // A length of 0 marks a type that is no edge. With objUsed 20 and index 12, an edge of 8 words
  // fits and one of 9 is refused.
  return words != 0 && words <= objUsed - index;
}

// Compares six consecutive header words with whole rows of the table, so a mixture of values from
// two rows is refused. It relies on those words lying in the order that setAALevel fills.
bool isOneOfTheLevels(std::span<const std::uint32_t> buffer) {
  return std::any_of(std::begin(antiAliasingLevels), std::end(antiAliasingLevels),
                     [&](const AntiAliasing& a) {
                       const std::uint32_t* at = &buffer[word::aaLevel];
                       return at[0] == a.level && at[1] == a.shift && at[2] == a.colorShift &&
                              at[3] == a.colorMask && at[4] == a.scanMask && at[5] == a.halfPixel;
                     });
}

}  // namespace

// Requires room for the header and four more words, since the size isn't tested here.
void Engine::initialise(std::span<std::uint32_t> buffer) {
  const auto size = static_cast<std::uint32_t>(buffer.size());
  buffer[word::magic] = magicNumber;
  buffer[word::size] = size;
  // With the top at the end of the buffer the fill stack is empty, and it grows downwards from
  // there.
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
  // Two rows of three, each row holding the x factor, the y factor and the translation, in the
  // order transformPoint reads them.
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  for (std::uint32_t i = 0; i < 6; ++i) buffer[word::edgeTransform + i] = bitsOf(identity[i]);
  buffer[word::edgeTransformOn] = 0;
  // Four pairs of scale and offset, for red, green, blue and alpha in that order.
  for (std::uint32_t i = 0; i < 4; ++i) {
    buffer[word::colorTransform + 2 * i] = bitsOf(1.0f);
    buffer[word::colorTransform + 2 * i + 1] = bitsOf(0.0f);
  }
  buffer[word::colorTransformOn] = 0;
  // A four-word object takes index 0, matching objUsed above. No later object can then get index
  // 0, which leaves 0 free to mean "no fill" and "allocation failed".
  buffer[headerWords] = type::externalFill;
  buffer[headerWords + 1] = 4;
  buffer[headerWords + 2] = 0;
  buffer[headerWords + 3] = 0;
}

// The image owns the buffer and may have written anything into it, so every word that the sweep
// uses as an index or a size is checked here before it is used: the areas, the positions in the
// tables, the fill stack's whole entries, the edges the tables name and, while the sweep runs, the
// anti-aliasing words.
std::int32_t Engine::check(std::span<const std::uint32_t> buffer) {
  // Has to precede the other tests, as they read header words by fixed position.
  if (buffer.size() < minimumBufferWords) return code::bufferTooSmall;
  if (buffer[word::magic] != magicNumber) return code::badMagic;
  if (buffer[word::size] != buffer.size()) return code::badSize;
  if (buffer[word::headerSize] != headerWords) return code::badHeaderSize;
  const std::uint32_t objUsed = buffer[word::objUsed], getUsed = buffer[word::getUsed],
                      aetUsed = buffer[word::aetUsed], top = buffer[word::bufferTop],
                      size = buffer[word::size];
  // Summed in 64 bits, so that huge counts can't wrap round to a small total and pass.
  const std::uint64_t areas = std::uint64_t{headerWords} + objUsed + getUsed + aetUsed;
  // The words from the top to the end are stack entries of three words: with size 1000, a top of
  // 994 holds two entries, while 995 is refused.
  if (areas > size || top < areas || top > size || (size - top) % 3 != 0 ||
      buffer[word::getStart] > getUsed || buffer[word::aetStart] > aetUsed)
    return code::badAreas;
  const std::uint32_t state = buffer[word::state];
  // Outside these states the anti-aliasing words aren't tested, so code that runs in other states
  // can't rely on them having passed here.
  if (state >= addingFromGET && state <= waitingForChange && !isOneOfTheLevels(buffer)) return code::badAreas;
  // These 32-bit sums can't wrap, because the total of the areas is already known to fit the
  // buffer.
  const std::uint32_t get = headerWords + objUsed, aet = get + getUsed;
  // Entries before getStart are skipped here, whereas the other table is checked from its first
  // entry, wherever its start stands.
  for (std::uint32_t i = buffer[word::getStart]; i < getUsed; ++i)
    if (!edgeInside(buffer, objUsed, buffer[get + i])) return code::badAreas;
  for (std::uint32_t i = 0; i < aetUsed; ++i)
    if (!edgeInside(buffer, objUsed, buffer[aet + i])) return code::badAreas;
  return 0;
}

// Rounds a request down to a supported row: below 2, negatives included, takes the first, 2 and 3
// the second, and 4 or more the third.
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
  // The offset is folded into the translation now, because transformPoint doesn't add it when a
  // transform is on. An offset changed later has no effect on points until this is called again.
  w[word::edgeTransform + 2] = bitsOf(transform[2] + static_cast<float>(s32(w[word::offsetX])));
  w[word::edgeTransform + 5] = bitsOf(transform[5] + static_cast<float>(s32(w[word::offsetY])));
  w[word::edgeTransformOn] = 1;
}

// Odd positions are offsets, scaled here from fractions to the 0 to 255 channel range: 0.5 becomes
// 128. Even positions are factors and stay as given.
void Engine::setColorTransform(const float (&transform)[8]) {
  for (std::uint32_t i = 0; i < 8; ++i)
    w[word::colorTransform + i] = bitsOf(i % 2 ? transform[i] * 256.0f : transform[i]);
  w[word::colorTransformOn] = 1;
}

Point Engine::transformPoint(double x, double y) const {
  // A level of 0 counts as 1, so points don't all collapse to the origin.
  const std::int32_t level = std::max<std::int32_t>(1, s32(w[word::aaLevel]));
  if (w[word::edgeTransformOn]) {
    auto a = [&](std::uint32_t i) { return double{floatAt(w[word::edgeTransform + i])}; };
    return {truncated(level * (a(0) * x + a(1) * y + a(2))), truncated(level * (a(3) * x + a(4) * y + a(5)))};
  }
  // Without a transform the fraction is dropped before scaling: x 10.7 with offset 5 at level 4
  // gives (10 + 5) * 4 = 60. The transformed path above keeps the fraction until after the
  // scaling.
  return {s32(u32((static_cast<std::int64_t>(x) + s32(w[word::offsetX])) * level)),
          s32(u32((static_cast<std::int64_t>(y) + s32(w[word::offsetY])) * level))};
}

// Measures how long the width becomes along x and along y, and takes the shorter, at least 1 so
// that a thin line doesn't vanish. Taking distances from the transformed origin cancels the
// translation.
std::int32_t Engine::transformWidth(std::int32_t width) const {
  if (width == 0) return 0;
  const Point p0 = transformPoint(0, 0), p1 = transformPoint(width * 256.0, 0),
              p2 = transformPoint(0, width * 256.0);
  auto distance = [](Point a, Point b) {
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  // The points were taken 256 times too far out to keep fractions; adding 128 rounds to nearest.
  // Width 3 at level 4 without a transform gives (3072 + 128) / 256 = 12.
  const std::int64_t d1 = (truncated(distance(p0, p1)) + std::int64_t{128}) / 256;
  const std::int64_t d2 = (truncated(distance(p0, p2)) + std::int64_t{128}) / 256;
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min(d1, d2)));
}

// Accepts any fill word. Values below 0x1000000 have no alpha bits and are object indexes, so they
// pass unchanged; beyond that test alpha is at least 1 and can be divided by.
std::uint32_t Engine::transformColor(std::uint32_t fill) {
  if (fill == 0) return 0;
  if (fill < 0x1000000) return fill;
  std::int32_t a = fill >> 24, r = (fill >> 16) & 0xFF, g = (fill >> 8) & 0xFF, b = fill & 0xFF;
  if (w[word::colorTransformOn]) {
    auto t = [&](std::uint32_t i) { return double{floatAt(w[word::colorTransform + i])}; };
    // Colour channels are scaled by the same ratio as alpha, which keeps them premultiplied. With
    // alpha 128, red 64 and an alpha factor of 0.5, the ratio is 0.5 and the result is alpha 64,
    // red 32.
    const double ratio = (a * t(6) + t(7)) / a;
    const std::int32_t alpha = clampByte(ratio * a);
    r = clampByte((r * t(0) + t(1)) * ratio);
    g = clampByte((g * t(2) + t(3)) * ratio);
    b = clampByte((b * t(4) + t(5)) * ratio);
    a = alpha;
  }
  if (a == 0) return 0;
  // The colour is still returned after the stop, so callers must look at engineStopped before
  // using the result.
  if (a != 255 && w[word::needsFlush]) stop(translucentWhileFlushing);
  return u32(a) << 24 | u32(r) << 16 | u32(g) << 8 | u32(b);
}

// Treats the four channels independently, without the alpha ratio of transformColor, and can't
// stop the engine.
std::uint32_t Engine::uncheckedTransformColor(std::uint32_t pixel) const {
  if (!w[word::colorTransformOn]) return pixel;
  auto t = [&](std::uint32_t i) { return floatAt(w[word::colorTransform + i]); };
  auto channel = [&](std::uint32_t shift, std::uint32_t i) {
    const float value = static_cast<float>((pixel >> shift) & 0xFF) * t(i) + t(i + 1);
    return std::clamp(truncated(value), 0, 255);
  };
  const std::int32_t alpha = channel(24, 6);
  // Nearly transparent results become fully transparent: alpha 30 halved is 15 and gives 0, while
  // 32 halved is 16 and is kept. With the transform off, faint pixels pass untouched.
  if (alpha <= 15) return 0;
  return u32(alpha) << 24 | u32(channel(16, 0)) << 16 | u32(channel(8, 2)) << 8 | u32(channel(0, 4));
}

// Accepts no fill, a colour with some alpha, or the index of an object whose type has a fill bit
// in 0xFF00. The bound is tested before the type is read.
bool Engine::isValidFill(std::uint32_t fill) const {
  return fill == 0 || fill >= 0x1000000 ||
         (fill < objectsUsed && (objectWord(fill, object::type) & 0xFF00) != 0);
}

// Objects and tables grow up towards the fill stack, and may exactly meet it. A failure also stops
// the engine with noSpace.
bool Engine::needAvailableSpace(std::uint32_t words) {
  if (std::uint64_t{headerWords} + objectsUsed + w[word::getUsed] + w[word::aetUsed] + words >
      w[word::bufferTop]) {
    stop(noSpace);
    return false;
  }
  return true;
}

// Opens a gap between the object area and the tables behind it. Indexes count from the end of the
// header, so existing ones stay valid, but pointers into the tables don't. On failure index is
// left unset.
bool Engine::allocateObject(std::uint32_t words, std::uint32_t objectType, std::uint32_t& index) {
  if (!needAvailableSpace(words)) return false;
  const std::uint32_t base = getBase(), tables = w[word::getUsed] + w[word::aetUsed];
  // Old and new places can overlap, hence memmove; the base must be taken before objectsUsed
  // grows.
  std::memmove((w.data() + (base + words)), (w.data() + (base)), tables * 4);
  index = objectsUsed;
  objectsUsed += words;
  // The gap still holds old table entries, so it is cleared; fields that a caller doesn't set are
  // therefore 0.
  std::fill_n((w.data() + (headerWords + index)), words, 0u);
  objectWord(index, object::type) = objectType;
  objectWord(index, object::length) = words;
  return true;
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
  // Nothing is returned, so a lack of space shows just in the engine's stop.
  if (!allocateObject(length::externalEdge, type::externalEdge, edge)) return;
  objectWord(edge, object::id) = u32(id);
  objectWord(edge, e::x) = u32(x);
  objectWord(edge, e::y) = u32(y);
  objectWord(edge, e::z) = u32(z);
  objectWord(edge, e::leftFill) = leftFill;
  objectWord(edge, e::rightFill) = rightFill;
}

// Stores how far the fill's two coordinates advance per unit of x and y, in 16.16 fixed point:
// size * component / squared length. For size 256 and a direction (128, 0) from the origin, dsx is
// 256 * 128 * 65536 / 16384 = 131072, or 2.0.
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
  // A squared length that isn't positive, as when both points coincide, gives zero steps and
  // avoids the division.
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
  // transformColor may have stopped the engine while the ramp was copied; the object then stays
  // allocated, but the caller gets 0.
  return engineStopped ? 0 : fill;
}

std::uint32_t Engine::addBitmapFill(const BitmapForm& form, std::span<const std::uint32_t> colourMap,
                                    bool tile, Point origin, Point direction, Point normal,
                                    std::int32_t formIndex) {
  std::uint32_t fill;
  const auto c = static_cast<std::uint32_t>(colourMap.size());
  // The colour map is stored inside the object, after its fixed words, so its length adds to the
  // allocation.
  if (!allocateObject(length::bitmapFill + c, type::bitmapFill, fill)) return 0;
  for (std::uint32_t i = 0; i < c; ++i)
    objectWord(fill, fillWord::map + i) =
        w[word::colorTransformOn] ? transformColor(colourMap[i]) : colourMap[i];
  // Pixels per 32-bit word, so depth must be from 1 to 32. The raster below rounds up to whole
  // words: at depth 8 and width 10 it is (10 + 3) / 4 = 3.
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

}  // namespace jexlet::q2d
