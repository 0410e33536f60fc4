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

// Half-width of the band around 0 in which the ratio det J / ∏ |J columns|
// counts as zero (see the header).
constexpr double kFlatRatio = 1e-12;

// The reference derivatives of every shape function at each point where
// the sign is judged: the nodes, then the Gauss points of the full rule.
// A point where a reference direction has no derivative at all (a
// pyramid's apex, where the rational shape functions meet) tells nothing
// about the cell and is left out; a point whose derivatives repeat an
// earlier one's (every point of a simplex) is judged once. Only the
// non-zero derivatives are kept: at the corners of the linear kinds two
// nodes per direction carry them.
struct Samples {
  struct Term {
    std::uint32_t node;
    std::uint32_t dir;
    double value;
  };
  std::size_t tdim = 0;
  std::vector<Term> terms;
  std::vector<std::size_t> start;  // sample p holds terms[start[p] .. start[p + 1])
  std::size_t count() const { return start.size() - 1; }
};

Samples samples(const ElementKind& k) {
  Samples s;
  const std::size_t npc = k.nodes_per_cell();
  s.tdim = k.topological_dim();
  s.start.push_back(0);
  std::vector<double> d(npc * s.tdim);
  std::vector<std::vector<double>> seen;
  auto take = [&](std::span<const double> xi) {
    k.dshape_into(xi, d);
    for (std::size_t a = 0; a < s.tdim; ++a) {
      bool any = false;
      for (std::size_t i = 0; i < npc; ++i) any = any || d[i * s.tdim + a] != 0.0;
      if (!any) return;
    }
    if (std::find(seen.begin(), seen.end(), d) != seen.end()) return;
    seen.push_back(d);
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < s.tdim; ++a)
        if (d[i * s.tdim + a] != 0.0)
          s.terms.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(a), d[i * s.tdim + a]});
    s.start.push_back(s.terms.size());
  };
  const RefPoints nodes = k.ref_nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) take(nodes[i]);
  const QuadraturePoints g = k.gauss();
  for (std::size_t p = 0; p < g.size(); ++p) take(std::span<const double>(g.points).subspan(p * s.tdim, s.tdim));
  return s;
}

// -1, 0 or +1: the sign of det J at sample p.
int sign_at(const Samples& s, std::size_t p, std::span<const double> xyz) {
  const std::size_t d = s.tdim;
  std::array<double, 9> J{};  // J[r * d + c] = ∂x_r/∂ξ_c
  for (std::size_t t = s.start[p]; t < s.start[p + 1]; ++t) {
    const Samples::Term& term = s.terms[t];
    for (std::size_t r = 0; r < d; ++r) J[r * d + term.dir] += xyz[term.node * d + r] * term.value;
  }
  double det, bound = 1.0;
  for (std::size_t c = 0; c < d; ++c) {
    double q = 0.0;
    for (std::size_t r = 0; r < d; ++r) q += J[r * d + c] * J[r * d + c];
    bound *= std::sqrt(q);
  }
  if (d == 1) det = J[0];
  else if (d == 2) det = J[0] * J[3] - J[1] * J[2];
  else
    det = J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) + J[2] * (J[3] * J[7] - J[4] * J[6]);
  if (!(bound > 0.0) || !std::isfinite(det)) return 0;
  const double ratio = det / bound;
  return ratio > kFlatRatio ? 1 : ratio < -kFlatRatio ? -1 : 0;
}

JacobianSign judge(const Samples& s, std::span<const double> xyz) {
  int first = 0;
  for (std::size_t p = 0; p < s.count(); ++p) {
    const int v = sign_at(s, p, xyz);
    if (v == 0 || (first != 0 && v != first)) return JacobianSign::Degenerate;
    first = v;
  }
  return first > 0 ? JacobianSign::Positive : first < 0 ? JacobianSign::Negative : JacobianSign::Degenerate;
}

// Cells judged per task: a few hundred cells amortise the task overhead.
constexpr std::size_t kCellsPerPiece = 256;

}  // namespace

bool has_handedness(ElementType type, std::size_t dim) {
  const std::size_t t = kind(type).topological_dim();
  return t > 0 && t == dim;
}

JacobianSign jacobian_sign(ElementType type, std::span<const double> xyz) {
  return judge(samples(kind(type)), xyz);
}

Result<std::optional<std::size_t>> orient_new_cells(const CoordsHandle& coords, ElementType type,
                                                    std::span<NodeId> conn, PendingNodes pending,
                                                    std::size_t layers) {
  const ElementKind& k = kind(type);
  auto g = coords.read();
  const std::size_t dim = g->dim();
  if (!has_handedness(type, dim)) return std::optional<std::size_t>();
  const std::size_t n_pending = pending.positions.size() / dim;
  auto is_pending = [&](NodeId id) { return id >= pending.first && id - pending.first < n_pending; };
  for (NodeId id : conn)
    if (!is_pending(id) && !g->is_live(id)) return node_not_found(id);
  const Samples s = samples(k);
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = conn.size() / npc;
  // Only the first layer is judged; its verdicts hold for the congruent
  // copies after it.
  const std::size_t judged = layers > 1 && cells % layers == 0 ? cells / layers : cells;
  const std::span<const double> all = g->active_positions();
  const auto perm = k.reversal_permutation();

  // Each piece judges and re-orders its own cells; the lowest degenerate
  // cell is kept whatever the thread timing.
  std::atomic<std::size_t> first_bad{cells};
  par::for_each_piece(judged, kCellsPerPiece, [&](std::size_t b, std::size_t e) {
    std::vector<double> xyz(npc * dim);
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
      const JacobianSign sign = judge(s, xyz);
      if (sign == JacobianSign::Negative) {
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

}  // namespace ror::ops::mesh
