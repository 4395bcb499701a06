// FloatMathPlugin: elementary functions of Floats with the same results everywhere. A NaN result
// fails; an infinite one is answered.

#include <cmath>

#include "plugins/FloatMathPlugin/float_math.h"
#include "plugins/support/module.h"

namespace jexlet {
namespace {

using namespace floatmath;

// The last step of every primitive here, and where most domain errors are caught: the arc cosine
// of 2 is NaN and fails, while the exponential of 1000 overflows to infinity and is answered.
void answerUnlessNaN(const Arguments& args, double result) {
  if (!require(!std::isnan(result))) return;
  args.answerFloat(result);
}

// The function is a template argument, so each instance takes no parameters and can stand in the
// export table.
template <double (*function)(double)>
void primitiveOfReceiver() {
  Arguments args{0};
  const double x = args.receiver().floatValue();
  if (args.failed()) return;
  answerUnlessNaN(args, function(x));
}

// The logarithms and the square root fail for a negative receiver before computing.
template <double (*function)(double)>
void primitiveOfNonNegative() {
  Arguments args{0};
  const double x = args.receiver().floatValue();
  // Written as a negation so that a NaN receiver passes here and fails later on its NaN result.
  // Zero passes too, and its logarithm is answered as negative infinity.
  require(!(x < 0));
  if (args.failed()) return;
  answerUnlessNaN(args, function(x));
}

// The receiver is the first operand, so order matters: for the remainder, receiver 7 and argument
// 3 give 1; for the power, the receiver is the base.
template <double (*function)(double, double)>
void primitiveOfTwo() {
  Arguments args{1};
  const double x = args.receiver().floatValue(), y = args.floatValue(0);
  if (args.failed()) return;
  answerUnlessNaN(args, function(x, y));
}

// Stands apart from the templates because the exponent is an integer: 1.5 and 4 give 24. Too large
// an exponent gives infinity, which is answered.
void primitiveTimesTwoPower() {
  Arguments args{1};
  const double x = args.receiver().floatValue();
  const std::int32_t n = args.integer(0);
  if (args.failed()) return;
  answerUnlessNaN(args, jexlet_fdlibm_ldexp(x, n));
}

}  // namespace

// The choice of template sets the domain check: the two logarithms and the square root test the
// sign first, the rest rely on the NaN test of the result.
extern const ExportTable FloatMathPlugin_exports = builtinModule<"FloatMathPlugin">({
    exportPrimitive("primitiveArcCos", primitiveOfReceiver<__ieee754_acos>),
    exportPrimitive("primitiveArcCosH", primitiveOfReceiver<__ieee754_acosh>),
    exportPrimitive("primitiveArcSin", primitiveOfReceiver<__ieee754_asin>),
    exportPrimitive("primitiveArcSinH", primitiveOfReceiver<jexlet_fdlibm_asinh>),
    exportPrimitive("primitiveArcTan", primitiveOfReceiver<jexlet_fdlibm_atan>),
    exportPrimitive("primitiveArcTan2", primitiveOfTwo<__ieee754_atan2>),
    exportPrimitive("primitiveArcTanH", primitiveOfReceiver<__ieee754_atanh>),
    exportPrimitive("primitiveCos", primitiveOfReceiver<jexlet_fdlibm_cos>),
    exportPrimitive("primitiveCosH", primitiveOfReceiver<__ieee754_cosh>),
    exportPrimitive("primitiveExp", primitiveOfReceiver<__ieee754_exp>),
    exportPrimitive("primitiveFMod", primitiveOfTwo<__ieee754_fmod>),
    exportPrimitive("primitiveFractionalPart", primitiveOfReceiver<fractionalPart>),
    exportPrimitive("primitiveHypot", primitiveOfTwo<__ieee754_hypot>),
    exportPrimitive("primitiveLog10", primitiveOfNonNegative<__ieee754_log10>),
    exportPrimitive("primitiveLogN", primitiveOfNonNegative<__ieee754_log>),
    exportPrimitive("primitiveRaisedToPower", primitiveOfTwo<power>),
    exportPrimitive("primitiveSin", primitiveOfReceiver<jexlet_fdlibm_sin>),
    exportPrimitive("primitiveSinH", primitiveOfReceiver<__ieee754_sinh>),
    exportPrimitive("primitiveSqrt", primitiveOfNonNegative<__ieee754_sqrt>),
    exportPrimitive("primitiveTan", primitiveOfReceiver<jexlet_fdlibm_tan>),
    exportPrimitive("primitiveTanH", primitiveOfReceiver<jexlet_fdlibm_tanh>),
    exportPrimitive("primitiveTimesTwoPower", primitiveTimesTwoPower),
});

}  // namespace jexlet
