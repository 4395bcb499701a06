/* What the library's sources take from <math.h>. The routines that have no __ieee754_ name get a
   private one, so that neither the C runtime's nor ours is called in their place. */
#ifndef JEXLET_FDLIBM_MATH_H
#define JEXLET_FDLIBM_MATH_H

typedef int __int32_t;
typedef unsigned int __uint32_t;
#define __P(parameters) parameters
#define nan(tag) __builtin_nan(tag)
#define HUGE_VAL __builtin_huge_val()

#define sin jexlet_fdlibm_sin
#define cos jexlet_fdlibm_cos
#define tan jexlet_fdlibm_tan
#define atan jexlet_fdlibm_atan
#define tanh jexlet_fdlibm_tanh
#define asinh jexlet_fdlibm_asinh
#define expm1 jexlet_fdlibm_expm1
#define log1p jexlet_fdlibm_log1p
#define fabs jexlet_fdlibm_fabs
#define floor jexlet_fdlibm_floor
#define modf jexlet_fdlibm_modf
#define ldexp jexlet_fdlibm_ldexp
#define scalbn jexlet_fdlibm_scalbn
#define copysign jexlet_fdlibm_copysign
#define finite jexlet_fdlibm_finite

#ifdef __cplusplus
extern "C" {
#endif
double sin(double);
double cos(double);
double tan(double);
double atan(double);
double tanh(double);
double asinh(double);
double expm1(double);
double log1p(double);
double fabs(double);
double floor(double);
double modf(double, double*);
double ldexp(double, int);
double scalbn(double, int);
double copysign(double, double);
int finite(double);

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
