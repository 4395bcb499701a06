/*
 * Checks the matrix arithmetic without any objects: rounding to integers, composing, mapping
 * points forth and back, and recognising simple matrices.
 */
#include "plugins/Matrix2x3Plugin/affine.h"

#include <gtest/gtest.h>

namespace jexlet::affine {
namespace {

TEST(Affine, RoundsHalfUpAndTruncatesTowardZero) {
  // One half is added, then the fraction is cut off: -2.7 becomes -2.2 and then -2, and -20
  // becomes -19.5 and then -19. The range is checked after the addition, so 1073741822.6 fails.
  const std::pair<double, std::optional<int>> cases[] = {{2.5, 3},
                                                         {-2.5, -2},
                                                         {-2.7, -2},
                                                         {-20, -19},
                                                         {1073741822.6, std::nullopt},
                                                         {1073741822.4, 1073741822},
                                                         {-1073741824.5, -1073741824},
                                                         {-1073741825.0, std::nullopt},
                                                         {NAN, std::nullopt}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(rounded(value), expected) << value;
}

TEST(Affine, ComposesTransformsAndInverts) {
  const Matrix rotate{0, -1, 0, 1, 0, 0}, shift{1, 0, 5, 0, 1, -3}, scale{2, 0, 0, 0, 3, 0};
  const Point p = transform(compose(rotate, shift), {1, 1});  // shift first: (6, -2), then (2, 6)
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 6);
  // Undoes shift and scale: (1, 1) goes to (6, -2) and on to (12, -6).
  const Point q = *invert(compose(scale, shift), {12, -6});
  EXPECT_EQ(q.x, 1);
  EXPECT_EQ(q.y, 1);
  // The determinant 1 * 4 - 2 * 2 is 0, so there is no inverse.
  EXPECT_FALSE(invert(Matrix{1, 2, 0, 2, 4, 0}, {1, 1}).has_value());
  EXPECT_TRUE(isIdentity(Matrix{1, 0, -0.0f, 0, 1, 0}));
  EXPECT_FALSE(isIdentity(shift));
  EXPECT_TRUE(isPureTranslation(shift));
  EXPECT_FALSE(isPureTranslation(rotate));
}

}  // namespace
}  // namespace jexlet::affine
