// The numeric functions as plain operations on numbers, shared by the
// value-at-a-time library and the typed kernels of the vectorised
// evaluator, so that both compute every bit the same way.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "taql/func/args.h"

namespace orvala::taql {

using MathFn = double (*)(double);
// SQRT, CBRT, EXP, LOG, LN, LOG10, SIN, COS, TAN, ASIN, ACOS, ATAN, SINH,
// COSH, TANH; null for any other name.
MathFn unary_math(std::string_view name);

using MathFn2 = double (*)(double, double);
// ATAN2, POW, FMOD; null for any other name.
MathFn2 binary_math(std::string_view name);

// x * x saturating at the maximum; x * x * x saturating at each step.
inline int64_t int_square(int64_t x) { return mul_saturating(x, x); }
inline int64_t int_cube(int64_t x) { return mul_saturating(mul_saturating(x, x), x); }

inline int64_t sign_of(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

}  // namespace orvala::taql
