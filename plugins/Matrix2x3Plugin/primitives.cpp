// Matrix2x3Plugin: composing 2-D affine transforms and mapping points and rectangles through them.
// A matrix is a Word object of six single-precision numbers; results are rounded to SmallIntegers.

#include <algorithm>
#include <cstring>

#include "plugins/Matrix2x3Plugin/affine.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace affine;

// Null when the object is not a Word object of exactly six words.
float* matrixWords(Oop oop) {
  const View<float> words = Operand{oop}.words<float>().exactly(6);
  return words.empty() ? nullptr : words.data();
}

Matrix matrixOf(Oop oop) {
  Matrix m{};
  // A failed check leaves the matrix all zeros, so callers test failed() before using what they
  // get back.
  if (const float* words = matrixWords(oop)) std::copy_n(words, 6, m.begin());
  return m;
}

Point pointOf(Oop oop) {
  // The class must be Point itself, since the comparison is exact and an instance of a subclass is
  // refused. Further slots do no harm because just the first two are read.
  if (!require(isNonImmediate(oop) && fetchClassOf(oop) == classPoint() && numSlotsOf(oop) >= 2)) return {};
  const Slots slots = Operand{oop}.slots(2);
  return {slots[0].number(), slots[1].number()};
}

// Reading an argument that was not passed would read below the stack, so the count is checked.
Oop argument(std::int32_t index) {
  // Arguments count from 0 in the order passed, and the last lies on top of the stack: with two,
  // argument(0) is stackValue(1), argument(1) is stackValue(0) and the receiver is stackValue(2).
  return require(index < methodArgumentCount()) ? stackValue(methodArgumentCount() - 1 - index) : nilObject();
}
Oop receiverOop() { return stackValue(methodArgumentCount()); }

// Only the inverse direction can come back empty, when the determinant is 0.
std::optional<Point> mapped(const Matrix& m, Point p, bool inverse) {
  if (inverse) return invert(m, p);
  return transform(m, p);
}

template <bool inverse>
void primitiveMapPoint() {
  require(methodArgumentCount() == 1);
  const Matrix m = matrixOf(receiverOop());
  const Point p = pointOf(argument(0));
  // One test covers the argument count, the matrix and the point, so the mapping below never runs
  // on placeholder zeros.
  if (failed()) return;
  const std::optional<Point> result = mapped(m, p, inverse);
  // A missing inverse turns into two missing coordinates, so it fails at the same test as a
  // coordinate outside the SmallIntegers.
  const std::optional<int> x = result ? rounded(result->x) : std::nullopt,
                           y = result ? rounded(result->y) : std::nullopt;
  if (!require(x && y)) return;
  methodReturnValue(newPoint(*x, *y));
}

template <bool inverse>
void primitiveMapRect() {
  require(methodArgumentCount() == 2);
  const Matrix m = matrixOf(receiverOop());
  const Oop source = argument(0), dest = argument(1);
  // The source must have exactly two slots, while the destination may have more, but both must be
  // of the same class.
  require(isPointers(source) && numSlotsOf(source) == 2 && isPointers(dest) && numSlotsOf(dest) >= 2 &&
          fetchClassOf(source) == fetchClassOf(dest));
  if (failed()) return;
  const Point origin = pointOf(fetchPointerofObject(0, source)),
              corner = pointOf(fetchPointerofObject(1, source));
  if (failed()) return;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  // All four corners are mapped, as a skew can push the other two outside the given pair. With 1
  // -1 0 0 1 0, the rectangle (0, 0) to (2, 1) spans x from -1 to 2, though origin and corner
  // alone give 0 to 1.
  for (const Point p : {origin, corner, Point{corner.x, origin.y}, Point{origin.x, corner.y}}) {
    const std::optional<Point> q = mapped(m, p, inverse);
    if (!require(q.has_value())) return;
    minX = std::min(minX, q->x), minY = std::min(minY, q->y);
    maxX = std::max(maxX, q->x), maxY = std::max(maxY, q->y);
  }
  const std::optional<int> left = rounded(minX), top = rounded(minY), right = rounded(maxX),
                           bottom = rounded(maxY);
  // Every bound is checked before anything is stored, so a failure leaves the destination as it
  // was.
  if (!require(left && top && right && bottom)) return;
  const Oop topLeft = newPoint(*left, *top);
  const Oop bottomRight = newPoint(*right, *bottom);
  storePointerofObjectwithValue(0, dest, topLeft);
  storePointerofObjectwithValue(1, dest, bottomRight);
  methodReturnValue(dest);
}

void primitiveComposeMatrix() {
  require(methodArgumentCount() == 2);
  const Matrix r = matrixOf(receiverOop()), a = matrixOf(argument(0));
  float* result = matrixWords(argument(1));
  if (failed()) return;
  // The product is built from copies, so the result may be the same object as either operand.
  const Matrix composed = compose(r, a);
  std::copy(composed.begin(), composed.end(), result);
  methodReturnValue(argument(1));
}

// The test is a template argument, so both predicates share one body. They compare exactly,
// without tolerance.
template <bool (*test)(const Matrix&)>
void primitiveTest() {
  require(methodArgumentCount() == 0);
  const Matrix m = matrixOf(receiverOop());
  if (failed()) return;
  methodReturnValue(booleanObjectOf(test(m)));
}

}  // namespace

extern const ExportTable Matrix2x3Plugin_exports = builtinModule<"Matrix2x3Plugin">({
    exportPrimitive("primitiveComposeMatrix", primitiveComposeMatrix),
    exportPrimitive("primitiveTransformPoint", primitiveMapPoint<false>),
    exportPrimitive("primitiveInvertPoint", primitiveMapPoint<true>),
    exportPrimitive("primitiveTransformRectInto", primitiveMapRect<false>),
    exportPrimitive("primitiveInvertRectInto", primitiveMapRect<true>),
    exportPrimitive("primitiveIsIdentity", primitiveTest<isIdentity>),
    exportPrimitive("primitiveIsPureTranslation", primitiveTest<isPureTranslation>),
});

}  // namespace jexlet
