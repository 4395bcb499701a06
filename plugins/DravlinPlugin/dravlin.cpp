/*
 * Does the numeric work behind the plugin's primitives on plain arrays, without touching the
 * image's objects. The matrix functions treat column 3 as the translation and share the at
 * accessors, whose const form widens to double so that rounding happens on storing. The box test,
 * the MD5 block step and the ARC4 step stand apart from them. No state is kept between calls: the
 * digest, the permutation and the ARC4 indices belong to the caller, who passes them in again.
 */
#include "plugins/DravlinPlugin/dravlin.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace jexlet::dravlin {
namespace {

// Overload resolution picks this form for const matrices only. Reading through a non-const one
// yields a float, which is why some sums below widen with double{}.
double at(const Matrix& m, int row, int column) { return m[4 * row + column]; }
float& at(Matrix& m, int row, int column) { return m[4 * row + column]; }

// Taking the indices cyclically builds the alternating sign in. For row 0, column 1 it gives m12 *
// m20 - m10 * m22, already negated.
double cofactor(const Matrix& m, int row, int column) {
  const int r1 = (row + 1) % 3, r2 = (row + 2) % 3, c1 = (column + 1) % 3, c2 = (column + 2) % 3;
  return at(m, r1, c1) * at(m, r2, c2) - at(m, r1, c2) * at(m, r2, c1);
}

}  // namespace

Matrix product(const Matrix& m1, const Matrix& m2) {
  Matrix result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += at(m1, r, k) * at(m2, k, c);
      at(result, r, c) = static_cast<float>(sum);
    }
  return result;
}

double det3(const Matrix& m) {
  return at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1)) +
         at(m, 0, 1) * (at(m, 1, 2) * at(m, 2, 0) - at(m, 1, 0) * at(m, 2, 2)) +
         at(m, 0, 2) * (at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0));
}

void adj3(const Matrix& m, Matrix& result) {
  // The copy lets m and result be the same matrix.
  const Matrix source = m;
  // Writing to (c, r) transposes the cofactors, which makes them the adjugate.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(result, c, r) = static_cast<float>(cofactor(source, r, c));
}

void inverseByAdjoint(const Matrix& m, Matrix& result) {
  const Matrix source = m;
  const double f = 1 / det3(source);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(result, c, r) = static_cast<float>(f * cofactor(source, r, c));
  // The inverse translation is minus the inverted linear part times the old translation, so the
  // 3x3 loop has to finish first.
  for (int r = 0; r < 3; ++r)
    at(result, r, 3) = static_cast<float>(-(double{at(result, r, 0)} * at(source, 0, 3) +
                                            double{at(result, r, 1)} * at(source, 1, 3) +
                                            double{at(result, r, 2)} * at(source, 2, 3)));
}

// Factors the matrix into Q * R with one reflection per column, applying each reflection to x as
// well, which starts as the identity and ends as Q transposed. Solving R * X = x then gives the
// inverse. The work is done on local copies, and the argument is written only at the end.
bool householderInvert(Matrix& matrix) {
  double m[4][4], x[4][4] = {}, d[4];
  for (int i = 0; i < 4; ++i) {
    x[i][i] = 1;
    for (int j = 0; j < 4; ++j) m[i][j] = at(matrix, i, j);
  }
  for (int j = 0; j < 4; ++j) {
    double sigma = 0;
    for (int i = j; i < 4; ++i) sigma += m[i][j] * m[i][j];
    if (sigma < 1e-10) return false;
    // The sign opposite to the pivot's keeps m[j][j] - s from cancelling. For a column 3, 4, 0, 0:
    // sigma is 25, s is -5 and the pivot becomes 8.
    const double s = m[j][j] < 0 ? std::sqrt(sigma) : -std::sqrt(sigma);
    // The diagonal of R is kept apart because m[j][j] now holds part of the reflection vector.
    d[j] = s;
    // Equals -2 / (v * v) for the reflection vector v, so the updates below add. In the example it
    // is 1 / (-15 - 25) = -1/40, and the column turns into -5, 0, 0, 0.
    const double beta = 1 / (s * m[j][j] - sigma);
    m[j][j] -= s;
    for (int k = j + 1; k < 4; ++k) {
      double t = 0;
      for (int i = j; i < 4; ++i) t += m[i][j] * m[i][k];
      t *= beta;
      for (int i = j; i < 4; ++i) m[i][k] += m[i][j] * t;
    }
    for (int r = 0; r < 4; ++r) {
      double t = 0;
      for (int i = j; i < 4; ++i) t += x[i][r] * m[i][j];
      t *= beta;
      for (int i = j; i < 4; ++i) x[i][r] += t * m[i][j];
    }
  }
  // Back substitution, one column of x at a time. Rows go from the bottom up since each needs the
  // solved rows below it.
  for (int r = 0; r < 4; ++r)
    for (int i = 3; i >= 0; --i) {
      double sum = x[i][r];
      for (int j = i + 1; j < 4; ++j) sum -= x[j][r] * m[i][j];
      x[i][r] = sum / d[i];
    }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) at(matrix, i, j) = static_cast<float>(x[i][j]);
  return true;
}

Matrix transpose(const Matrix& m) {
  Matrix result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) at(result, r, c) = m[4 * c + r];
  return result;
}

// Holds only when the upper 3x3 is orthonormal, because its transpose then is its inverse. Row 3
// is carried over from m.
Matrix orthoNormInverse(const Matrix& m) {
  Matrix result = m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at(result, r, c) = m[4 * c + r];
  for (int r = 0; r < 3; ++r)
    at(result, r, 3) =
        static_cast<float>(-(double{at(result, r, 0)} * at(m, 0, 3) + double{at(result, r, 1)} * at(m, 1, 3) +
                             double{at(result, r, 2)} * at(m, 2, 3)));
  return result;
}

Vector3 transformPoint(const Matrix& m, const Vector3& v) {
  double out[4];
  for (int r = 0; r < 4; ++r)
    out[r] = at(m, r, 0) * v[0] + at(m, r, 1) * v[1] + at(m, r, 2) * v[2] + at(m, r, 3);
  // With a fourth coordinate of 1 the division is skipped; with 2 the other three are halved.
  if (out[3] == 1)
    return {static_cast<float>(out[0]), static_cast<float>(out[1]), static_cast<float>(out[2])};
  // No finite point exists here, so the origin is answered instead of dividing by zero.
  if (out[3] == 0) return {0, 0, 0};
  const double f = 1 / out[3];
  return {static_cast<float>(out[0] * f), static_cast<float>(out[1] * f), static_cast<float>(out[2] * f)};
}

// Ignores the translation column and row 3, so directions turn and scale but do not move.
Vector3 transformDirection(const Matrix& m, const Vector3& v) {
  Vector3 result;
  for (int r = 0; r < 3; ++r)
    result[r] = static_cast<float>(at(m, r, 0) * v[0] + at(m, r, 1) * v[1] + at(m, r, 2) * v[2]);
  return result;
}

int triBoxOverlap(const Vector3& minCorner, const Vector3& maxCorner, const Vector3& a, const Vector3& b,
                  const Vector3& c) {
  // Separating axes: the box's three, the triangle's normal and the nine crosses of their edges.
  using V = std::array<double, 3>;
  V centre, half, p[3];
  for (int k = 0; k < 3; ++k) {
    centre[k] = (double{minCorner[k]} + maxCorner[k]) / 2;
    half[k] = (double{maxCorner[k]} - minCorner[k]) / 2;
    // A box whose corners are reversed on some axis is taken as empty.
    if (half[k] < 0) return 0;
    // Moving the box's centre to the origin makes its projection on an axis run from -reach to
    // reach.
    p[0][k] = a[k] - centre[k];
    p[1][k] = b[k] - centre[k];
    p[2][k] = c[k] - centre[k];
  }
  const auto cross = [](const V& u, const V& v) {
    return V{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  const auto dot = [](const V& u, const V& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const auto separates = [&](const V& axis) {
    const double reach =
        half[0] * std::abs(axis[0]) + half[1] * std::abs(axis[1]) + half[2] * std::abs(axis[2]);
    const double d0 = dot(p[0], axis), d1 = dot(p[1], axis), d2 = dot(p[2], axis);
    // Strict comparisons make touching count as overlap: with half size 1, a triangle whose
    // nearest corner lies at 1 is not separated. An axis of zero length, from parallel edges,
    // gives 0 > 0 and separates nothing.
    return std::min({d0, d1, d2}) > reach || std::max({d0, d1, d2}) < -reach;
  };
  const V edges[3] = {{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                      {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]},
                      {p[0][0] - p[2][0], p[0][1] - p[2][1], p[0][2] - p[2][2]}};
  for (int k = 0; k < 3; ++k) {
    V axis{0, 0, 0};
    axis[k] = 1;
    if (separates(axis)) return 0;
    for (const V& edge : edges)
      if (separates(cross(axis, edge))) return 0;
  }
  return separates(cross(edges[0], edges[1])) ? 0 : 1;
}

void md5Transform(std::span<const std::uint32_t, 16> x, std::span<std::uint32_t, 4> state) {
  // The integer parts of 2^32 * |sin(i + 1)|.
  static constexpr std::uint32_t sines[64] = {
      0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
      0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
      0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
      0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
      0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
      0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
      0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
      0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
  };
  static constexpr std::uint32_t shifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint32_t f, g;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Each round visits the 16 words in its own order; this one starts at i = 16 with word 1,
        // then takes 6 and 11.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    const std::uint32_t next =
        b + std::rotl(a + f + sines[i] + x[g], static_cast<int>(shifts[i / 16][i % 4]));
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Applying the same keystream twice restores the data, so this both encrypts and decrypts. The
// permutation s changes in place, and a stream continues only if s and the returned indices go
// into the next call together.
Arc4Indices arc4Transform(std::span<std::uint8_t> buffer, std::span<std::uint8_t, 256> s,
                          Arc4Indices indices) {
  std::uint32_t i = indices.i, j = indices.j;
  for (std::uint8_t& byte : buffer) {
    // Masking keeps both indices inside s whatever the caller passed in.
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    byte ^= s[(s[i] + s[j]) & 255];
  }
  return {i, j};
}

}  // namespace jexlet::dravlin
