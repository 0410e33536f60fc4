#include "mesher/surface/improve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/common/needles.hpp"
#include "mesher/common/poll.hpp"
#include "mesher/paving/cleanup.hpp"
#include "mesher/paving/geom.hpp"
#include "mesher/paving/smooth.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

namespace ror::mesher::surface {

namespace {

// Whether a cell runs clockwise. A triangle's sign is exact (a valid
// sliver whose rounded area comes out negative is still counter-
// clockwise); a quadrangle's is the sign of the larger of its two halves
// cut along the diagonal from its first corner, each exact, so a convex
// quadrangle of any thinness keeps its winding.
bool clockwise_cell(const std::vector<std::array<double, 2>>& P, const std::array<std::uint32_t, 4>& c,
                    std::size_t k) {
  const double first = predicates::orient2d(P[c[0]], P[c[1]], P[c[2]]);
  if (k == 3) return first < 0;
  const double second = predicates::orient2d(P[c[0]], P[c[2]], P[c[3]]);
  if ((first < 0) == (second < 0) || first == 0 || second == 0) return first + second < 0;
  return std::fabs(first) >= std::fabs(second) ? first < 0 : second < 0;
}

}  // namespace

Result<Surface> Surface::read(const Mesh& mesh, std::string_view name, const Cancel& cancel) {
  Surface s(ROR_TRY(mesh.coords()));
  if (const auto dim = s.coords.read()->dim(); dim != 2)
    return fail("{}: only 2-D surface meshes are supported, got dim={}", name, dim);
  // The cells are read slice by slice, each under the locks of the Coords
  // and of its sub-mesh, with a poll between slices.
  constexpr std::size_t kSlice = std::size_t{1} << 16;
  auto each_slice = [&](const SubMeshHandle& h, auto&& visit) -> Status {
    for (std::size_t first = 0;; first += kSlice) {
      ROR_TRY(cancel.check());
      auto cg = s.coords.read();
      auto g = h.read();
      const auto conn = g->connectivity();
      const std::size_t k = g->element_type() == ElementType::TRI3 ? 3 : 4;
      if (first * k >= conn.size()) return {};
      ROR_TRY(visit(*cg, conn, k, first * k, std::min(conn.size(), (first + kSlice) * k)));
    }
  };
  // Node ids to local numbers: a table indexed by id when the ids are
  // dense enough (as a mesher's are), else a hash map.
  std::vector<const SubMeshHandle*> cells_of;
  for (const auto& h : mesh.subs) {
    const ElementType t = h.read()->element_type();
    if (t == ElementType::POI1 || t == ElementType::SEG2) continue;
    if (t != ElementType::TRI3 && t != ElementType::QUA4)
      return fail("{}: only TRI3 and QUA4 cells can be improved, got {}", name, ror::name(t));
    cells_of.push_back(&h);
  }
  std::size_t refs = 0;
  NodeId top = 0;
  for (const SubMeshHandle* h : cells_of)
    ROR_TRY(each_slice(*h, [&](const auto&, std::span<const NodeId> conn, std::size_t, std::size_t b,
                               std::size_t e) -> Status {
      refs += e - b;
      for (std::size_t i = b; i < e; ++i) top = std::max(top, conn[i]);
      return {};
    }));
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  const bool dense = std::size_t{top} < 4 * refs + 1024;
  std::vector<std::uint32_t> dense_local(dense ? std::size_t{top} + 1 : 0, kUnseen);
  std::unordered_map<NodeId, std::uint32_t> sparse_local;
  auto local_of = [&](NodeId id) -> std::uint32_t& {
    return dense && id < dense_local.size() ? dense_local[id] : sparse_local.try_emplace(id, kUnseen).first->second;
  };
  std::size_t cw = 0, ccw = 0;
  for (const SubMeshHandle* h : cells_of)
    ROR_TRY(each_slice(*h, [&](const auto& cg, std::span<const NodeId> conn, std::size_t k, std::size_t b,
                               std::size_t e) -> Status {
      for (std::size_t c = b; c + k <= e; c += k) {
        std::array<std::uint32_t, 4> cell{};
        for (std::size_t i = 0; i < k; ++i) {
          const NodeId id = conn[c + i];
          std::uint32_t& l = local_of(id);
          if (l == kUnseen) {
            auto pos = cg.position(id);
            if (!pos.ok()) return fail("node {} not found or collected", id);
            l = static_cast<std::uint32_t>(s.positions.size());
            s.positions.push_back({(*pos)[0], (*pos)[1]});
            s.interior.push_back(true);
            s.nodes.push_back(id);
          }
          cell[i] = l;
        }
        if (clockwise_cell(s.positions, cell, k)) {
          std::reverse(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(k));
          ++cw;
        } else {
          ++ccw;
        }
        if (k == 4)
          s.quads.push_back(cell);
        else
          s.tris.push_back({cell[0], cell[1], cell[2]});
      }
      return {};
    }));
  if (s.quads.empty() && s.tris.empty()) return fail("{}: mesh has no surface cells (TRI3/QUA4)", name);
  s.initial = s.positions;
  s.clockwise = cw > ccw;
  // An edge used by one cell only is on the boundary, and so are its
  // nodes. The edges are counted in rows of their lower node (a counting
  // sort, then a sort of each short row), not hashed.
  const std::size_t n = s.positions.size();
  std::vector<std::uint32_t> at(n + 1, 0);
  auto each_side = [&](auto&& visit) {
    for (const auto& q : s.quads)
      for (int i = 0; i < 4; ++i) visit(q[i], q[(i + 1) % 4]);
    for (const auto& t : s.tris)
      for (int i = 0; i < 3; ++i) visit(t[i], t[(i + 1) % 3]);
  };
  ROR_TRY(cancel.check());
  each_side([&](std::uint32_t a, std::uint32_t b) { ++at[std::min(a, b) + 1]; });
  for (std::size_t i = 0; i < n; ++i) at[i + 1] += at[i];
  ROR_TRY(cancel.check());
  std::vector<std::uint32_t> higher(at[n]);
  {
    std::vector<std::uint32_t> fill(at.begin(), at.end() - 1);
    each_side([&](std::uint32_t a, std::uint32_t b) { higher[fill[std::min(a, b)]++] = std::max(a, b); });
  }
  mesher::Poll poll(cancel);
  for (std::size_t a = 0; a < n; ++a) {
    ROR_TRY(poll.tick());
    const auto first = higher.begin() + at[a], last = higher.begin() + at[a + 1];
    std::sort(first, last);
    for (auto it = first; it != last;) {
      const auto run = std::find_if(it, last, [&](std::uint32_t b) { return b != *it; });
      if (run - it == 1) {
        s.interior[a] = false;
        s.interior[*it] = false;
      }
      it = run;
    }
  }
  return s;
}

Result<Mesh> Surface::emit(const std::vector<NodeId>& ids, std::string_view name) const {
  Mesh out;
  if (!quads.empty()) {
    std::vector<NodeId> conn;
    for (const auto& q : quads)
      if (clockwise)
        conn.insert(conn.end(), {ids[q[3]], ids[q[2]], ids[q[1]], ids[q[0]]});
      else
        conn.insert(conn.end(), {ids[q[0]], ids[q[1]], ids[q[2]], ids[q[3]]});
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::QUA4, std::move(conn)));
    ROR_TRY(out.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  if (!tris.empty()) {
    std::vector<NodeId> conn;
    for (const auto& t : tris)
      if (clockwise)
        conn.insert(conn.end(), {ids[t[2]], ids[t[1]], ids[t[0]]});
      else
        conn.insert(conn.end(), {ids[t[0]], ids[t[1]], ids[t[2]]});
    SubMesh s = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::TRI3, std::move(conn)));
    ROR_TRY(out.add_sub(SubMeshHandle::adopt(std::move(s))));
  }
  if (out.empty()) return fail("{}: produced no cell", name);
  return out;
}

Result<Mesh> Surface::to_mesh(std::string_view name) const {
  std::vector<NodeId> ids = nodes;
  std::vector<std::uint32_t> moved;
  std::vector<double> xy;
  // Only nodes some cell still uses are duplicated; a node given up by a
  // collapse is simply left out.
  std::vector<bool> used(positions.size(), false);
  for (const auto& q : quads)
    for (auto v : q) used[v] = true;
  for (const auto& t : tris)
    for (auto v : t) used[v] = true;
  for (std::uint32_t v = 0; v < positions.size(); ++v) {
    if (!interior[v] || !used[v]) continue;
    if (!(positions[v][0] == initial[v][0]) || !(positions[v][1] == initial[v][1])) {
      moved.push_back(v);
      xy.push_back(positions[v][0]);
      xy.push_back(positions[v][1]);
    }
  }
  auto fresh = ROR_TRY(ops::mesh::FreshNodes::add(coords, xy));
  for (std::size_t k = 0; k < moved.size(); ++k) ids[moved[k]] = fresh.first() + static_cast<NodeId>(k);
  Mesh out = ROR_TRY(emit(ids, name));
  ROR_TRY(fresh.commit());
  return out;
}

Result<Mesh> Surface::write_positions(const Mesh& mesh) const {
  {
    // Under one lock: a position the registry refuses (a non-finite one)
    // puts back the nodes already moved, so a refused call moves nothing.
    auto w = coords.write();
    std::vector<std::pair<NodeId, std::array<double, 2>>> moved;
    for (std::uint32_t v = 0; v < positions.size(); ++v) {
      if (!interior[v]) continue;
      const auto at = ROR_TRY(w->position(nodes[v]));
      const std::array<double, 2> old{at[0], at[1]};
      const double xy[2] = {positions[v][0], positions[v][1]};
      if (Status s = w->set_position(nodes[v], xy); !s.ok()) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)w->set_position(it->first, it->second);
        return std::move(s).error();
      }
      moved.push_back({nodes[v], old});
    }
  }
  Mesh out;
  for (const auto& h : mesh.subs) ROR_TRY(out.add_sub(h));
  return out;
}

Result<Mesh> regularize(const Mesh& mesh, std::size_t sweeps, bool angular, bool in_place, const Cancel& cancel) {
  Surface s = ROR_TRY(Surface::read(mesh, "regularize", cancel));
  // A mesh with every node on its boundary (one cell deep) has nothing to
  // move: it comes back as it is, so a script can smooth whatever a mesher
  // returned without a special case.
  if (std::find(s.interior.begin(), s.interior.end(), true) == s.interior.end()) {
    Mesh same;
    for (const auto& h : mesh.subs) ROR_TRY(same.add_sub(h));
    return same;
  }
  const paving::CellView view{s.quads, s.tris, s.interior};
  const paving::Incidence inc = ROR_TRY(paving::Incidence::build(view, s.positions.size(), cancel));
  ROR_TRY(paving::smooth_with(s.positions, view, inc, sweeps,
                              angular ? paving::SmoothRule::Angular : paving::SmoothRule::Laplacian, cancel));
  ROR_TRY(cancel.check());
  if (in_place) return s.write_positions(mesh);
  return s.to_mesh("regularize");
}

Result<Mesh> cleanup(const Mesh& mesh, const Cancel& cancel) {
  Surface s = ROR_TRY(Surface::read(mesh, "cleanup", cancel));
  ROR_TRY(paving::cleanup::run(s.positions, s.interior, s.quads, s.tris, cancel));
  ROR_TRY(cancel.check());
  // A collapse can leave a needle triangle beside the cells it merged: the
  // meshers' last repair re-fills it (quadrangles only where the mesh has
  // some). Its new nodes are interior and new to the Coords (no initial
  // position); the nodes it drops leave every per-node list. The repair
  // judges corners, the pass judges shape: where the repair would leave a
  // cell worse than the worst the pass left (a needle the contour forces,
  // re-filled thinner by that measure), it is not kept.
  auto worst_shape = [&] {
    double w = std::numeric_limits<double>::infinity();
    for (const auto& q : s.quads)
      w = std::min(w, paving::quad_quality(s.positions[q[0]], s.positions[q[1]], s.positions[q[2]], s.positions[q[3]]));
    for (const auto& t : s.tris)
      w = std::min(w, paving::tri_quality(s.positions[t[0]], s.positions[t[1]], s.positions[t[2]]));
    return w;
  };
  NeedleMend mend;
  const bool needles = std::any_of(s.tris.begin(), s.tris.end(), [&](const auto& t) {
    return is_needle(s.positions[t[0]], s.positions[t[1]], s.positions[t[2]]);
  });
  if (needles) {
    const double cleaned = worst_shape();
    const auto positions = s.positions;
    const auto quads = s.quads;
    const auto tris = s.tris;
    mend = ROR_TRY(mend_needles(s.positions, s.quads, s.tris, !s.quads.empty(), 0, cancel, &s.interior));
    if (mend.mended > 0 && worst_shape() < cleaned) {
      s.positions = positions;
      s.quads = quads;
      s.tris = tris;
      mend.renumbered.clear();
    }
  }
  const std::size_t laid = std::max(s.positions.size(), mend.renumbered.size());
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  s.interior.resize(laid, true);
  s.nodes.resize(laid, NodeId{});
  s.initial.resize(laid, {kNone, kNone});
  for (std::size_t k = 0; k < mend.renumbered.size(); ++k)
    if (const std::uint32_t to = mend.renumbered[k]; to != kDropped) {
      s.interior[to] = s.interior[k];
      s.nodes[to] = s.nodes[k];
      s.initial[to] = s.initial[k];
    }
  s.interior.resize(s.positions.size());
  s.nodes.resize(s.positions.size());
  s.initial.resize(s.positions.size());
  ROR_TRY(cancel.check());
  return s.to_mesh("cleanup");
}

}  // namespace ror::mesher::surface
