// Matrices of 4x4 single-precision numbers, row-major, and 3-vectors, computed in double precision
// and rounded when stored; the MD5 compression function; the ARC4 keystream; entropy.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace jexlet::dravlin {

using Matrix = std::array<float, 16>;
using Vector3 = std::array<float, 3>;

// m1 * m2.
Matrix product(const Matrix& m1, const Matrix& m2);
// Rows 0-2 of the affine inverse, by the adjugate of the linear part; row 3 of `result` is kept.
void inverseByAdjoint(const Matrix& m, Matrix& result);
// False, with nothing changed, when a column is too close to zero.
bool householderInvert(Matrix& m);
double det3(const Matrix& m);
// The upper-left 3x3 of `result` becomes the adjugate of m's.
void adj3(const Matrix& m, Matrix& result);
Matrix transpose(const Matrix& m);
Matrix orthoNormInverse(const Matrix& m);
Vector3 transformPoint(const Matrix& m, const Vector3& v);
Vector3 transformDirection(const Matrix& m, const Vector3& v);

// 1 when the triangle and the box share a point, else 0.
int triBoxOverlap(const Vector3& minCorner, const Vector3& maxCorner, const Vector3& a, const Vector3& b,
                  const Vector3& c);

// One block of 16 little-endian words, added into the state.
void md5Transform(std::span<const std::uint32_t, 16> block, std::span<std::uint32_t, 4> state);

struct Arc4Indices {
  std::uint32_t i, j;
};
Arc4Indices arc4Transform(std::span<std::uint8_t> buffer, std::span<std::uint8_t, 256> s,
                          Arc4Indices indices);

// False when the system gives no random bytes.
bool ioGatherEntropy(std::span<std::uint8_t> buffer);

}  // namespace jexlet::dravlin
