// Double-precision elementary functions that give the same bits on every platform: the routines of
// the fdlibm library linked with the module, under the names it is built with.
#pragma once

#include <cstdint>

extern "C" {
double __ieee754_acos(double);
double __ieee754_acosh(double);
double __ieee754_asin(double);
double __ieee754_atan2(double, double);
double __ieee754_atanh(double);
double __ieee754_cosh(double);
double __ieee754_exp(double);
double __ieee754_fmod(double, double);
double __ieee754_hypot(double, double);
double __ieee754_log(double);
double __ieee754_log10(double);
double __ieee754_pow(double, double);
double __ieee754_sinh(double);
double __ieee754_sqrt(double);
double jexlet_fdlibm_sin(double);
double jexlet_fdlibm_cos(double);
double jexlet_fdlibm_tan(double);
double jexlet_fdlibm_atan(double);
double jexlet_fdlibm_tanh(double);
double jexlet_fdlibm_asinh(double);
double jexlet_fdlibm_floor(double);
double jexlet_fdlibm_modf(double, double*);
double jexlet_fdlibm_ldexp(double, int);
}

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
