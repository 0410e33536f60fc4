#include "ops/solver/free_motion.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "core/union_find.hpp"

namespace ror {

namespace {
namespace ROR_UNITY_ID {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Rank decisions on the small matrices that name a free motion (its
// rotations, its translations), relative to their largest singular value.
constexpr double kNamingRank = 1e-6;

// The role of a variable in a rigid motion: 0..2 the displacements u_x..u_z,
// 3..5 the rotations r_x..r_z, -1 none.
int role_of(std::string_view v) {
  static constexpr std::string_view kRoles[6] = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
  for (int k = 0; k < 6; ++k)
    if (v == kRoles[k]) return k;
  return -1;
}

// One rigid motion of a body: a uniform value of a variable (`var`), or a
// rotation about axis `axis` (0..2) through the body's centroid, scaled by
// the body's radius so that its entries are at most 1.
struct Mode {
  std::uint32_t var = 0;
  int axis = -1;
};

struct Body {
  std::vector<std::size_t> unknowns;  // physics indices
  NodeId first_node = 0;
  std::array<double, 3> centroid{0.0, 0.0, 0.0};
  double radius = 1.0;
  std::vector<Mode> modes;
  // G (modes × columns, column-major): the columns of the dense system are
  // the orthonormal motions Σ_j raw_j·G(j, c) over the body's unknowns.
  Eigen::MatrixXd g;
  std::size_t first_col = 0;
};

// "x", "y", "z" for a unit vector along an axis, "(0.6, 0.8, 0)" otherwise.
std::string axis_text(const Eigen::Vector3d& d, std::size_t dim) {
  Eigen::Vector3d u = d / d.norm();
  static constexpr const char* kAxes[3] = {"x", "y", "z"};
  for (int k = 0; k < 3; ++k)
    if (std::fabs(u[k]) >= 1.0 - 1e-9) return kAxes[k];
  if (u[0] < 0.0 || (u[0] == 0.0 && u[1] < 0.0)) u = -u;
  const auto c = [](double x) { return std::fabs(x) < 1e-12 ? 0.0 : x; };
  if (dim == 2) return fmt::format("({:.3g}, {:.3g})", c(u[0]), c(u[1]));
  return fmt::format("({:.3g}, {:.3g}, {:.3g})", c(u[0]), c(u[1]), c(u[2]));
}

std::string point_text(const Eigen::Vector3d& q, std::size_t dim, double scale) {
  const auto c = [scale](double x) { return std::fabs(x) <= 1e-9 * scale ? 0.0 : x; };
  if (dim == 2) return fmt::format("({:.6g}, {:.6g})", c(q[0]), c(q[1]));
  return fmt::format("({:.6g}, {:.6g}, {:.6g})", c(q[0]), c(q[1]), c(q[2]));
}

// The directions spanned by the columns of `a` (3 × n): "x", "x and y", a
// plane, or "any direction", with the count of them.
std::pair<std::size_t, std::string> directions(const Eigen::MatrixXd& a, std::size_t dim, bool axes) {
  if (a.cols() == 0) return {0, {}};
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullU);
  const Eigen::VectorXd s = svd.singularValues();
  std::size_t rank = 0;
  for (Eigen::Index k = 0; k < s.size(); ++k)
    if (s[k] > kNamingRank * s[0]) ++rank;
  if (rank == 0) return {0, {}};
  const Eigen::MatrixXd u = svd.matrixU();
  if (rank == 1) return {1, axis_text(u.col(0), dim)};
  if (rank >= dim || rank == 3) return {rank, axes ? "any axis" : "any direction"};
  // Two of three: named by the axes normal to the plane's normal.
  const Eigen::Vector3d n = u.col(2);
  const std::string normal = axis_text(n, dim);
  if (normal == "x") return {2, "y and z"};
  if (normal == "y") return {2, "x and z"};
  if (normal == "z") return {2, "x and y"};
  return {2, fmt::format("any {} normal to {}", axes ? "axis" : "direction", normal)};
}

}  // namespace ROR_UNITY_ID
}  // namespace

Result<std::vector<RelationRow>> matrix_relation_rows(const Matrix& m, std::span<const std::size_t> phys_rows,
                                                      std::span<const std::size_t> phys_cols) {
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  const std::size_t n = csr.row_offsets.size() - 1;
  std::vector<char> physics_row(n, 0);
  for (std::size_t r : phys_rows)
    if (r < n) physics_row[r] = 1;
  std::vector<std::size_t> p_of(n, static_cast<std::size_t>(-1));
  for (std::size_t p = 0; p < phys_cols.size(); ++p)
    if (phys_cols[p] < n) p_of[phys_cols[p]] = p;
  std::vector<RelationRow> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (physics_row[i]) continue;
    RelationRow row;
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q)
      if (csr.col_indices[q] < n && p_of[csr.col_indices[q]] != static_cast<std::size_t>(-1) && csr.values[q] != 0.0)
        row.emplace_back(p_of[csr.col_indices[q]], csr.values[q]);
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}

Result<std::optional<FreeMotion>> free_rigid_motion(const Matrix& m, std::span<const std::size_t> phys_rows,
                                                    std::span<const std::size_t> phys_cols,
                                                    std::span<const RelationRow> relations, const Cancel& cancel) {
  using namespace ROR_UNITY_ID;
  if (!m.assembled || !m.assembled->registry || phys_rows.size() != phys_cols.size()) return std::nullopt;
  const Matrix::CsrView csr = ROR_TRY(m.csr_arrays());
  const auto [row_keys, col_keys] = ROR_TRY(m.dof_key_orders());
  const SharedNames vars = m.dof_vars();
  const std::size_t n = csr.row_offsets.size() - 1;
  const std::size_t np = phys_cols.size();
  std::vector<std::size_t> p_of(col_keys->size(), kNone);
  for (std::size_t p = 0; p < np; ++p)
    if (phys_cols[p] < p_of.size()) p_of[phys_cols[p]] = p;

  // The nodes of the physics unknowns, and which of them a sub-model
  // assembles (a stored entry of the physics block on their rows); the
  // bodies join the nodes that the stored entries join.
  std::unordered_map<NodeId, std::size_t> node_index;
  std::vector<NodeId> nodes;
  std::vector<std::size_t> node_of(np);
  for (std::size_t p = 0; p < np; ++p) {
    const NodeId id = key_node((*col_keys)[phys_cols[p]]);
    const auto [it, fresh] = node_index.emplace(id, nodes.size());
    if (fresh) nodes.push_back(id);
    node_of[p] = it->second;
  }
  UnionFind<> join(nodes.size());
  std::vector<char> assembled(nodes.size(), 0);
  for (std::size_t p = 0; p < np; ++p) {
    const std::size_t i = phys_rows[p];
    if (i >= n) continue;
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q) {
      const std::size_t c = csr.col_indices[q];
      if (c >= p_of.size() || p_of[c] == kNone) continue;
      assembled[node_of[p]] = assembled[node_of[p_of[c]]] = 1;
      join.join(node_of[p], node_of[p_of[c]]);
    }
  }
  ROR_TRY(cancel.check());

  // Positions, and the bodies with their candidate rigid motions.
  std::size_t dim = 0;
  std::vector<std::array<double, 3>> at(nodes.size(), std::array<double, 3>{0.0, 0.0, 0.0});
  {
    auto coords = (*m.assembled->registry).read();
    dim = coords->dim();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      auto pos = coords->position(nodes[k]);
      if (!pos.ok()) return std::nullopt;
      for (std::size_t d = 0; d < dim && d < 3; ++d) at[k][d] = pos.value()[d];
    }
  }
  std::vector<std::size_t> body_of_node(nodes.size(), kNone), body_of(np, kNone);
  std::vector<Body> bodies;
  for (std::size_t p = 0; p < np; ++p) {
    const std::size_t k = node_of[p];
    if (!assembled[k]) continue;
    const std::size_t root = join.root(k);
    if (body_of_node[root] == kNone) {
      body_of_node[root] = bodies.size();
      bodies.emplace_back();
      bodies.back().first_node = nodes[k];
    }
    Body& b = bodies[body_of_node[root]];
    b.unknowns.push_back(p);
    b.first_node = std::min(b.first_node, nodes[k]);
    body_of[p] = body_of_node[root];
  }
  std::vector<int> role(np, -1);
  for (std::size_t p = 0; p < np; ++p) {
    const std::uint32_t v = key_var((*col_keys)[phys_cols[p]]);
    if (vars && v < vars->size()) role[p] = role_of((*vars)[v]);
  }
  // The raw value of mode j of body b at unknown p.
  const auto raw = [&](const Body& b, const Mode& mode, std::size_t p) -> double {
    if (mode.axis < 0) return key_var((*col_keys)[phys_cols[p]]) == mode.var ? 1.0 : 0.0;
    const int a = mode.axis, u = (a + 1) % 3, w = (a + 2) % 3;
    const std::array<double, 3>& x = at[node_of[p]];
    const double xu = (x[static_cast<std::size_t>(u)] - b.centroid[static_cast<std::size_t>(u)]) / b.radius;
    const double xw = (x[static_cast<std::size_t>(w)] - b.centroid[static_cast<std::size_t>(w)]) / b.radius;
    if (role[p] == u) return -xw;
    if (role[p] == w) return xu;
    if (role[p] == 3 + a) return 1.0 / b.radius;
    return 0.0;
  };
  std::size_t width = 0;
  for (Body& b : bodies) {
    std::vector<std::size_t> body_nodes;
    for (std::size_t p : b.unknowns) body_nodes.push_back(node_of[p]);
    std::sort(body_nodes.begin(), body_nodes.end());
    body_nodes.erase(std::unique(body_nodes.begin(), body_nodes.end()), body_nodes.end());
    for (std::size_t k : body_nodes)
      for (std::size_t d = 0; d < 3; ++d) b.centroid[d] += at[k][d] / static_cast<double>(body_nodes.size());
    double r2 = 0.0;
    for (std::size_t k : body_nodes) {
      double s = 0.0;
      for (std::size_t d = 0; d < 3; ++d) s += (at[k][d] - b.centroid[d]) * (at[k][d] - b.centroid[d]);
      r2 = std::fmax(r2, s);
    }
    b.radius = r2 > 0.0 ? std::sqrt(r2) : 1.0;
    std::vector<std::uint32_t> body_vars;
    bool rotates = false;
    for (std::size_t p : b.unknowns) {
      body_vars.push_back(key_var((*col_keys)[phys_cols[p]]));
      rotates = rotates || role[p] >= 0;
    }
    std::sort(body_vars.begin(), body_vars.end());
    body_vars.erase(std::unique(body_vars.begin(), body_vars.end()), body_vars.end());
    for (std::uint32_t v : body_vars) b.modes.push_back(Mode{v, -1});
    if (rotates && dim >= 2)
      for (int a = dim >= 3 ? 0 : 2; a < 3; ++a) b.modes.push_back(Mode{0, a});
    // The Gram matrix of the raw modes over the body's unknowns, and an
    // orthonormal basis of their span (G = V·Λ^(-1/2) over the eigenvalues
    // that are not round-off: a rotation that moves nothing, as about the
    // axis of a bar without rotation unknowns, is left out).
    const Eigen::Index k = static_cast<Eigen::Index>(b.modes.size());
    Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(k, k);
    std::vector<double> v(b.modes.size());
    for (std::size_t p : b.unknowns) {
      for (std::size_t j = 0; j < b.modes.size(); ++j) v[j] = raw(b, b.modes[j], p);
      for (Eigen::Index i = 0; i < k; ++i)
        for (Eigen::Index j = 0; j < k; ++j) gram(i, j) += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(gram);
    const Eigen::VectorXd lambda = eig.eigenvalues();
    const double top = lambda.size() ? lambda.maxCoeff() : 0.0;
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < lambda.size(); ++i)
      if (lambda[i] > 1e-12 * top && lambda[i] > 0.0) kept.push_back(i);
    b.g.resize(k, static_cast<Eigen::Index>(kept.size()));
    for (std::size_t c = 0; c < kept.size(); ++c)
      b.g.col(static_cast<Eigen::Index>(c)) = eig.eigenvectors().col(kept[c]) / std::sqrt(lambda[kept[c]]);
    b.first_col = width;
    width += kept.size();
    if (width > kFreeMotionColumns) return std::nullopt;
  }

  // The unknowns no sub-model assembles that the relations read. Those a
  // relation fixes alone (a relation with no other unknown left, as a
  // dirichlet on a ground node) are 0 in every motion that keeps the
  // relations; the others get a column each.
  std::vector<std::size_t> y_col(np, kNone);
  {
    std::vector<std::size_t> body_terms(relations.size(), 0), open(relations.size(), 0);
    std::vector<std::vector<std::size_t>> reading(np);
    std::vector<char> fixed(np, 0), read(np, 0);
    std::vector<std::size_t> queue;
    for (std::size_t r = 0; r < relations.size(); ++r) {
      for (const auto& [p, a] : relations[r]) {
        if (p >= np || a == 0.0) continue;
        if (body_of[p] != kNone) {
          ++body_terms[r];
        } else {
          ++open[r];
          read[p] = 1;
          reading[p].push_back(r);
        }
      }
      if (body_terms[r] == 0 && open[r] == 1) queue.push_back(r);
    }
    while (!queue.empty()) {
      const std::size_t r = queue.back();
      queue.pop_back();
      if (open[r] != 1 || body_terms[r] != 0) continue;
      for (const auto& [p, a] : relations[r]) {
        if (p >= np || a == 0.0 || body_of[p] != kNone || fixed[p]) continue;
        fixed[p] = 1;
        for (std::size_t s : reading[p]) {
          --open[s];
          if (open[s] == 1 && body_terms[s] == 0) queue.push_back(s);
        }
        break;
      }
    }
    for (std::size_t p = 0; p < np; ++p)
      if (read[p] && !fixed[p] && body_of[p] == kNone) {
        y_col[p] = width++;
        if (width > kFreeMotionColumns) return std::nullopt;
      }
  }
  if (width == 0) return std::nullopt;

  // Each body unknown's entries in its body's columns.
  std::vector<std::size_t> q_at(np, kNone);
  std::vector<double> q_values;
  for (const Body& b : bodies)
    for (std::size_t p : b.unknowns) {
      q_at[p] = q_values.size();
      for (Eigen::Index c = 0; c < b.g.cols(); ++c) {
        double q = 0.0;
        for (std::size_t j = 0; j < b.modes.size(); ++j) q += raw(b, b.modes[j], p) * b.g(static_cast<Eigen::Index>(j), c);
        q_values.push_back(q);
      }
    }
  ROR_TRY(cancel.check());

  // The dense system, reduced row by row to a triangle by Givens rotations.
  const std::size_t w = width;
  std::vector<double> tri(w * w, 0.0), row(w, 0.0);
  // The largest entry of each column of an unassembled unknown: such a
  // column is scaled to it (the triangle's columns scale as the system's),
  // so that a relation fixes its unknown whatever the size of the
  // coefficient it reads it with. A body's columns are not scaled: their
  // entries, relative to the sizes of their rows, are what tells a hold
  // from round-off.
  std::vector<double> column_top(w, 0.0);
  // The last column each row of the triangle holds an entry in: a rotation
  // runs over the columns up to the later of its two rows' last (the bodies'
  // columns stay apart unless something couples them).
  std::vector<std::size_t> last_of(w, 0);
  std::size_t used = 0;
  const auto add_term = [&](std::size_t p, double a, double& size) {
    if (p >= np || a == 0.0) return;
    if (body_of[p] != kNone) {
      const Body& b = bodies[body_of[p]];
      const double* q = &q_values[q_at[p]];
      for (std::size_t c = 0; c < static_cast<std::size_t>(b.g.cols()); ++c) {
        row[b.first_col + c] += a * q[c];
        size += std::fabs(a * q[c]);
      }
    } else if (y_col[p] != kNone) {
      row[y_col[p]] += a;
      size += std::fabs(a);
    }
  };
  const auto add_row = [&](double size) {
    if (!(size > 0.0)) return;
    ++used;
    for (std::size_t j = 0; j < w; ++j) {
      row[j] /= size;
      column_top[j] = std::fmax(column_top[j], std::fabs(row[j]));
    }
    std::size_t last = 0, first = w;
    for (std::size_t j = 0; j < w; ++j)
      if (row[j] != 0.0) {
        first = std::min(first, j);
        last = j;
      }
    for (std::size_t j = first; j <= last && j < w; ++j) {
      if (row[j] == 0.0) continue;
      double* rj = &tri[j * w];
      if (rj[j] == 0.0) {
        for (std::size_t k = j; k <= last; ++k) rj[k] = row[k];
        last_of[j] = last;
        break;
      }
      const std::size_t end = std::max(last, last_of[j]);
      const double h = std::hypot(rj[j], row[j]);
      const double c = rj[j] / h, s = row[j] / h;
      for (std::size_t k = j; k <= end; ++k) {
        const double t = c * rj[k] + s * row[k];
        row[k] = -s * rj[k] + c * row[k];
        rj[k] = t;
      }
      row[j] = 0.0;
      last = end;
      last_of[j] = end;
    }
    std::fill(row.begin(), row.end(), 0.0);
  };
  for (std::size_t p = 0; p < np; ++p) {
    if ((p & 4095) == 4095) ROR_TRY(cancel.check());
    if (body_of[p] == kNone) continue;
    const std::size_t i = phys_rows[p];
    if (i >= n) continue;
    double size = 0.0;
    for (std::size_t q = csr.row_offsets[i]; q < csr.row_offsets[i + 1]; ++q) {
      const std::size_t c = csr.col_indices[q];
      if (c < p_of.size() && p_of[c] != kNone) add_term(p_of[c], csr.values[q], size);
    }
    add_row(size);
  }
  for (std::size_t r = 0; r < relations.size(); ++r) {
    if ((r & 4095) == 4095) ROR_TRY(cancel.check());
    double size = 0.0;
    for (const auto& [p, a] : relations[r]) add_term(p, a, size);
    add_row(size);
  }
  ROR_TRY(cancel.check());

  std::vector<double> column_scale(w, 1.0);
  for (std::size_t p = 0; p < np; ++p)
    if (y_col[p] != kNone && column_top[y_col[p]] > 0.0) column_scale[y_col[p]] = 1.0 / column_top[y_col[p]];
  Eigen::MatrixXd t(static_cast<Eigen::Index>(w), static_cast<Eigen::Index>(w));
  for (std::size_t i = 0; i < w; ++i)
    for (std::size_t j = 0; j < w; ++j)
      t(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = tri[i * w + j] * column_scale[j];
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(t, Eigen::ComputeFullV);
  const Eigen::VectorXd sigma = svd.singularValues();
  const double tol = kFreeMotion * std::sqrt(static_cast<double>(std::max<std::size_t>(used, 1)));
  std::vector<Eigen::Index> free;
  for (Eigen::Index k = 0; k < sigma.size(); ++k)
    if (sigma[k] <= tol) free.push_back(k);
  if (free.empty()) return std::nullopt;
  Eigen::MatrixXd f(static_cast<Eigen::Index>(w), static_cast<Eigen::Index>(free.size()));
  for (std::size_t k = 0; k < free.size(); ++k) f.col(static_cast<Eigen::Index>(k)) = svd.matrixV().col(free[k]);

  // The body that moves most in the free motions, and the others that move.
  std::size_t chosen = kNone;
  double most = 0.0;
  std::vector<NodeId> others;
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    const Body& body = bodies[b];
    const double part = f.middleRows(static_cast<Eigen::Index>(body.first_col), body.g.cols()).norm();
    if (!(part > kNamingRank)) continue;
    if (part > most) {
      if (chosen != kNone) others.push_back(bodies[chosen].first_node);
      most = part;
      chosen = b;
    } else {
      others.push_back(body.first_node);
    }
  }
  // The nodes of the unknowns that no sub-model assembles which move in
  // the free motions (by their largest entry), listed.
  const auto moving_nodes = [&](const Eigen::MatrixXd& motions, std::size_t& top_unknown) {
    std::vector<std::pair<double, std::size_t>> moving;
    for (std::size_t p = 0; p < np; ++p)
      if (y_col[p] != kNone) moving.emplace_back(motions.row(static_cast<Eigen::Index>(y_col[p])).norm(), p);
    std::sort(moving.begin(), moving.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<NodeId> moved;
    top_unknown = moving.empty() ? kNone : moving[0].second;
    for (const auto& [size, p] : moving)
      if (size > kNamingRank) {
        const NodeId id = nodes[node_of[p]];
        if (std::find(moved.begin(), moved.end(), id) == moved.end()) moved.push_back(id);
      }
    std::sort(moved.begin(), moved.end());
    std::string list;
    constexpr std::size_t kListed = 6;
    for (std::size_t k = 0; k < moved.size() && k < kListed; ++k)
      list += (k == 0 ? "" : k + 1 == moved.size() ? " and " : ", ") + fmt::format("{}", moved[k]);
    if (moved.size() > kListed) list += fmt::format(" (and {} more)", moved.size() - kListed);
    if (moved.empty()) return std::string();
    return fmt::format("node{} {}", moved.size() == 1 ? "" : "s", list);
  };
  if (chosen == kNone) {
    // Only unknowns that no sub-model assembles move: the nodes of a
    // ground or of a reference point that their relations leave free.
    std::size_t top = kNone;
    std::string list = moving_nodes(f, top);
    if (list.empty() || top == kNone) return std::nullopt;
    return std::optional<FreeMotion>(FreeMotion{std::move(list), top, false});
  }

  // The chosen body's free motions as combinations of its raw modes,
  // orthonormalised in those coefficients.
  const Body& body = bodies[chosen];
  const Eigen::MatrixXd part = f.middleRows(static_cast<Eigen::Index>(body.first_col), body.g.cols());
  Eigen::JacobiSVD<Eigen::MatrixXd> part_svd(part, Eigen::ComputeThinU);
  std::vector<Eigen::Index> span_cols;
  for (Eigen::Index k = 0; k < part_svd.singularValues().size(); ++k)
    if (part_svd.singularValues()[k] > kNamingRank * part_svd.singularValues()[0]) span_cols.push_back(k);
  Eigen::MatrixXd beta(body.g.rows(), static_cast<Eigen::Index>(span_cols.size()));
  for (std::size_t k = 0; k < span_cols.size(); ++k)
    beta.col(static_cast<Eigen::Index>(k)) = body.g * part_svd.matrixU().col(span_cols[k]);
  {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(beta);
    beta = qr.householderQ() * Eigen::MatrixXd::Identity(beta.rows(), beta.cols());
  }
  const Eigen::Index r = beta.cols();
  // Rotations (θ per axis, per column) and translations (per axis), and
  // the uniform values of other variables.
  Eigen::MatrixXd theta = Eigen::MatrixXd::Zero(3, r), shift = Eigen::MatrixXd::Zero(3, r);
  std::vector<std::pair<std::uint32_t, Eigen::Index>> uniform;
  for (std::size_t j = 0; j < body.modes.size(); ++j) {
    const Mode& mode = body.modes[j];
    const Eigen::Index jj = static_cast<Eigen::Index>(j);
    if (mode.axis >= 0) {
      theta.row(mode.axis) = beta.row(jj) / body.radius;
      continue;
    }
    const int rl = vars && mode.var < vars->size() ? role_of((*vars)[mode.var]) : -1;
    if (rl >= 0 && rl < 3)
      shift.row(rl) = beta.row(jj);
    else
      uniform.emplace_back(mode.var, jj);
  }
  std::vector<std::string> parts;
  // The rotations: the span of θ over the free motions.
  Eigen::JacobiSVD<Eigen::MatrixXd> rot_svd(theta * body.radius, Eigen::ComputeFullV | Eigen::ComputeFullU);
  Eigen::Index rho = 0;
  for (Eigen::Index k = 0; k < rot_svd.singularValues().size(); ++k)
    if (rot_svd.singularValues()[k] > kNamingRank) ++rho;
  // The free motions that do not rotate: their translations and uniform
  // values.
  const Eigen::MatrixXd still = rot_svd.matrixV().rightCols(r - rho);
  Eigen::MatrixXd moved = shift * still;
  std::size_t translations = 0;
  Eigen::MatrixXd trans_dirs;
  if (moved.cols() > 0 && moved.norm() > kNamingRank) {
    Eigen::JacobiSVD<Eigen::MatrixXd> tsvd(moved, Eigen::ComputeFullU);
    for (Eigen::Index k = 0; k < tsvd.singularValues().size(); ++k)
      if (tsvd.singularValues()[k] > kNamingRank * tsvd.singularValues()[0]) ++translations;
    trans_dirs = tsvd.matrixU().leftCols(static_cast<Eigen::Index>(translations));
  }
  if (translations) {
    const auto [count, dirs] = directions(trans_dirs, dim, false);
    parts.push_back(dirs == "any direction" ? "translation in any direction" : "translation along " + dirs);
  }
  if (rho > 0) {
    const auto [count, axes] = directions(theta * rot_svd.matrixV().leftCols(rho), dim, true);
    std::string text = "rotation about " + axes;
    // The point the rotations pass through: θ_k × q' = −t_k for each
    // rotating motion (q' from the centroid), its free translations left
    // out; named when one point fits them all.
    const Eigen::MatrixXd turning = rot_svd.matrixV().leftCols(rho);
    Eigen::MatrixXd lhs(3 * rho, 3);
    Eigen::VectorXd rhs(3 * rho);
    double size = 0.0;
    for (Eigen::Index k = 0; k < rho; ++k) {
      const Eigen::Vector3d th = theta * turning.col(k);
      Eigen::Vector3d tk = shift * turning.col(k);
      if (translations) tk -= trans_dirs * (trans_dirs.transpose() * tk);
      Eigen::Matrix3d cross;
      cross << 0.0, -th[2], th[1], th[2], 0.0, -th[0], -th[1], th[0], 0.0;
      lhs.middleRows(3 * k, 3) = cross;
      rhs.segment(3 * k, 3) = -tk;
      size = std::fmax(size, tk.norm() + th.norm() * body.radius);
    }
    const Eigen::Vector3d q = lhs.completeOrthogonalDecomposition().solve(rhs);
    // A body that also translates freely turns about any point.
    if (translations == 0 && (lhs * q - rhs).norm() <= 1e-6 * size) {
      Eigen::Vector3d point;
      for (std::size_t d = 0; d < 3; ++d) point[static_cast<Eigen::Index>(d)] = body.centroid[d] + q[static_cast<Eigen::Index>(d)];
      double scale = body.radius;
      for (std::size_t d = 0; d < 3; ++d) scale = std::fmax(scale, std::fabs(body.centroid[d]));
      text += " through " + point_text(point, dim, scale);
    }
    parts.push_back(std::move(text));
  }

  for (const auto& [var, jj] : uniform) {
    const Eigen::RowVectorXd along = beta.row(jj) * still;
    if (along.norm() > kNamingRank && vars && var < vars->size())
      parts.push_back(fmt::format("a uniform value of {}", (*vars)[var]));
  }
  if (parts.empty()) parts.push_back("a rigid-body motion");
  std::string motion;
  for (std::size_t k = 0; k < parts.size(); ++k) motion += (k == 0 ? "" : " and ") + parts[k];
  motion += fmt::format(" of the body of node {}", body.first_node);
  if (!others.empty()) {
    std::sort(others.begin(), others.end());
    motion += fmt::format(" (with the bod{} of node{} ", others.size() == 1 ? "y" : "ies", others.size() == 1 ? "" : "s");
    for (std::size_t k = 0; k < others.size() && k < 4; ++k) motion += (k ? ", " : "") + fmt::format("{}", others[k]);
    if (others.size() > 4) motion += fmt::format(" and {} more", others.size() - 4);
    motion += ")";
  }
  {
    std::size_t top = kNone;
    const std::string with = moving_nodes(f, top);
    if (!with.empty()) motion += fmt::format(", with {} (which no sub-model assembles) moving along", with);
  }
  // The unknown that moves most in the first free motion.
  const Eigen::VectorXd first = beta.col(0);
  std::size_t unknown = body.unknowns.front();
  double largest = -1.0;
  for (std::size_t p : body.unknowns) {
    double u = 0.0;
    for (std::size_t j = 0; j < body.modes.size(); ++j) u += raw(body, body.modes[j], p) * first[static_cast<Eigen::Index>(j)];
    if (std::fabs(u) > largest) {
      largest = std::fabs(u);
      unknown = p;
    }
  }
  return std::optional<FreeMotion>(FreeMotion{std::move(motion), unknown, true});
}

}  // namespace ror
