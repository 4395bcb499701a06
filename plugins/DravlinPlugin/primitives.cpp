// DravlinPlugin: the matrix and vector arithmetic of the image's 3-D system, the MD5 block
// function, the ARC4 keystream and the system's random bytes.

#include <algorithm>

#include "plugins/DravlinPlugin/dravlin.h"
#include "plugins/support/module.h"
#include "vm/memory/allocation.h"

namespace jexlet {
namespace {

using namespace dravlin;

// A word object of exactly 16 or 3 single-precision numbers, copied out and written back whole.
template <std::size_t size>
class FloatsOf {
 public:
  // An empty view is not read and leaves the values at zero, so callers must test args.failed()
  // before using them.
  explicit FloatsOf(const Operand& operand) : view{operand.words<float>().exactly(size)} {
    if (!view.empty()) std::copy_n(view.begin(), size, values.begin());
  }
  // Gives the numbers as they were at construction; a later put does not change them.
  const std::array<float, size>& get() const { return values; }
  // Writes through the view into the object, which is why it can be const. It needs room for all
  // the numbers, so it may run only after the failure test.
  void put(const std::array<float, size>& result) const { std::ranges::copy(result, view.begin()); }

 private:
  View<float> view;
  std::array<float, size> values{};
};
using MatrixOf = FloatsOf<16>;
using VectorOf = FloatsOf<3>;

// A fresh copy of `original` holding `values`.
template <std::size_t size>
Oop copyWith(Oop original, const std::array<float, size>& values) {
  // The values come in as an array of their own, not as a view into the original, so the
  // allocation cannot disturb them.
  const Oop copy = clone(original);
  // The failure is recorded here, and nil merely gives the caller something to pass on.
  if (!require(copy != noObject, PrimitiveFailureCode::NoObjectMemory)) return nilObject();
  std::ranges::copy(values, firstFixedField<float>(copy));
  return copy;
}

void primitiveTransformMatrixWithInto() {
  Arguments args{3};
  const MatrixOf m1{args[0]}, m2{args[1]}, m3{args[2]};
  // The target may be the first factor but not the second. Sharing with the first does no harm, as
  // both factors were copied out before the write.
  require(args[2].oop() != args[1].oop());
  if (args.failed()) return;
  m3.put(product(m1.get(), m2.get()));
  args.answerReceiver();
}

void primitiveInverseByAdjoint() {
  Arguments args{1};
  const MatrixOf m{args.receiver()}, r{args[0]};
  if (args.failed()) return;
  // Starts from the target's present contents because inverseByAdjoint leaves row 3 alone while
  // put writes all 16 numbers.
  Matrix result = r.get();
  inverseByAdjoint(m.get(), result);
  r.put(result);
  // Answers the argument that was filled, not the receiver.
  args.answer(args[0].oop());
}

void primitiveInplaceHouseHolderInvert() {
  Arguments args{0};
  const MatrixOf m{args.receiver()};
  if (args.failed()) return;
  Matrix result = m.get();
  // On failure put is skipped, so the receiver keeps its old numbers.
  if (!require(householderInvert(result))) return;
  m.put(result);
  args.answerReceiver();
}

// Only the upper 3x3 counts; the translation and row 3 do not affect the answer.
void primitiveDet3() {
  Arguments args{0};
  const MatrixOf m{args.receiver()};
  if (args.failed()) return;
  args.answerFloat(det3(m.get()));
}

void primitiveAdj3() {
  Arguments args{1};
  const MatrixOf m{args.receiver()}, r{args[0]};
  if (args.failed()) return;
  // adj3 sets just nine numbers, so loading the target first preserves its column 3 and row 3.
  Matrix result = r.get();
  adj3(m.get(), result);
  r.put(result);
  args.answer(args[0].oop());
}

// The operation is a template argument, so each instance is a separate function without
// parameters, the shape the export table takes. The result goes into a copy and the receiver is
// unchanged.
template <Matrix (*operation)(const Matrix&)>
void primitiveNewMatrix() {
  Arguments args{0};
  const MatrixOf m{args.receiver()};
  if (args.failed()) return;
  args.answer(copyWith(args.receiver().oop(), operation(m.get())));
}

template <Vector3 (*operation)(const Matrix&, const Vector3&)>
void primitiveTransform() {
  Arguments args{1};
  const VectorOf v{args[0]};
  const MatrixOf m{args.receiver()};
  if (args.failed()) return;
  // The clone is made from the argument vector, not from the receiver, which is the matrix.
  args.answer(copyWith(args[0].oop(), operation(m.get(), v.get())));
}

// Takes the box's least and greatest corners first, then the triangle's three points.
void primitiveTriBoxIntersects() {
  Arguments args{5};
  const VectorOf minCorner{args[0]}, maxCorner{args[1]}, a{args[2]}, b{args[3]}, c{args[4]};
  if (args.failed()) return;
  const int overlap = triBoxOverlap(minCorner.get(), maxCorner.get(), a.get(), b.get(), c.get());
  if (!require(overlap >= 0)) return;
  args.answerBoolean(overlap != 0);
}

// The new digest state is left in the second argument; the answer is the first, the block.
void primitiveMD5Transform() {
  Arguments args{2};
  const std::span block = args.words(0).exactly(16);
  const std::span state = args.words(1).exactly(4);
  if (args.failed()) return;
  md5Transform(block.first<16>(), state.first<4>());
  args.answer(args[0].oop());
}

// Runs the cipher over part of the buffer in place. The 256-byte permutation is updated too, and
// the point answered holds the indices to pass to the next call on the same stream.
void primitiveARC4Transform() {
  Arguments args{6};
  const View<std::uint8_t> buffer = args.bytes(0);
  const std::int32_t start = args.integer(1), stop = args.integer(2);
  require(stop >= start);
  const std::span part = buffer.between(start, stop);
  const std::span s = args.bytes(3).exactly(256);
  const std::int32_t i = args.integer(4), j = args.integer(5);
  // Negative indices are let through: the casts wrap modulo 2^32 and arc4Transform masks them, so
  // -1 acts as 255.
  if (args.failed()) return;
  const Arc4Indices final =
      arc4Transform(part, s.first<256>(), {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
  args.answer(newPoint(static_cast<std::int32_t>(final.i), static_cast<std::int32_t>(final.j)));
}

void primitiveGatherEntropy() {
  Arguments args{1};
  const std::span bytes = args.bytes(0);
  if (args.failed()) return;
  // Failure to get random bytes fails the primitive, so false is never answered.
  if (!require(ioGatherEntropy(bytes))) return;
  args.answerBoolean(true);
}

}  // namespace

// The template instances appear under names of their own, so a new matrix or vector operation of
// the same shape needs only another line here.
extern const ExportTable DravlinPlugin_exports = builtinModule<"DravlinPlugin">({
    exportPrimitive("primitiveTransformMatrixWithInto", primitiveTransformMatrixWithInto),
    exportPrimitive("primitiveInverseByAdjoint", primitiveInverseByAdjoint),
    exportPrimitive("primitiveInplaceHouseHolderInvert", primitiveInplaceHouseHolderInvert),
    exportPrimitive("primitiveDet3", primitiveDet3),
    exportPrimitive("primitiveAdj3", primitiveAdj3),
    exportPrimitive("primitiveTransposeMatrix", primitiveNewMatrix<transpose>),
    exportPrimitive("primitiveOrthoNormInverseMatrix", primitiveNewMatrix<orthoNormInverse>),
    exportPrimitive("primitiveTransformVector3", primitiveTransform<transformPoint>),
    exportPrimitive("primitiveTransformDirection", primitiveTransform<transformDirection>),
    exportPrimitive("primitiveTriBoxIntersects", primitiveTriBoxIntersects),
    exportPrimitive("primitiveMD5Transform", primitiveMD5Transform),
    exportPrimitive("primitiveARC4Transform", primitiveARC4Transform),
    exportPrimitive("primitiveGatherEntropy", primitiveGatherEntropy),
});

}  // namespace jexlet
