#include "ops/mesh/edit/merge_nodes.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/parts.hpp"
#include "core/parallel.hpp"

namespace ror::ops::mesh {
namespace {

// Float to unsigned index: NaN and negatives give 0, values beyond the
// 64-bit range its maximum.
std::uint64_t sat_index(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A union-find forest over every node id, shared by the threads of the pair
// search. A link always points a root at a smaller root, so entries only
// ever decrease and the root of a tree is its smallest id: the final
// clusters and their representatives do not depend on the order of unions.
class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<NodeId>(i);
  }

  NodeId find(NodeId x) {
    for (;;) {
      NodeId p = ref(x).load(std::memory_order_acquire);
      if (p == x) return x;
      const NodeId gp = ref(p).load(std::memory_order_acquire);
      // Path halving: point x at its grandparent (an ancestor, so the
      // exchange is harmless when another thread moved x meanwhile).
      if (gp != p) ref(x).compare_exchange_weak(p, gp, std::memory_order_acq_rel, std::memory_order_relaxed);
      x = gp;
    }
  }

  // Whether the call merged two clusters.
  bool unite(NodeId a, NodeId b) {
    for (;;) {
      a = find(a);
      b = find(b);
      if (a == b) return false;
      if (a < b) std::swap(a, b);
      NodeId expected = a;  // a is still a root only if nobody linked it
      if (ref(a).compare_exchange_strong(expected, b, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
    }
  }

  // Serial flattening: every entry straight at its root. Returns the map.
  std::vector<NodeId> flatten(std::span<const NodeId> used) && {
    for (NodeId id : used) parent_[id] = find(id);
    return std::move(parent_);
  }

 private:
  std::atomic_ref<NodeId> ref(NodeId i) { return std::atomic_ref<NodeId>(parent_[i]); }
  std::vector<NodeId> parent_;
};

// The bucket grid over the used nodes (see the header): per axis an
// origin, a scale (cells per unit length, 0 on a flat axis), a cell count
// and a stride; the used nodes grouped by bucket, ascending inside each;
// and the bounding box of each bucket's contents.
struct NodeGrid {
  std::size_t dim = 0;
  std::vector<double> origin, scale;
  std::vector<std::uint64_t> cells, stride;
  std::vector<std::uint32_t> starts;
  std::vector<NodeId> items;
  std::vector<double> box;  // per bucket: dim minima then dim maxima

  std::uint64_t cell(std::size_t k, double x) const {
    return std::min<std::uint64_t>(cells[k] - 1, sat_index(std::floor((x - origin[k]) * scale[k])));
  }
  std::uint64_t bucket(const double* p) const {
    std::uint64_t b = 0;
    for (std::size_t k = 0; k < dim; ++k) b += cell(k, p[k]) * stride[k];
    return b;
  }
};

NodeGrid build_grid(std::span<const double> pos, std::size_t dim, std::span<const NodeId> used, double tol) {
  NodeGrid g;
  g.dim = dim;
  std::vector<double> lo(dim, std::numeric_limits<double>::infinity());
  std::vector<double> hi(dim, -std::numeric_limits<double>::infinity());
  for (NodeId id : used)
    for (std::size_t k = 0; k < dim; ++k) {
      const double x = pos[std::size_t{id} * dim + k];
      if (x < lo[k]) lo[k] = x;
      if (x > hi[k]) hi[k] = x;
    }
  std::size_t d = 0;
  for (std::size_t k = 0; k < dim; ++k)
    if (hi[k] > lo[k]) ++d;
  if (d == 0) d = 1;
  const double cap = std::max(1.0, std::round(std::pow(static_cast<double>(used.size()), 1.0 / static_cast<double>(d))));
  g.origin = lo;
  g.scale.assign(dim, 0.0);
  g.cells.assign(dim, 1);
  g.stride.assign(dim, 1);
  for (std::size_t k = 0; k < dim; ++k) {
    const double extent = hi[k] - lo[k];
    if (extent > 0.0) {
      const double n = tol > 0.0 ? std::min(cap, std::max(1.0, std::floor(extent / tol))) : cap;
      g.cells[k] = std::max<std::uint64_t>(1, sat_index(n));
      g.scale[k] = static_cast<double>(g.cells[k]) / extent;
    } else {
      g.origin[k] = std::isfinite(lo[k]) ? lo[k] : 0.0;
    }
  }
  for (std::size_t k = 1; k < dim; ++k) g.stride[k] = g.stride[k - 1] * g.cells[k - 1];
  const std::uint64_t buckets = dim == 0 ? 1 : g.stride[dim - 1] * g.cells[dim - 1];

  std::vector<std::uint64_t> of(used.size());
  g.starts.assign(buckets + 1, 0);
  for (std::size_t i = 0; i < used.size(); ++i) {
    of[i] = dim == 0 ? 0 : g.bucket(&pos[std::size_t{used[i]} * dim]);
    ++g.starts[of[i] + 1];
  }
  for (std::uint64_t b = 0; b < buckets; ++b) g.starts[b + 1] += g.starts[b];
  g.items.resize(used.size());
  std::vector<std::uint32_t> next(g.starts.begin(), g.starts.end() - 1);
  g.box.resize(buckets * 2 * dim);
  for (std::uint64_t b = 0; b < buckets; ++b)
    for (std::size_t k = 0; k < dim; ++k) {
      g.box[b * 2 * dim + k] = std::numeric_limits<double>::infinity();
      g.box[b * 2 * dim + dim + k] = -std::numeric_limits<double>::infinity();
    }
  for (std::size_t i = 0; i < used.size(); ++i) {
    const std::uint64_t b = of[i];
    g.items[next[b]++] = used[i];
    for (std::size_t k = 0; k < dim; ++k) {
      const double x = pos[std::size_t{used[i]} * dim + k];
      double& mn = g.box[b * 2 * dim + k];
      double& mx = g.box[b * 2 * dim + dim + k];
      if (!(x >= mn)) mn = std::isnan(x) ? x : std::min(mn, x);
      if (!(x <= mx)) mx = std::isnan(x) ? x : std::max(mx, x);
    }
  }
  return g;
}

// Unites every close pair of used nodes. For node i the buckets of the
// window [x - tol, x + tol] are visited. A bucket whose whole content lies
// within tol of x (its box's farthest corner does, so by monotone rounding
// every pairwise test would pass too) joins i's cluster at once: its nodes
// are all within tol of i, so they and i form one cluster, united once per
// bucket. Other buckets are scanned for the smaller ids j within tol; a
// bucket known to be one cluster is skipped when i is in it already, and
// its scan stops at the first close node otherwise. The clusters are those
// of all close pairs either way: every skipped pair was already united.
void unite_close_pairs(const NodeGrid& g, std::span<const double> pos, std::span<const NodeId> used, double tol,
                       Forest& forest) {
  const std::size_t dim = g.dim;
  const double tol2 = tol * tol;
  const std::size_t buckets = g.starts.size() - 1;
  std::unique_ptr<std::atomic<std::uint8_t>[]> joined(new std::atomic<std::uint8_t>[buckets]);
  for (std::size_t b = 0; b < buckets; ++b) joined[b].store(0, std::memory_order_relaxed);

  par::for_each_piece(used.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> lo(dim), hi(dim), at(dim);
    for (std::size_t u = begin; u < end; ++u) {
      const NodeId i = used[u];
      const double* x = &pos[std::size_t{i} * dim];
      for (std::size_t k = 0; k < dim; ++k) {
        lo[k] = std::min<std::uint64_t>(g.cells[k] - 1, sat_index(std::floor((x[k] - tol - g.origin[k]) * g.scale[k])));
        hi[k] = std::min<std::uint64_t>(g.cells[k] - 1, sat_index(std::floor((x[k] + tol - g.origin[k]) * g.scale[k])));
        at[k] = lo[k];
      }
      // Odometer over the window, axis 0 outermost.
      for (;;) {
        std::uint64_t b = 0;
        for (std::size_t k = 0; k < dim; ++k) b += at[k] * g.stride[k];
        const std::uint32_t s = g.starts[b], e = g.starts[b + 1];
        if (s < e) {
          const double* box = &g.box[b * 2 * dim];
          double far2 = 0.0;
          for (std::size_t k = 0; k < dim; ++k) {
            const double a = std::max(std::abs(x[k] - box[k]), std::abs(x[k] - box[dim + k]));
            far2 += a * a;
          }
          if (far2 <= tol2) {
            std::uint8_t expected = 0;
            if (joined[b].compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
              for (std::uint32_t t = s + 1; t < e; ++t) forest.unite(g.items[t], g.items[s]);
            forest.unite(i, g.items[s]);
          } else {
            // A bucket that is (or is being made) one cluster: nothing to
            // do when i is in it already, and one close node is enough to
            // bring i in otherwise.
            const bool one = joined[b].load(std::memory_order_acquire) != 0;
            if (one && forest.find(i) == forest.find(g.items[s])) goto next;
            bool merged = false;
            for (std::uint32_t t = s; t < e; ++t) {
              const NodeId j = g.items[t];
              if (j >= i) break;  // ascending inside a bucket
              const double* y = &pos[std::size_t{j} * dim];
              double d2 = 0.0;
              for (std::size_t k = 0; k < dim; ++k) d2 += (x[k] - y[k]) * (x[k] - y[k]);
              if (d2 <= tol2) {
                merged |= forest.unite(i, j);
                if (one) break;
              }
            }
            // After a merge, see whether the whole bucket became one
            // cluster. Roots only ever merge, so equal roots read one after
            // another prove it; a miss only delays the flag.
            if (merged && !one) {
              const NodeId root = forest.find(g.items[s]);
              bool all = true;
              for (std::uint32_t t = s + 1; t < e && all; ++t) all = forest.find(g.items[t]) == root;
              if (all) joined[b].store(1, std::memory_order_release);
            }
          }
        }
      next:
        std::size_t k = dim;
        while (k > 0) {
          --k;
          if (at[k] < hi[k]) {
            ++at[k];
            break;
          }
          at[k] = lo[k];
          if (k == 0) {
            k = dim + 1;
            break;
          }
        }
        if (k == dim + 1 || dim == 0) break;
      }
    }
  });
}

bool is_degenerate(std::span<const NodeId> cell) {
  for (std::size_t a = 0; a < cell.size(); ++a)
    for (std::size_t b = a + 1; b < cell.size(); ++b)
      if (cell[a] == cell[b]) return true;
  return false;
}

// The first collapsing cell of a mapped connectivity (a parallel search of
// the lowest index), or none.
std::optional<std::size_t> first_collapse(std::span<const NodeId> conn, std::size_t npc, std::span<const NodeId> rep) {
  if (npc < 2) return std::nullopt;
  const std::size_t cells = conn.size() / npc;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const std::size_t found = par::reduce(
      cells, par::kMinItems, kNone,
      [&](std::size_t b, std::size_t e) {
        NodeId buf[kMaxNodesPerCell];
        for (std::size_t c = b; c < e; ++c) {
          for (std::size_t j = 0; j < npc; ++j) buf[j] = rep[conn[c * npc + j]];
          if (is_degenerate(std::span<const NodeId>(buf, npc))) return c;
        }
        return kNone;
      },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  if (found == kNone) return std::nullopt;
  return found;
}

// Writes the whole line to file descriptor 1, past the interpreter's own
// buffering of sys.stdout.
void write_stdout(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

Result<Mesh> merge_nodes(const Mesh& mesh, bool in_place, double tol) {
  if (!(tol >= 0.0)) return fail("merge_nodes: tol must be ≥ 0, got {}", num(tol));
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  const std::size_t capacity = coords.read()->capacity();

  std::vector<std::uint8_t> marked(capacity, 0);
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    for (NodeId id : g->connectivity()) {
      if (id >= capacity) return fail("merge_nodes: node {} does not belong to this Coords", id);
      marked[id] = 1;
    }
  }
  std::vector<NodeId> used;
  for (std::size_t i = 0; i < capacity; ++i)
    if (marked[i]) used.push_back(static_cast<NodeId>(i));
  marked = {};

  Forest forest(capacity);
  if (!used.empty()) {
    auto c = coords.read();
    ROR_TRY(par::try_for_each_piece(used.size(), par::kMinItems, [&](std::size_t b, std::size_t e) -> Status {
      for (std::size_t i = b; i < e; ++i)
        if (!c->is_live(used[i])) return node_not_found(used[i]);
      return {};
    }));
    const std::size_t dim = c->dim();
    const auto pos = c->active_positions();
    const NodeGrid grid = build_grid(pos, dim, used, tol);
    unite_close_pairs(grid, pos, used, tol, forest);
  }
  const std::vector<NodeId> rep = std::move(forest).flatten(used);
  std::size_t welded = 0;
  for (NodeId id : used)
    if (rep[id] != id) ++welded;

  Mesh out;
  std::size_t dropped = 0;
  if (in_place) {
    for (std::size_t s = 0; s < mesh.subs.size(); ++s) {
      auto g = mesh.subs[s].read();
      if (g->sealed())
        return fail(
            "merge_nodes(in_place): submesh {} is sealed — a finite-element space, a matrix, or a node field "
            "supported on this POI1 cloud already reads its nodes; weld before building them, or weld by copy "
            "(in_place = false)",
            s);
      if (auto c = first_collapse(g->connectivity(), g->nodes_per_cell(), rep))
        return fail(
            "merge_nodes(in_place): cell {} of submesh {} ({}) would collapse — welding it away would change the "
            "cell count, which an in-place weld preserves; lower tol, or weld by copy (in_place = false), which "
            "drops degenerate cells",
            *c, s, name(g->element_type()));
    }
    // A sub-mesh listed twice is rewritten once: the second pass finds
    // every entry already at its representative.
    for (const auto& part : mesh.subs) ROR_TRY(part.write()->remap_nodes_dense(rep));
    out = mesh;
  } else {
    out = ROR_TRY(mirror_parts(mesh, [&](const SubMesh& part, std::vector<NodeId>& conn) -> Status {
      const auto src = part.connectivity();
      const std::size_t npc = part.nodes_per_cell();
      conn.resize(src.size());
      par::for_each_piece(src.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) conn[i] = rep[src[i]];
      });
      const std::size_t cells = part.cell_count();
      std::vector<std::uint8_t> collapsed(cells, 0);
      if (npc > 1)
        par::for_each_piece(cells, par::kMinItems, [&](std::size_t b, std::size_t e) {
          for (std::size_t c = b; c < e; ++c)
            collapsed[c] = is_degenerate(std::span<const NodeId>(conn).subspan(c * npc, npc)) ? 1 : 0;
        });
      std::size_t n_collapsed = 0;
      for (auto f : collapsed) n_collapsed += f;
      if (n_collapsed > 0) {
        std::size_t w = 0;
        for (std::size_t c = 0; c < cells; ++c) {
          if (collapsed[c]) continue;
          for (std::size_t j = 0; j < npc; ++j) conn[w++] = conn[c * npc + j];
        }
        conn.resize(w);
      }
      dropped += n_collapsed;
      return {};
    }));
  }
  write_stdout(fmt::format("merge_nodes{}: {} node(s) welded, {}, tol = {}\n", in_place ? " (in place)" : "", welded,
                           in_place ? std::string("cells untouched") : fmt::format("{} cell(s) dropped", dropped),
                           num(tol)));
  return out;
}

}  // namespace ror::ops::mesh
