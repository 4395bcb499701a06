/*
 * Calls the matrix primitives on heap objects, with the matrix as receiver and points, rectangles
 * or a result matrix as arguments. The helpers build those objects, and coordinates takes a point
 * apart for comparison. One test checks mapped values, the other the arguments that must make a
 * primitive fail.
 */
#include "tests/support/primitive_test.h"

namespace jexlet {
namespace {

class Matrix2x3 : public PrimitiveTest {
 protected:
  Matrix2x3() : PrimitiveTest{"Matrix2x3Plugin"} {
    rectangleClass = heap.newClass("Rectangle", ObjectFormat::Fixed, 2);
  }

  // The number of elements is not checked, so a test can also build a matrix that is too short.
  static Oop matrix(std::vector<float> elements) { return newWords(elements); }
  // Starts from an integer point to get an object of the right class, then replaces both
  // coordinates with floats.
  static Oop point(double x, double y) {
    const Oop p = newPoint(0, 0);
    storePointerofObjectwithValue(0, p, floatObjectOf(x));
    storePointerofObjectwithValue(1, p, floatObjectOf(y));
    return p;
  }
  Oop rectangle(Oop origin, Oop corner) const {
    const Oop r = newInstance(rectangleClass);
    storePointerofObjectwithValue(0, r, origin);
    storePointerofObjectwithValue(1, r, corner);
    return r;
  }
  static std::pair<Oop, Oop> coordinates(Oop p) {
    return {fetchPointerofObject(0, p), fetchPointerofObject(1, p)};
  }

  Oop rectangleClass;
};

TEST_F(Matrix2x3, MapsPointsAndRectangles) {
  const Oop identity = matrix({1, 0, 0, 0, 1, 0});
  EXPECT_EQ(coordinates(answerOf("primitiveTransformPoint", identity, {point(2.5, -2.5)})),
            std::pair(integerObjectOf(3), integerObjectOf(-2)));
  const Oop turn = matrix({0, -1, 0, 1, 0, 0});
  const Oop into = rectangle(nilObject(), nilObject());
  // turn maps (x, y) to (-y, x), so the corners become (0, 0) and (-20, 10). The result is put in
  // order again, with origin (-20, 0) and corner (0, 10), and rounding makes -19 of -20.
  EXPECT_EQ(answerOf("primitiveTransformRectInto", turn, {rectangle(newPoint(0, 0), newPoint(10, 20)), into}),
            into);
  EXPECT_EQ(coordinates(fetchPointerofObject(0, into)), std::pair(integerObjectOf(-19), integerObjectOf(0)));
  EXPECT_EQ(coordinates(fetchPointerofObject(1, into)), std::pair(integerObjectOf(0), integerObjectOf(10)));
  EXPECT_EQ(coordinates(answerOf("primitiveInvertPoint", turn, {newPoint(-20, 10)})),
            std::pair(integerObjectOf(10), integerObjectOf(20)));

  const Oop result = matrix({0, 0, 0, 0, 0, 0});
  // The argument is applied first: its shift by (5, 0) is turned into (0, 5), the last column of
  // the result.
  EXPECT_EQ(answerOf("primitiveComposeMatrix", turn, {matrix({1, 0, 5, 0, 1, 0}), result}), result);
  EXPECT_EQ(contentsOf<float>(result), (std::vector<float>{0, -1, 0, 1, 0, 5}));
  EXPECT_EQ(answerOf("primitiveIsIdentity", matrix({1, 0, -0.0f, 0, 1, 0})), trueObject());
  EXPECT_EQ(answerOf("primitiveIsPureTranslation", result), falseObject());
}

TEST_F(Matrix2x3, FailsOnWhatCannotBeMapped) {
  const Oop identity = matrix({1, 0, 0, 0, 1, 0});
  // Adding one half for rounding takes 1073741823 out of range.
  EXPECT_TRUE(fails("primitiveTransformPoint", identity, {point(0, 1073741823.0)}));
  EXPECT_TRUE(fails("primitiveInvertPoint", matrix({1, 2, 0, 2, 4, 0}), {newPoint(1, 1)}));
  EXPECT_TRUE(fails("primitiveTransformPoint", matrix({1, 0, 0, 0, 1}), {newPoint(1, 1)}));
  EXPECT_TRUE(
      fails("primitiveTransformPoint", identity, {newArray({integerObjectOf(1), integerObjectOf(2)})}));
  // The array has two slots like a rectangle but is of another class, so size alone is not enough.
  EXPECT_TRUE(fails("primitiveTransformRectInto", identity,
                    {rectangle(newPoint(0, 0), newPoint(1, 1)), newArray({nilObject(), nilObject()})}));
  EXPECT_TRUE(fails("primitiveTransformPoint", identity));
}

}  // namespace
}  // namespace jexlet
