// Double-precision elementary functions that give the same bits on every platform: the routines of
// the fdlibm library linked with the module, under the names it is built with, and what the module
// adds to them.
#pragma once

#include "plugins/FloatMathPlugin/fdlibm/routines.h"

namespace jexlet::floatmath {

// x to the power y. The library loses the sign of a negative base with a huge odd exponent, so
// such a power is taken of the magnitude and given its sign here.
inline double power(double x, double y) {
  if (x < 0 && jexlet_fdlibm_floor(y) == y && y - y == 0) {
    const double magnitude = __ieee754_pow(-x, y);
    return __ieee754_fmod(y, 2) != 0 ? -magnitude : magnitude;
  }
  return __ieee754_pow(x, y);
}

inline double fractionalPart(double x) {
  double integral;
  return jexlet_fdlibm_modf(x, &integral);
}

}  // namespace jexlet::floatmath
