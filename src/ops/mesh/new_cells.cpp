#include "ops/mesh/new_cells.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/parallel.hpp"

namespace ror::ops::mesh {

namespace {

enum class JacobianSign : std::uint8_t { Positive, Negative, Degenerate };

// Half-width of the band around 0 in which the ratio det J / ∏ |J columns|
// counts as zero (see the header).
constexpr double kFlatRatio = 1e-12;

// The reference derivatives of every shape function at each point where
// the sign is judged: the nodes, then the Gauss points of the full rule.
// A point where a reference direction has no derivative at all (a
// pyramid's apex, where the rational shape functions meet) tells nothing
// about the cell and is left out; a point whose derivatives repeat an
// earlier one's (every point of a simplex) is judged once. Stored node-major
// (row i: ∂N_i/∂ξ_c at every point p, entry p × tdim + c), so that the
// Jacobians at all points are one small product of the cell's positions
// with this table, whose inner loop runs over contiguous entries.
struct Samples {
  std::size_t tdim = 0, npc = 0, count = 0;
  std::vector<double> dn;  // npc rows of width() entries
  std::size_t width() const { return count * tdim; }
};

Samples samples(const ElementKind& k) {
  Samples s;
  s.npc = k.nodes_per_cell();
  s.tdim = k.topological_dim();
  std::vector<double> d(s.npc * s.tdim);
  std::vector<std::vector<double>> kept;
  auto take = [&](std::span<const double> xi) {
    k.dshape_into(xi, d);
    for (std::size_t a = 0; a < s.tdim; ++a) {
      bool any = false;
      for (std::size_t i = 0; i < s.npc; ++i) any = any || d[i * s.tdim + a] != 0.0;
      if (!any) return;
    }
    if (std::find(kept.begin(), kept.end(), d) == kept.end()) kept.push_back(d);
  };
  const RefPoints nodes = k.ref_nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) take(nodes[i]);
  const QuadraturePoints g = k.gauss();
  for (std::size_t p = 0; p < g.size(); ++p) take(std::span<const double>(g.points).subspan(p * s.tdim, s.tdim));
  s.count = kept.size();
  s.dn.resize(s.npc * s.width());
  for (std::size_t p = 0; p < s.count; ++p)
    for (std::size_t i = 0; i < s.npc; ++i)
      for (std::size_t c = 0; c < s.tdim; ++c) s.dn[i * s.width() + p * s.tdim + c] = kept[p][i * s.tdim + c];
  return s;
}

template <std::size_t D>
int sign_of_scaled(const double* jac, std::size_t w);

// -1, 0 or +1: the sign of det J with J[r][c] = jac[r * w + c] (w the row
// stride), for D = the reference dimension (a template, so the small loops
// unroll).
template <std::size_t D>
int sign_of(const double* jac, std::size_t w) {
  auto J = [&](std::size_t r, std::size_t c) { return jac[r * w + c]; };
  std::array<double, D> q{};
  for (std::size_t c = 0; c < D; ++c)
    for (std::size_t r = 0; r < D; ++r) q[c] += J(r, c) * J(r, c);
  double det, q_all;
  if constexpr (D == 1) {
    det = J(0, 0);
    q_all = q[0];
  } else if constexpr (D == 2) {
    det = J(0, 0) * J(1, 1) - J(0, 1) * J(1, 0);
    q_all = q[0] * q[1];
  } else {
    det = J(0, 0) * (J(1, 1) * J(2, 2) - J(1, 2) * J(2, 1)) - J(0, 1) * (J(1, 0) * J(2, 2) - J(1, 2) * J(2, 0)) +
          J(0, 2) * (J(1, 0) * J(2, 1) - J(1, 1) * J(2, 0));
    q_all = q[0] * q[1] * q[2];
  }
  // |det| > kFlatRatio ∏ |column| compared on squares, without a root or a
  // division (this runs at every point of every new cell); when a square
  // leaves the range of doubles (columns of very different lengths) the
  // columns are scaled first.
  const double d2 = det * det;
  if (std::isnormal(q_all) && std::isfinite(d2) && (d2 == 0.0 || std::isnormal(d2)))
    return d2 > kFlatRatio * kFlatRatio * q_all ? (det > 0.0 ? 1 : -1) : 0;
  return sign_of_scaled<D>(jac, w);
}

// The same test on J with each column scaled by a power of two to a largest
// entry in [0.5, 1): exact, and neither the sign of det J nor the ratio
// det J / ∏ |column| changes, while every product stays in range.
template <std::size_t D>
int sign_of_scaled(const double* jac, std::size_t w) {
  std::array<double, D * D> s{};
  for (std::size_t c = 0; c < D; ++c) {
    double top = 0.0;
    for (std::size_t r = 0; r < D; ++r) top = std::max(top, std::fabs(jac[r * w + c]));
    if (!(top > 0.0) || !std::isfinite(top)) return 0;
    int e = 0;
    std::frexp(top, &e);
    for (std::size_t r = 0; r < D; ++r) s[r * D + c] = std::ldexp(jac[r * w + c], -e);
  }
  auto J = [&](std::size_t r, std::size_t c) { return s[r * D + c]; };
  double bound = 1.0;
  for (std::size_t c = 0; c < D; ++c) {
    double q = 0.0;
    for (std::size_t r = 0; r < D; ++r) q += J(r, c) * J(r, c);
    bound *= std::sqrt(q);
  }
  double det;
  if constexpr (D == 1) {
    det = J(0, 0);
  } else if constexpr (D == 2) {
    det = J(0, 0) * J(1, 1) - J(0, 1) * J(1, 0);
  } else {
    det = J(0, 0) * (J(1, 1) * J(2, 2) - J(1, 2) * J(2, 1)) - J(0, 1) * (J(1, 0) * J(2, 2) - J(1, 2) * J(2, 0)) +
          J(0, 2) * (J(1, 0) * J(2, 1) - J(1, 1) * J(2, 0));
  }
  const double ratio = det / bound;
  return ratio > kFlatRatio ? 1 : ratio < -kFlatRatio ? -1 : 0;
}

// `jac` is scratch space of D × width() values.
// With `negative_only`, only whether the cell is negative throughout is
// asked: a cell positive at its first point is reported Positive without
// looking further (it may be degenerate).
template <std::size_t D>
JacobianSign judge_d(const Samples& s, const double* xyz, double* jac, bool negative_only) {
  const std::size_t w = s.width();
  if (negative_only) {
    // The first point alone, then the rest only for a cell negative there.
    std::array<double, D * D> j0{};
    for (std::size_t i = 0; i < s.npc; ++i)
      for (std::size_t r = 0; r < D; ++r)
        for (std::size_t c = 0; c < D; ++c) j0[r * D + c] += xyz[i * D + r] * s.dn[i * w + c];
    if (sign_of<D>(j0.data(), D) >= 0) return JacobianSign::Positive;
  }
  std::fill(jac, jac + D * w, 0.0);
  for (std::size_t i = 0; i < s.npc; ++i) {
    const double* row = s.dn.data() + i * w;
    for (std::size_t r = 0; r < D; ++r) {
      const double x = xyz[i * D + r];
      double* out = jac + r * w;
      for (std::size_t k = 0; k < w; ++k) out[k] += x * row[k];
    }
  }
  int first = 0;
  for (std::size_t p = 0; p < s.count; ++p) {
    const int v = sign_of<D>(jac + p * D, w);
    if (v == 0 || (first != 0 && v != first)) return JacobianSign::Degenerate;
    first = v;
  }
  return first > 0 ? JacobianSign::Positive : first < 0 ? JacobianSign::Negative : JacobianSign::Degenerate;
}

JacobianSign judge(const Samples& s, std::span<const double> xyz, std::vector<double>& scratch,
                   bool negative_only = false) {
  scratch.resize(s.tdim * s.width());
  switch (s.tdim) {
    case 1: return judge_d<1>(s, xyz.data(), scratch.data(), negative_only);
    case 2: return judge_d<2>(s, xyz.data(), scratch.data(), negative_only);
    case 3: return judge_d<3>(s, xyz.data(), scratch.data(), negative_only);
    default: return JacobianSign::Degenerate;
  }
}

// Moves a cell's positions (npc points of `dim` coordinates) so that its
// first node is at the origin and scales them by a power of two so that the
// largest coordinate lies in [0.5, 1): the sign of det J does not change,
// and J can neither overflow (a cell of edge 1e150, whose det J would be
// 1e450, or one near the largest double) nor underflow (edge 1e-120) — the
// orientation is judged the same at every scale and place.
void to_unit_scale(std::span<double> xyz, std::size_t dim) {
  // Halved first (exact), so that no difference of two coordinates can
  // overflow; each difference is then rounded once, as it would be whole.
  for (std::size_t i = xyz.size(); i-- > dim;) xyz[i] = 0.5 * xyz[i] - 0.5 * xyz[i % dim];
  std::fill_n(xyz.begin(), dim, 0.0);
  double top = 0.0;
  for (double x : xyz) top = std::max(top, std::fabs(x));
  if (!(top > 0.0)) return;
  int e = 0;
  std::frexp(top, &e);
  for (double& x : xyz) x = std::ldexp(x, -e);
}

// Cells judged per task: a few hundred cells amortise the task overhead.
constexpr std::size_t kCellsPerPiece = 256;

// Whether cells of `type` in a `dim`-D registry have a handedness.
bool has_handedness(ElementType type, std::size_t dim) {
  const std::size_t t = kind(type).topological_dim();
  return t > 0 && t == dim;
}

// With `flags`, cells are not re-ordered: flags[c] is set to 1 for each
// cell c that would be (and left 0 for the others).
Result<std::optional<std::size_t>> orient(const CoordsHandle& coords, ElementType type, std::span<NodeId> conn,
                                          PendingNodes pending, std::size_t layers, bool negative_only,
                                          std::span<std::uint8_t> flags = {}) {
  const ElementKind& k = kind(type);
  auto g = coords.read();
  const std::size_t dim = g->dim();
  if (!has_handedness(type, dim)) return std::optional<std::size_t>();
  const std::size_t n_pending = pending.positions.size() / dim;
  auto is_pending = [&](NodeId id) { return id >= pending.first && id - pending.first < n_pending; };
  const Samples s = samples(k);
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = conn.size() / npc;
  // Only the first layer is judged; its verdicts hold for the congruent
  // copies after it (whose nodes are the first layer's or new ones).
  const std::size_t judged = layers > 1 && cells % layers == 0 ? cells / layers : cells;
  for (NodeId id : conn.first(judged * npc))
    if (!is_pending(id) && !g->is_live(id)) return node_not_found(id);
  const std::span<const double> all = g->active_positions();
  const auto perm = k.reversal_permutation();

  // Each piece judges and re-orders its own cells; the lowest degenerate
  // cell is kept whatever the thread timing.
  std::atomic<std::size_t> first_bad{cells};
  par::for_each_piece(judged, kCellsPerPiece, [&](std::size_t b, std::size_t e) {
    std::vector<double> xyz(npc * dim), scratch;
    std::array<NodeId, kMaxNodesPerCell> old{};
    std::size_t bad = cells;
    for (std::size_t c = b; c < e; ++c) {
      NodeId* cell = conn.data() + c * npc;
      for (std::size_t i = 0; i < npc; ++i) {
        const NodeId id = cell[i];
        const double* p = is_pending(id) ? pending.positions.data() + std::size_t{id - pending.first} * dim
                                         : all.data() + std::size_t{id} * dim;
        std::copy_n(p, dim, xyz.begin() + static_cast<std::ptrdiff_t>(i * dim));
      }
      // A non-finite position is the registry's to refuse, naming the node
      // and the axis, when the batch is added.
      if (!std::all_of(xyz.begin(), xyz.end(), [](double x) { return std::isfinite(x); })) continue;
      JacobianSign sign = judge(s, xyz, scratch, negative_only);
      // A cell seen as degenerate is judged again moved to the origin and at
      // unit size: at the extremes of the range of doubles (an edge of 1e150
      // or 1e-120, or a place near the largest double) its Jacobian over-
      // or underflows, which says nothing about its shape. Cells of moderate
      // size are judged as given, at no extra cost.
      if (sign == JacobianSign::Degenerate) {
        to_unit_scale(xyz, dim);
        sign = judge(s, xyz, scratch, negative_only);
      }
      if (sign == JacobianSign::Negative && !flags.empty()) {
        flags[c] = 1;
      } else if (sign == JacobianSign::Negative) {
        for (std::size_t copy = c; copy < cells; copy += judged) {
          NodeId* image = conn.data() + copy * npc;
          std::copy_n(image, npc, old.begin());
          for (std::size_t i = 0; i < npc; ++i) image[i] = old[perm[i]];
        }
      } else if (sign == JacobianSign::Degenerate && bad == cells) {
        bad = c;
      }
    }
    std::size_t seen = first_bad.load(std::memory_order_relaxed);
    while (bad < seen && !first_bad.compare_exchange_weak(seen, bad, std::memory_order_relaxed)) {
    }
  });
  const std::size_t bad = first_bad.load();
  if (bad < cells) return std::optional<std::size_t>(bad);
  return std::optional<std::size_t>();
}

}  // namespace

Result<std::optional<std::size_t>> orient_new_cells(const CoordsHandle& coords, ElementType type,
                                                    std::span<NodeId> conn, PendingNodes pending,
                                                    std::size_t layers) {
  return orient(coords, type, conn, pending, layers, false);
}

Status orient_copied_cells(const CoordsHandle& coords, ElementType type, std::span<NodeId> conn) {
  auto r = orient(coords, type, conn, {}, 1, true);
  if (!r.ok()) return std::move(r).error();
  return ok();
}

Result<std::vector<std::uint8_t>> negative_cells(const CoordsHandle& coords, ElementType type,
                                                 std::span<const NodeId> conn) {
  const std::size_t npc = kind(type).nodes_per_cell();
  std::vector<std::uint8_t> flags(npc == 0 ? 0 : conn.size() / npc, 0);
  if (flags.empty()) return flags;
  // Read only: with flags set, orient() never writes the connectivity.
  const std::span<NodeId> view(const_cast<NodeId*>(conn.data()), flags.size() * npc);
  auto r = orient(coords, type, view, {}, 1, true, flags);
  if (!r.ok()) return std::move(r).error();
  return flags;
}

}  // namespace ror::ops::mesh
