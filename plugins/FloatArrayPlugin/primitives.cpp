// FloatArrayPlugin: arithmetic on word objects that hold single-precision numbers. What produces an
// array works in place on the receiver; what reduces one answers a Float.

#include <cmath>

#include "plugins/FloatArrayPlugin/float_vector.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace floatvector;

// Keeps the low 29 bits of the hash. The sign bit is among those dropped, so 0.0 and -0.0, which
// compare equal, also hash alike.
constexpr std::uint32_t hashMask = 0x1FFFFFFF;

// Elements are written only after every check has passed, so a failed call leaves the receiver as
// it was. combine relies on the sizes being equal.
template <class Operation>
void primitiveCombineArrays() {
  Arguments args{1};
  const std::span receiver = args.receiver().words<float>();
  const std::span other = args.words<float>(0).exactly(receiver.size());
  // One zero divisor, of either sign, fails the whole division before any element changes.
  if constexpr (std::is_same_v<Operation, std::divides<>>) require(std::ranges::count(other, 0.0f) == 0);
  if (args.failed()) return;
  combine(receiver, other, Operation{});
  args.answerReceiver();
}

// The scalar stays in double precision, so each element is rounded just once, when stored.
template <class Operation>
void primitiveCombineScalar() {
  Arguments args{1};
  const std::span receiver = args.receiver().words<float>();
  const double scalar = args.floatValue(0);
  if (args.failed()) return;
  combine(receiver, scalar, Operation{});
  args.answerReceiver();
}

// Multiplies by the reciprocal, taken once: dividing by 4 scales by 0.25. For a divisor such as 3
// the reciprocal is itself rounded, so a result may differ slightly from a direct division.
void primitiveDivScalar() {
  Arguments args{1};
  const std::span receiver = args.receiver().words<float>();
  const double divisor = args.floatValue(0);
  require(divisor != 0);
  if (args.failed()) return;
  combine(receiver, 1 / divisor, std::multiplies{});
  args.answerReceiver();
}

void primitiveSum() {
  Arguments args{0};
  const std::span receiver = args.receiver().words<float>();
  if (args.failed()) return;
  args.answerFloat(sum(receiver));
}

// The size check keeps the inner product from reading past the end of the argument. (1, 2, 3) and
// (4, 5, 6) give 32.
void primitiveDotProduct() {
  Arguments args{1};
  const std::span receiver = args.receiver().words<float>();
  const std::span other = args.words<float>(0).exactly(receiver.size());
  if (args.failed()) return;
  args.answerFloat(dotProduct(receiver, other));
}

// The squares are summed as doubles, so even the largest finite float does not overflow when
// squared.
void primitiveLength() {
  Arguments args{0};
  const std::span receiver = args.receiver().words<float>();
  if (args.failed()) return;
  args.answerFloat(std::sqrt(dotProduct(receiver, receiver)));
}

void primitiveNormalize() {
  Arguments args{0};
  const std::span receiver = args.receiver().words<float>();
  const double squaredLength = dotProduct(receiver, receiver);
  // Refuses an empty or all-zero vector, and one holding a NaN, since a comparison with NaN is
  // false. For (3, 4) the squared length is 25 and the elements become 0.6 and 0.8.
  require(squaredLength > 0);
  if (args.failed()) return;
  combine(receiver, std::sqrt(squaredLength), std::divides{});
  args.answerReceiver();
}

void primitiveHashArray() {
  Arguments args{0};
  const std::span words = args.receiver().words();
  if (args.failed()) return;
  args.answerUnsigned(std::accumulate(words.begin(), words.end(), 0u) & hashMask);
}

// Arrays of different sizes answer false and do not fail. An array holding a NaN is not equal even
// to itself.
void primitiveEqual() {
  Arguments args{1};
  const std::span receiver = args.receiver().words<float>();
  const std::span other = args.words<float>(0);
  if (args.failed()) return;
  args.answerBoolean(std::ranges::equal(receiver, other));
}

void primitiveAt() {
  Arguments args{1};
  const std::span element = args.receiver().words<float>().range(args.integer(0), 1);
  // The element may be read only after this check, as front() of an empty span is undefined.
  if (args.failed()) return;
  args.answerFloat(element.front());
}

void primitiveAtPut() {
  Arguments args{2};
  const std::span element = args.receiver().words<float>().range(args.integer(0), 1);
  const double value = args[1].number();
  if (args.failed()) return;
  element.front() = static_cast<float>(value);
  // Answers the argument itself, not the stored element, which may have lost precision in the
  // rounding to float.
  args.answer(args[1].oop());
}

}  // namespace

// Scalar division has a function of its own because it needs the zero test and the reciprocal; the
// other scalar operations share one template.
extern const ExportTable FloatArrayPlugin_exports = builtinModule<"FloatArrayPlugin">({
    exportPrimitive("primitiveAddFloatArray", primitiveCombineArrays<std::plus<>>),
    exportPrimitive("primitiveSubFloatArray", primitiveCombineArrays<std::minus<>>),
    exportPrimitive("primitiveMulFloatArray", primitiveCombineArrays<std::multiplies<>>),
    exportPrimitive("primitiveDivFloatArray", primitiveCombineArrays<std::divides<>>),
    exportPrimitive("primitiveAddScalar", primitiveCombineScalar<std::plus<>>),
    exportPrimitive("primitiveSubScalar", primitiveCombineScalar<std::minus<>>),
    exportPrimitive("primitiveMulScalar", primitiveCombineScalar<std::multiplies<>>),
    exportPrimitive("primitiveDivScalar", primitiveDivScalar),
    exportPrimitive("primitiveSum", primitiveSum),
    exportPrimitive("primitiveDotProduct", primitiveDotProduct),
    exportPrimitive("primitiveLength", primitiveLength),
    exportPrimitive("primitiveNormalize", primitiveNormalize),
    exportPrimitive("primitiveHashArray", primitiveHashArray),
    exportPrimitive("primitiveEqual", primitiveEqual),
    exportPrimitive("primitiveAt", primitiveAt),
    exportPrimitive("primitiveAtPut", primitiveAtPut),
});

}  // namespace jexlet
