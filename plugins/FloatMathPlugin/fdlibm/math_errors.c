/* The library's error results, without errno. */
#include <stdint.h>

double __math_oflow(uint32_t sign) { return sign ? -__builtin_inf() : __builtin_inf(); }
double __math_divzero(uint32_t sign) { return sign ? -__builtin_inf() : __builtin_inf(); }
double __math_invalid(double x) { return (x - x) / (x - x); }
