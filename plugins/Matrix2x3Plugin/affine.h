// Affine transforms of the plane, kept as six single-precision numbers a11 a12 a13 a21 a22 a23 that
// map (x, y) to (a11 x + a12 y + a13, a21 x + a22 y + a23). The arithmetic is done in double precision.
#pragma once

#include <array>
#include <cmath>
#include <optional>

namespace jexlet::affine {

using Matrix = std::array<float, 6>;

struct Point {
  double x, y;
};

// r after a: the transform that applies a first.
constexpr Matrix compose(const Matrix& r, const Matrix& a) {
  const auto e = [](float value) { return double{value}; };
  return {static_cast<float>(e(r[0]) * e(a[0]) + e(r[1]) * e(a[3])),
          static_cast<float>(e(r[0]) * e(a[1]) + e(r[1]) * e(a[4])),
          static_cast<float>(e(r[0]) * e(a[2]) + e(r[1]) * e(a[5]) + e(r[2])),
          static_cast<float>(e(r[3]) * e(a[0]) + e(r[4]) * e(a[3])),
          static_cast<float>(e(r[3]) * e(a[1]) + e(r[4]) * e(a[4])),
          static_cast<float>(e(r[3]) * e(a[2]) + e(r[4]) * e(a[5]) + e(r[5]))};
}

constexpr Point transform(const Matrix& m, Point p) {
  return {double{m[0]} * p.x + double{m[1]} * p.y + double{m[2]},
          double{m[3]} * p.x + double{m[4]} * p.y + double{m[5]}};
}

// None when the transform has no inverse.
constexpr std::optional<Point> invert(const Matrix& m, Point p) {
  const double det = double{m[0]} * m[4] - double{m[1]} * m[3];
  if (det == 0) return std::nullopt;
  const double dx = p.x - m[2], dy = p.y - m[5], scale = 1 / det;
  return Point{scale * (double{m[4]} * dx - double{m[1]} * dy),
               scale * (double{m[0]} * dy - double{m[3]} * dx)};
}

// Half is added and the sum truncated toward zero, so -2.5 gives -2. None outside the SmallIntegers.
inline std::optional<int> rounded(double value) {
  const double shifted = value + 0.5;
  if (!(shifted >= -1073741824.0 && shifted <= 1073741823.0)) return std::nullopt;
  return static_cast<int>(std::trunc(shifted));
}

constexpr bool isIdentity(const Matrix& m) { return m == Matrix{1, 0, 0, 0, 1, 0}; }
constexpr bool isPureTranslation(const Matrix& m) { return m[0] == 1 && m[1] == 0 && m[3] == 0 && m[4] == 1; }

}  // namespace jexlet::affine
