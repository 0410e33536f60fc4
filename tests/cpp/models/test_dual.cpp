// Forward-mode dual numbers: first derivatives of a composite of every
// function they carry against the closed form, second derivatives from
// nested duals against the closed-form Hessian, and the two kink rules
// (√x at 0 and arccos at ±1 take derivative 0, as a symmetric difference).
#include <gtest/gtest.h>

#include <cmath>

#include "models/plasticity/dual.hpp"

using namespace ror;
using dual::Dual;

namespace {

// g(x, y) = √(x² + y) · cos(x) / y + cosh(x·y) − sinh(y) + acos(x/2) + (x + y)^1.5
template <class T>
T g(const T& x, const T& y) {
  return dual::sqrt_nonneg(x * x + y) * dual::cos(x) / y + dual::cosh(x * y) - dual::sinh(y) +
         dual::acos(x / 2.0) + dual::pow(x + y, 1.5);
}

}  // namespace

TEST(Dual, FirstDerivativesOfEveryFunctionMatchTheClosedForm) {
  for (const auto [x, y] : {std::pair{0.3, 1.7}, std::pair{-1.2, 2.5}, std::pair{1.9, 0.4}}) {
    using D = Dual<double, 2>;
    const D r = g(dual::seed<double, 2>(x, 0), dual::seed<double, 2>(y, 1));
    const double s = std::sqrt(x * x + y);
    const double gx = x / s * std::cos(x) / y - s * std::sin(x) / y + y * std::sinh(x * y) -
                      0.5 / std::sqrt(1.0 - x * x / 4.0) + 1.5 * std::sqrt(x + y);
    const double gy = 0.5 / s * std::cos(x) / y - s * std::cos(x) / (y * y) + x * std::sinh(x * y) - std::cosh(y) +
                      1.5 * std::sqrt(x + y);
    EXPECT_DOUBLE_EQ(r.v, g(x, y));
    EXPECT_NEAR(r.d[0], gx, 1e-13 * (1.0 + std::fabs(gx)));
    EXPECT_NEAR(r.d[1], gy, 1e-13 * (1.0 + std::fabs(gy)));
  }
}

TEST(Dual, NestedDualsGiveTheHessian) {
  // h(x, y) = cosh(x·y) + x/y: h_xx = y² cosh, h_xy = sinh + x·y·cosh − 1/y², h_yy = x² cosh + 2x/y³.
  using D = Dual<double, 2>;
  using DD = Dual<D, 2>;
  const double x = 0.7, y = 1.3;
  auto seed2 = [](double v, std::size_t k) {
    DD r = dual::seed<D, 2>(dual::seed<double, 2>(v, k), k);
    return r;
  };
  const DD xx = seed2(x, 0), yy = seed2(y, 1);
  const DD h = dual::cosh(xx * yy) + xx / yy;
  const double c = std::cosh(x * y), sh = std::sinh(x * y);
  EXPECT_NEAR(h.d[0].d[0], y * y * c, 1e-13);
  EXPECT_NEAR(h.d[0].d[1], sh + x * y * c - 1.0 / (y * y), 1e-13);
  EXPECT_NEAR(h.d[1].d[0], h.d[0].d[1], 1e-15);
  EXPECT_NEAR(h.d[1].d[1], x * x * c + 2.0 * x / (y * y * y), 1e-13);
  // The first level agrees with the plain duals, and the value with doubles.
  EXPECT_NEAR(h.d[0].v, y * sh + 1.0 / y, 1e-14);
  EXPECT_DOUBLE_EQ(h.v.v, std::cosh(x * y) + x / y);
}

TEST(Dual, KinksTakeTheSymmetricDerivative) {
  using D = Dual<double, 1>;
  const D zero = dual::seed<double, 1>(0.0, 0);
  EXPECT_EQ(dual::sqrt_nonneg(zero).v, 0.0);
  EXPECT_EQ(dual::sqrt_nonneg(zero).d[0], 0.0);
  const D one = dual::seed<double, 1>(1.0, 0);
  EXPECT_EQ(dual::acos(one).d[0], 0.0);
  EXPECT_EQ(dual::acos(-one).d[0], 0.0);
  // The clamp keeps its operand's derivatives only inside its bounds;
  // clamp_value keeps them beyond.
  const D far = dual::seed<double, 1>(600.0, 0);
  EXPECT_EQ(dual::clamp(far, -500.0, 500.0).d[0], 0.0);
  EXPECT_EQ(dual::clamp_value(far, -500.0, 500.0).v, 500.0);
  EXPECT_EQ(dual::clamp_value(far, -500.0, 500.0).d[0], 1.0);
  // A double lifted to a nested dual has no derivatives at any level.
  const Dual<D, 1> lifted = dual::lift<Dual<D, 1>>(D(2.0));
  EXPECT_EQ(lifted.v.v, 2.0);
  EXPECT_EQ(lifted.d[0].v, 0.0);
}
