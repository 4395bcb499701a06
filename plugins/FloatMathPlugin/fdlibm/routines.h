/* The library's routines under the names it is built with: its own __ieee754_ names, and a private
   name for each of the others, so that the C runtime's routine of the same name is never called in
   its place. The library's sources and the module both see them here. */
#ifndef JEXLET_FDLIBM_ROUTINES_H
#define JEXLET_FDLIBM_ROUTINES_H

#ifdef __cplusplus
extern "C" {
#endif
double jexlet_fdlibm_sin(double);
double jexlet_fdlibm_cos(double);
double jexlet_fdlibm_tan(double);
double jexlet_fdlibm_atan(double);
double jexlet_fdlibm_tanh(double);
double jexlet_fdlibm_asinh(double);
double jexlet_fdlibm_expm1(double);
double jexlet_fdlibm_log1p(double);
double jexlet_fdlibm_fabs(double);
double jexlet_fdlibm_floor(double);
double jexlet_fdlibm_modf(double, double*);
double jexlet_fdlibm_ldexp(double, int);
double jexlet_fdlibm_scalbn(double, int);
double jexlet_fdlibm_copysign(double, double);
int jexlet_fdlibm_finite(double);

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
#ifdef __cplusplus
}
#endif

#endif
