// The element-wise functions of one real variable that fields apply to
// every value: abs, sqrt and nine functions of the C mathematics library.
//
// A named function (rather than a function pointer) lets the value loop
// call it inline, so a zone of millions of values is mapped at the speed of
// the function itself, not of an indirect call per value.
#pragma once

#include <cstdint>
#include <span>

namespace ror {

enum class UnaryFn : std::uint8_t { Abs, Sqrt, Exp, Log, Log10, Cos, Sin, Tan, Sinh, Cosh, Tanh };

// The value of f at x: abs clears the sign bit (NaN keeps its payload),
// sqrt is the IEEE 754 square root (-0.0 stays -0.0, negatives give NaN),
// the others are the C library's double-precision functions of that name.
// No value is tested or replaced.
double apply_unary(UnaryFn f, double x);

// out[i] = f(in[i]), on the global pool in pieces of at least
// par::kMinItems values; `out` has in.size() entries and may be fresh
// (uninitialised) memory.
void map_unary(std::span<const double> in, std::span<double> out, UnaryFn f);

}  // namespace ror
