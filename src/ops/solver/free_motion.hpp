// The rigid-body motions a model leaves free, found from its structure: the
// bodies (sets of physics unknowns joined by the stored entries of the
// physics block, that is by the cells that assemble them), each body's
// rigid-body motions (a uniform value of each variable, and the rotations
// about the body's centroid, which move u_x, u_y, u_z as θ × p and give
// r_x, r_y, r_z the value θ), against everything that acts on them: the
// physics block itself (a body's own stiffness leaves its rigid motions
// free; a foundation, a film or a spring acts on them) and every relation
// row (dirichlet, mpc, contact normals — a one-sided relation counts as a
// hold, since it holds while it is active). Unknowns that no sub-model
// assembles (a reference point, a ground) follow the relations that read
// them: a motion is free when some values of theirs satisfy every relation
// with it. Such unknowns may also be left free by their relations alone (a
// ground held at its mean that stretches along itself): that is a free
// motion too.
//
// The test is made on a small dense system: one column per rigid motion of
// each body and per unassembled unknown that no single-term relation fixes,
// one row per row of the matrix scaled by the sum of the magnitudes of its
// terms along those columns. A motion is free where that system's
// singular value is at round-off (kFreeMotion times the square root of the
// number of rows): the relative residual of a row that a motion leaves
// unchanged is round-off of its terms, while a hold of any magnitude
// gives its own rows a residual of their own size.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/matrix.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror {

// One relation as (physics index, coefficient) over the physics unknowns.
using RelationRow = std::vector<std::pair<std::size_t, double>>;

// A free motion: its name, and the physics unknown that moves most in it.
// A rigid-body motion of a body (`of_body`) is named by its rotations,
// translations and uniform values, and the body by its first node
// ("rotation about z through (0, 0) of the body of node 12"); a motion of
// unknowns that no sub-model assembles alone by their nodes ("nodes 15 and
// 16").
struct FreeMotion {
  std::string motion;
  std::size_t unknown = 0;
  bool of_body = true;
};

// The root mean square of the rows' relative residuals below which a
// motion is free: round-off of a row's terms is a few 1e-17 to 1e-16 of
// them (8.6e-16 the largest singular value of a free motion measured, over
// 611 rows), while a hold spread over every row of relative size h gives h
// (a free-edged Laplacian shifted by 1e-12, h = 1.25e-13, condition number
// 1e13, is held and solved; one whose condition number exceeds the
// refusal, about 1e15, has h below 1e-15).
inline constexpr double kFreeMotion = 1e-14;
// Work bounds: the test is skipped (nothing is found) beyond this many
// columns of the dense system.
inline constexpr std::size_t kFreeMotionColumns = 400;

// The first free motion of the system whose physics unknowns are the
// matrix's rows `phys_rows[p]` and columns `phys_cols[p]` (m finalized,
// its storage current) under `relations`; nothing when every motion is
// held, or when the matrix has no registry (no positions). Polls `cancel`.
Result<std::optional<FreeMotion>> free_rigid_motion(const Matrix& m, std::span<const std::size_t> phys_rows,
                                                    std::span<const std::size_t> phys_cols,
                                                    std::span<const RelationRow> relations, const Cancel& cancel);

// The matrix's relation rows (every row not among `phys_rows`) over the
// physics columns `phys_cols`.
Result<std::vector<RelationRow>> matrix_relation_rows(const Matrix& m, std::span<const std::size_t> phys_rows,
                                                      std::span<const std::size_t> phys_cols);

}  // namespace ror
