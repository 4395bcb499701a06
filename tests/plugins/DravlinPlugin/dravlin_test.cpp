/*
 * Checks the MD5 and ARC4 transforms against published values, the matrix functions against
 * identities and small worked results, and the triangle-box test against a slower clipping
 * computation. Matrices are 4x4, stored row by row, with the translation in elements 3, 7 and 11.
 * Some functions work in place and others answer a new matrix, so the tests copy a matrix first
 * where they still need the original.
 */
#include "plugins/DravlinPlugin/dravlin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace jexlet::dravlin {
namespace {

std::string md5(const std::string& message) {
  std::vector<std::uint8_t> padded(message.begin(), message.end());
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = std::uint64_t{message.size()} * 8;
  for (int shift = 0; shift < 64; shift += 8) padded.push_back(static_cast<std::uint8_t>(bits >> shift));
  std::array<std::uint32_t, 4> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  for (std::size_t at = 0; at < padded.size(); at += 64) {
    std::array<std::uint32_t, 16> block;
    // MD5 takes its words lowest byte first, so a plain copy yields them on a little-endian host.
    std::memcpy(block.data(), padded.data() + at, 64);
    md5Transform(block, state);
  }
  std::string digest;
  for (const std::uint32_t word : state)
    for (int shift = 0; shift < 32; shift += 8) {
      // Each state word is printed from its lowest byte up, unlike SHA-1's words.
      char text[3];
      std::snprintf(text, sizeof text, "%02x", word >> shift & 0xFF);
      digest += text;
    }
  return digest;
}

TEST(Digests, Md5GivesThePublishedDigests) {
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(Cipher, Arc4GivesThePublishedKeystreamAcrossCalls) {
  std::array<std::uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + i % 16 + 1) & 255;  // the key 01 02 ... 10
    std::swap(s[i], s[j]);
  }
  // Encrypting zeros leaves the bare keystream, since the cipher XORs it into the data.
  std::vector<std::uint8_t> stream(16, 0);
  Arc4Indices indices = arc4Transform(std::span{stream}.first(5), s, {0, 0});
  // The second call must get both the indices from the first and the same s, which the first call
  // has permuted further; otherwise the last 11 bytes would not continue the stream.
  indices = arc4Transform(std::span{stream}.subspan(5), s, indices);
  EXPECT_EQ(stream, (std::vector<std::uint8_t>{0x9a, 0xc7, 0xcc, 0x9a, 0x60, 0x9d, 0x1e, 0xf7, 0xb2, 0x93,
                                               0x28, 0x99, 0xcd, 0xe4, 0x1b, 0x97}));
  EXPECT_EQ(indices.i, 16u);
}

Matrix randomMatrix(std::mt19937& random) {
  std::uniform_real_distribution<float> value{-2, 2};
  Matrix m;
  for (float& x : m) x = value(random);
  return m;
}

void expectIdentity(const Matrix& m, double tolerance) {
  // Every fifth element, 0, 5, 10 and 15, lies on the diagonal.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], i % 5 == 0 ? 1 : 0, tolerance) << i;
}

TEST(Matrices, InversesTimesTheMatrixGiveTheIdentity) {
  std::mt19937 random{105};
  for (int round = 0; round < 50; ++round) {
    const Matrix m = randomMatrix(random);
    Matrix inverse = m;
    ASSERT_TRUE(householderInvert(inverse));
    // A small determinant magnifies float rounding beyond the tolerance, so such matrices only
    // have to be invertible.
    if (std::abs(det3(m)) < 0.5) continue;
    expectIdentity(product(m, inverse), 2e-3);

    Matrix affine = m;
    // The last row becomes 0 0 0 1, making the matrix affine for the inverse by adjoint.
    affine[12] = affine[13] = affine[14] = 0;
    affine[15] = 1;
    Matrix adjoint = affine;  // the same object, as the image may pass it
    inverseByAdjoint(adjoint, adjoint);
    expectIdentity(product(affine, adjoint), 2e-3);
  }
  Matrix zero{};
  EXPECT_FALSE(householderInvert(zero));
  // A refused inversion leaves the matrix as it was.
  EXPECT_EQ(zero, Matrix{});
  Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(householderInvert(identity));
  expectIdentity(identity, 1e-7);
}

TEST(Matrices, SmallerOperations) {
  const Matrix m{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1};
  EXPECT_EQ(det3(m), 24);
  Matrix adjugate{};
  adj3(m, adjugate);
  // The cofactors of the diagonal 2, 3, 4 are 3*4, 2*4 and 2*3, not yet divided by the determinant
  // 24. Elements outside the 3x3 part stay zero.
  EXPECT_EQ(adjugate, (Matrix{12, 0, 0, 0, 0, 8, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0}));
  EXPECT_EQ(transpose(m)[3], 0);
  EXPECT_EQ(transpose(m)[12], 5);
  // A quarter turn about z with translation (1, 2, 3); its 3x3 part is orthonormal, as this
  // inverse requires.
  const Matrix rotation{0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  const Matrix back = orthoNormInverse(rotation);
  expectIdentity(product(rotation, back), 1e-7);
  // A point picks up the translation, 2*1 + 5 = 7 in x, while a direction leaves it out.
  EXPECT_EQ(transformPoint(m, {1, 1, 1}), (Vector3{7, 9, 11}));
  EXPECT_EQ(transformDirection(m, {1, 1, 1}), (Vector3{2, 3, 4}));
  Matrix projective = m;
  // With w = 0 there is nothing to divide by and the answer is the zero vector; with w = 2 below,
  // 7 becomes 3.5.
  projective[15] = 0;
  EXPECT_EQ(transformPoint(projective, {1, 1, 1}), (Vector3{0, 0, 0}));
  projective[15] = 2;
  EXPECT_EQ(transformPoint(projective, {1, 1, 1}), (Vector3{3.5, 4.5, 5.5}));
}

// Whether anything of the triangle is left after clipping it by the box's six planes.
bool clippedTriangleRemains(const Vector3& low, const Vector3& high,
                            std::vector<std::array<double, 3>> polygon) {
  // Each plane clips what the previous planes left of the polygon, so an empty result at any plane
  // settles the answer.
  for (int axis = 0; axis < 3; ++axis)
    for (const int side : {-1, 1}) {
      const double bound = side < 0 ? low[axis] : high[axis];
      const auto inside = [&](const std::array<double, 3>& p) {
        // Points on a plane count as inside, so mere contact is an overlap.
        return side < 0 ? p[axis] >= bound : p[axis] <= bound;
      };
      std::vector<std::array<double, 3>> kept;
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& p = polygon[i];
        const auto& q = polygon[(i + 1) % polygon.size()];
        if (inside(p)) kept.push_back(p);
        if (inside(p) != inside(q)) {
          // The edge's ends lie on different sides, so their coordinates on this axis differ and
          // the divisor is not zero. From -1 to 1 with the bound at -0.5, t is 0.25.
          const double t = (bound - p[axis]) / (q[axis] - p[axis]);
          kept.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])});
        }
      }
      polygon = kept;
      if (polygon.empty()) return false;
    }
  return true;
}

TEST(Geometry, TriangleBoxOverlapAgreesWithClipping) {
  std::mt19937 random{3};
  std::uniform_real_distribution<float> value{-2, 2};
  const Vector3 low{-0.5f, -0.25f, -1}, high{0.5f, 0.75f, 0.25f};
  int overlaps = 0;
  for (int round = 0; round < 5000; ++round) {
    Vector3 v[3];
    for (Vector3& vertex : v)
      for (float& x : vertex) x = value(random);
    const bool expected = clippedTriangleRemains(
        low, high, {{v[0][0], v[0][1], v[0][2]}, {v[1][0], v[1][1], v[1][2]}, {v[2][0], v[2][1], v[2][2]}});
    ASSERT_EQ(triBoxOverlap(low, high, v[0], v[1], v[2]), expected ? 1 : 0) << round;
    overlaps += expected;
  }
  // Both outcomes must occur often, or agreement in the loop would prove little.
  EXPECT_GT(overlaps, 500);
  EXPECT_LT(overlaps, 4500);
}

}  // namespace
}  // namespace jexlet::dravlin
