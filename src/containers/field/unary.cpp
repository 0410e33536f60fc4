#include "containers/field/unary.hpp"

#include <cmath>
#include <cstddef>

#include "core/parallel.hpp"

namespace ror {
namespace {

template <class F>
void loop(const double* in, double* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]);
}

// One loop per function, each with the function inlined: abs and sqrt
// vectorise (this file is built without errno for the math functions,
// which nothing reads), the others run the library's scalar code.
void map_piece(const double* in, double* out, std::size_t n, UnaryFn f) {
  switch (f) {
    case UnaryFn::Abs: return loop(in, out, n, [](double x) { return std::fabs(x); });
    case UnaryFn::Sqrt: return loop(in, out, n, [](double x) { return std::sqrt(x); });
    case UnaryFn::Exp: return loop(in, out, n, [](double x) { return std::exp(x); });
    case UnaryFn::Log: return loop(in, out, n, [](double x) { return std::log(x); });
    case UnaryFn::Log10: return loop(in, out, n, [](double x) { return std::log10(x); });
    case UnaryFn::Cos: return loop(in, out, n, [](double x) { return std::cos(x); });
    case UnaryFn::Sin: return loop(in, out, n, [](double x) { return std::sin(x); });
    case UnaryFn::Tan: return loop(in, out, n, [](double x) { return std::tan(x); });
    case UnaryFn::Sinh: return loop(in, out, n, [](double x) { return std::sinh(x); });
    case UnaryFn::Cosh: return loop(in, out, n, [](double x) { return std::cosh(x); });
    case UnaryFn::Tanh: return loop(in, out, n, [](double x) { return std::tanh(x); });
  }
}

}  // namespace

double apply_unary(UnaryFn f, double x) {
  double out;
  map_piece(&x, &out, 1, f);
  return out;
}

void map_unary(std::span<const double> in, std::span<double> out, UnaryFn f) {
  par::for_each_piece(in.size(), par::kMinItems,
                      [&](std::size_t b, std::size_t e) { map_piece(in.data() + b, out.data() + b, e - b, f); });
}

}  // namespace ror
