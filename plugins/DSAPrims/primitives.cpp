// DSAPrims: SHA-1 blocks and the arithmetic of the image's signature code. Every primitive works in
// place on arrays the image prepared and answers its receiver, or a digit index.

#include "plugins/DSAPrims/dsa.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace dsa;

// A LargePositiveInteger itself; its subclasses are refused.
View<std::uint8_t> magnitude(const Operand& operand) {
  // The integer test comes first, so that fetchClassOf is not asked about an immediate integer.
  require(!operand.isInteger() && fetchClassOf(operand.oop()) == classLargePositiveInteger());
  return operand.bytes();
}

// Fills the schedule that primitiveHashBlock takes as its first argument.
void primitiveExpandBlock() {
  Arguments args{2};
  const std::span block = args.bytes(0).exactly(64);
  const std::span schedule = args.words(1).exactly(80);
  // The test must precede first<64>() and first<80>(), which are undefined on shorter spans.
  if (args.failed()) return;
  expandBlock(block.first<64>(), schedule.first<80>());
  args.answerReceiver();
}

void primitiveHashBlock() {
  Arguments args{2};
  const std::span schedule = args.words(0).exactly(80);
  const std::span state = args.words(1).exactly(5);
  if (args.failed()) return;
  hashBlock(schedule.first<80>(), state.first<5>());
  args.answerReceiver();
}

// Reads no data; reaching it at all is what tells the image that the module is there.
void primitiveHasSecureHashPrimitive() {
  Arguments args{0};
  args.answerBoolean(true);
}

void primitiveBigMultiply() {
  Arguments args{3};
  const std::span x = magnitude(args[0]), y = magnitude(args[1]);
  // bigMultiply writes up to index x.size() + y.size() - 1, so two 20-byte factors need a 40-byte
  // product.
  const std::span product = magnitude(args[2]).exactly(std::int64_t{x.size()} + y.size());
  if (args.failed()) return;
  bigMultiply(x, y, product);
  args.answerReceiver();
}

void primitiveBigDivide() {
  Arguments args{3};
  const std::span remainder = magnitude(args[0]), divisor = magnitude(args[1]);
  // bigDivide divides by the top digit, so it must exist and not be zero; empty() is tested first
  // because back() needs an element.
  require(!divisor.empty() && divisor.back() != 0);
  // Subtracted as signed numbers, so a dividend shorter than the divisor gives a negative count
  // instead of a huge one. A 40-byte dividend over 20 bytes needs 20 digits.
  const std::span quotient =
      magnitude(args[2]).atLeast(std::int64_t{remainder.size()} - std::int64_t{divisor.size()});
  if (args.failed()) return;
  bigDivide(remainder, divisor, quotient);
  args.answerReceiver();
}

void primitiveHighestNonZeroDigitIndex() {
  Arguments args{0};
  const std::span digits = magnitude(args.receiver());
  if (args.failed()) return;
  args.answerInteger(highestNonZeroDigitIndex(digits));
}

}  // namespace

// Without extern, a const at namespace scope would have internal linkage and could not be named
// from other source files.
extern const ExportTable DSAPrims_exports = builtinModule<"DSAPrims">({
    exportPrimitive("primitiveExpandBlock", primitiveExpandBlock),
    exportPrimitive("primitiveHashBlock", primitiveHashBlock),
    exportPrimitive("primitiveHasSecureHashPrimitive", primitiveHasSecureHashPrimitive),
    exportPrimitive("primitiveBigMultiply", primitiveBigMultiply),
    exportPrimitive("primitiveBigDivide", primitiveBigDivide),
    exportPrimitive("primitiveHighestNonZeroDigitIndex", primitiveHighestNonZeroDigitIndex),
});

}  // namespace jexlet
