/*
 * Builds an orthonormal material frame from axis parameters and uses it to bring a transport
 * tensor into global axes. transport_tensor_by fills the tensor in the material frame, then hands
 * the same parameter accessor to frame_rotation, which reads the axes stored right after the
 * tensor entries. A frame failure goes straight back to the caller, and nothing is kept between
 * calls.
 */
#include "models/symmetry.hpp"

#include <cmath>

#include "core/format.hpp"

namespace ror {

namespace {

Error frame_error(const char* what) {
  return fail(
      "material frame: {} — the orthotropy axes must be non-null and independent (V1, V2 are orthonormalised, so V2 "
      "need only be roughly perpendicular to V1)",
      what);
}

// Without overflow or underflow of the squares: an axis is a direction,
// whatever its length.
double norm3(const std::array<double, 3>& v) { return std::hypot(v[0], v[1], v[2]); }

bool finite3(const std::array<double, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

Result<Mat3> frame_rotation(FunctionRef<double(std::size_t)> param, std::size_t first, std::size_t dim) {
  if (dim == 2) {
    const std::array<double, 3> v{param(first), param(first + 1), 0.0};
    if (!finite3(v)) return frame_error("V1 is not finite");
    const double n = norm3(v);
    if (!(n > 0.0)) return frame_error("V1 is null");
    const double c = v[0] / n, s = v[1] / n;
    // For V1 = (3, 4), n is 5 and the rows are (0.6, 0.8, 0), (-0.8, 0.6, 0) and (0, 0, 1); no V2
    // is read in 2-D.
    return Mat3{c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0};
  }
  const std::array<double, 3> v1{param(first), param(first + 1), param(first + 2)};
  const std::array<double, 3> v2{param(first + 3), param(first + 4), param(first + 5)};
  if (!finite3(v1)) return frame_error("V1 is not finite");
  if (!finite3(v2)) return frame_error("V2 is not finite");
  const double n1 = norm3(v1);
  if (!(n1 > 0.0)) return frame_error("V1 is null");
  const std::array<double, 3> e1{v1[0] / n1, v1[1] / n1, v1[2] / n1};
  // V2 without its part along e1, judged against V2's own length: what
  // is left of a parallel V2 is rounding, a few 2^-52 of |V2|.
  const double along = e1[0] * v2[0] + e1[1] * v2[1] + e1[2] * v2[2];
  const std::array<double, 3> w{v2[0] - along * e1[0], v2[1] - along * e1[1], v2[2] - along * e1[2]};
  const double nw = norm3(w);
  // V1 = (1, 0, 0) with V2 = (1, 1, 0) leaves w = (0, 1, 0) and passes. A null V2 compares 0 > 0
  // and is refused here, so the division by nw below never meets zero.
  if (!(nw > kParallelAxes * norm3(v2))) return frame_error("V2 is null or parallel to V1");
  const std::array<double, 3> e2{w[0] / nw, w[1] / nw, w[2] / nw};
  // The cross product e1 × e2 is already of unit length and makes the frame right-handed.
  const std::array<double, 3> e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
  return Mat3{e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
}

Result<Mat3> transport_tensor_by(std::span<const double> values, std::span<const std::uint32_t> indices,
                                 MaterialSymmetry symmetry, std::size_t dim) {
  auto p = [&](std::size_t i) { return values[indices[i]]; };
  Mat3 k{};
  // The tensor entries come first even in 2-D, where k_33 is still read, so the axes start at 3 or
  // 6 whatever `dim` is.
  std::size_t axes = 3;
  if (symmetry == MaterialSymmetry::Anisotropic) {
    k = Mat3{p(0), p(1), p(2), p(1), p(3), p(4), p(2), p(4), p(5)};
    axes = 6;
  } else {
    k[0] = p(0);
    k[4] = p(1);
    k[8] = p(2);
  }
  const Mat3 e = ROR_TRY(frame_rotation(p, axes, dim));
  // K_ij = Σ_p Σ_q (e_p)_i (e_q)_j K_pq.
  Mat3 out{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) s += e[a * 3 + i] * e[b * 3 + j] * k[a * 3 + b];
      out[i * 3 + j] = s;
    }
  return out;
}

}  // namespace ror
