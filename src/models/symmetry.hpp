// Material frames and transport tensors of oriented materials.
//
// A material frame is three orthonormal vectors e1, e2, e3 given by their
// global components, stored row by row (row p is e_p). It is built from
// the axis parameters V1 (V1X, V1Y in 2-D) and V2 (V1X..V2Z in 3-D) of a
// material field; V2 need only be roughly perpendicular to V1, it is
// orthonormalised against it.
//
// A transport tensor (thermal conductivity, species diffusivity) of an
// orthotropic material is diag(k_1, k_2, k_3) in the material frame; of an
// anisotropic one the symmetric matrix of k_11, k_12, k_13, k_22, k_23,
// k_33. Both are returned in the global frame, always 3 × 3 (a 2-D frame
// turns the plane and leaves the third axis).
//
// The routines run at Gauss points on many threads: they work on values
// on the stack and allocate only to form an error message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "atoms/named_options.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

// Row-major 3 × 3.
using Mat3 = std::array<double, 9>;

// V2 counts as parallel to V1 when what is left of it after removing its
// part along V1 is not above 16·2^-52 of its length: the rounding of that
// subtraction for an exactly parallel V2 stays below 4·2^-52 (measured
// over random directions and lengths from 1e-8 to 1e8).
inline constexpr double kParallelAxes = 16 * 2.220446049250313e-16;

// The frame from the axis parameters read by `param(position)` from
// `first` on: two in 2-D, six otherwise. The axes are directions: only
// their ratios count, so V1 is null only when it is zero, and V2 is
// judged relative to its length (kParallelAxes). Fails with "material
// frame: {} — the orthotropy axes must be non-null and independent (V1,
// V2 are orthonormalised, so V2 need only be roughly perpendicular to
// V1)", {} being "V1 is null", "V2 is null or parallel to V1", or "V1 is
// not finite" / "V2 is not finite".
Result<Mat3> frame_rotation(FunctionRef<double(std::size_t)> param, std::size_t first, std::size_t dim);

// The global tensor Eᵀ K E of an Orthotropic (3 values, axes from
// position 3) or Anisotropic (6 values, axes from position 6) material;
// values[indices[i]] is parameter i. Only frame_rotation fails.
Result<Mat3> transport_tensor_by(std::span<const double> values, std::span<const std::uint32_t> indices,
                                 MaterialSymmetry symmetry, std::size_t dim);

}  // namespace ror
