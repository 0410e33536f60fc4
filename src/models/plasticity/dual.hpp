// Forward-mode dual numbers: a value and its derivatives with respect to
// N seeds, carried through arithmetic and the few functions the formula
// criteria (Ottosen, Gurson) use. Nesting (Dual<Dual<double, 8>, 6>) gives
// derivatives of derivatives: the returns of those laws take their yield
// normal as the gradient of the criterion (one level), and the Jacobian of
// their closest-point equations, which contain that normal, from a second
// level around it.
//
// Comparisons look at the value only (`value_of`): a branch taken on the
// value is taken by every level, so the value parts of a computation on
// dual numbers are the plain computation bit for bit.
//
// At the two points where a criterion is not differentiable — √x at 0
// (the apex of a cone) and arccos at ±1 — the derivative is taken as 0,
// which is what a central difference symmetric about the point gives.
//
// Included only by the kernels of those laws (cutting_plane.hpp,
// closest_point.hpp, their source files) and its test.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace ror::dual {

template <class T, std::size_t N>
struct Dual {
  T v{};
  std::array<T, N> d{};
  Dual() = default;
  // A constant: no derivatives.
  Dual(double x) : v(x) {}  // NOLINT(google-explicit-constructor)
  Dual(const T& x, const std::array<T, N>& dx) : v(x), d(dx) {}
};

inline double value_of(double x) { return x; }
template <class T, std::size_t N>
double value_of(const Dual<T, N>& x) {
  return value_of(x.v);
}

// x as a number of the (same or deeper) type To, with no derivatives at
// the levels it lacks.
template <class To, class From>
To lift(const From& x) {
  if constexpr (std::is_same_v<To, From>) return x;
  else if constexpr (std::is_same_v<From, double>) return To(x);
  else return To(lift<decltype(To::v)>(x), {});
}

// The seed of derivative k: value v, derivative 1 in slot k only.
template <class T, std::size_t N>
Dual<T, N> seed(const T& v, std::size_t k) {
  Dual<T, N> r;
  r.v = v;
  r.d[k] = T(1.0);
  return r;
}

// f(x) for a function of value fx and derivative dfx at x.
template <class T, std::size_t N>
Dual<T, N> chain(const Dual<T, N>& x, const T& fx, const T& dfx) {
  Dual<T, N> r;
  r.v = fx;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = dfx * x.d[i];
  return r;
}

template <class T, std::size_t N>
Dual<T, N> operator-(const Dual<T, N>& a) {
  Dual<T, N> r;
  r.v = -a.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = -a.d[i];
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator+(const Dual<T, N>& a, const Dual<T, N>& b) {
  Dual<T, N> r;
  r.v = a.v + b.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] + b.d[i];
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator-(const Dual<T, N>& a, const Dual<T, N>& b) {
  Dual<T, N> r;
  r.v = a.v - b.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] - b.d[i];
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator*(const Dual<T, N>& a, const Dual<T, N>& b) {
  Dual<T, N> r;
  r.v = a.v * b.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator/(const Dual<T, N>& a, const Dual<T, N>& b) {
  Dual<T, N> r;
  r.v = a.v / b.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
  return r;
}
// With a constant (a double) on either side.
template <class T, std::size_t N>
Dual<T, N> operator+(const Dual<T, N>& a, double b) {
  Dual<T, N> r = a;
  r.v = a.v + b;
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator+(double a, const Dual<T, N>& b) {
  return b + a;
}
template <class T, std::size_t N>
Dual<T, N> operator-(const Dual<T, N>& a, double b) {
  Dual<T, N> r = a;
  r.v = a.v - b;
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator-(double a, const Dual<T, N>& b) {
  Dual<T, N> r = -b;
  r.v = a - b.v;
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator*(const Dual<T, N>& a, double b) {
  Dual<T, N> r;
  r.v = a.v * b;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] * b;
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator*(double a, const Dual<T, N>& b) {
  Dual<T, N> r;
  r.v = a * b.v;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a * b.d[i];
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator/(const Dual<T, N>& a, double b) {
  Dual<T, N> r;
  r.v = a.v / b;
  for (std::size_t i = 0; i < N; ++i) r.d[i] = a.d[i] / b;
  return r;
}
template <class T, std::size_t N>
Dual<T, N> operator/(double a, const Dual<T, N>& b) {
  return Dual<T, N>{T(a), {}} / b;
}
template <class T, std::size_t N, class U>
Dual<T, N>& operator+=(Dual<T, N>& a, const U& b) {
  return a = a + b;
}
template <class T, std::size_t N, class U>
Dual<T, N>& operator-=(Dual<T, N>& a, const U& b) {
  return a = a - b;
}
template <class T, std::size_t N, class U>
Dual<T, N>& operator*=(Dual<T, N>& a, const U& b) {
  return a = a * b;
}

// √x of x ≥ 0, with derivative 0 at x = 0 (and 0 for x < 0, read as 0).
inline double sqrt_nonneg(double x) { return x > 0.0 ? std::sqrt(x) : 0.0; }
template <class T, std::size_t N>
Dual<T, N> sqrt_nonneg(const Dual<T, N>& x) {
  if (!(value_of(x) > 0.0)) return Dual<T, N>{};
  const T root = sqrt_nonneg(x.v);
  return chain(x, root, T(0.5) / root);
}

// arccos of x in [−1, 1], with derivative 0 at the ends.
inline double acos(double x) { return std::acos(x); }
template <class T, std::size_t N>
Dual<T, N> acos(const Dual<T, N>& x) {
  const double v = value_of(x);
  if (!(v > -1.0 && v < 1.0)) return Dual<T, N>{acos(x.v), {}};
  return chain(x, acos(x.v), T(-1.0) / sqrt_nonneg(T(1.0) - x.v * x.v));
}

// x^e of x > 0.
inline double pow(double x, double e) { return std::pow(x, e); }
template <class T, std::size_t N>
Dual<T, N> pow(const Dual<T, N>& x, double e) {
  return chain(x, pow(x.v, e), e * pow(x.v, e - 1.0));
}

inline double cos(double x) { return std::cos(x); }
inline double sin(double x) { return std::sin(x); }
inline double cosh(double x) { return std::cosh(x); }
inline double sinh(double x) { return std::sinh(x); }
template <class T, std::size_t N>
Dual<T, N> cos(const Dual<T, N>& x) {
  return chain(x, cos(x.v), -sin(x.v));
}
template <class T, std::size_t N>
Dual<T, N> sin(const Dual<T, N>& x) {
  return chain(x, sin(x.v), cos(x.v));
}
template <class T, std::size_t N>
Dual<T, N> cosh(const Dual<T, N>& x) {
  return chain(x, cosh(x.v), sinh(x.v));
}
template <class T, std::size_t N>
Dual<T, N> sinh(const Dual<T, N>& x) {
  return chain(x, sinh(x.v), cosh(x.v));
}

// |x|, min, max and clamp by value; the chosen operand keeps its
// derivatives (a constant bound has none).
template <class T>
T abs(const T& x) {
  return value_of(x) < 0.0 ? T(-x) : x;
}
template <class T>
T min(const T& a, const T& b) {
  return value_of(b) < value_of(a) ? b : a;
}
template <class T>
T max(const T& a, const T& b) {
  return value_of(a) < value_of(b) ? b : a;
}
// x with its value clamped to [lo, hi] and its derivatives kept: the
// function continued beyond the bounds by its own slope there, where the
// bounds only guard the value against overflow.
inline double clamp_value(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
template <class T, std::size_t N>
Dual<T, N> clamp_value(const Dual<T, N>& x, double lo, double hi) {
  return Dual<T, N>(clamp_value(x.v, lo, hi), x.d);
}
template <class T>
T clamp(const T& x, double lo, double hi) {
  if (value_of(x) < lo) return T(lo);
  if (value_of(x) > hi) return T(hi);
  return x;
}

}  // namespace ror::dual
