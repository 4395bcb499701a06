/* What the library's sources take from <math.h>: a few types and constants, and its routines under
   the private names of routines.h. */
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

#include "routines.h"

#endif
