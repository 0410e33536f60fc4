/*
 * Fills the region inside four chained line meshes with an M × N grid of quadrilaterals.
 * side_columns turns each side into an ordered chain of nodes with their positions, and
 * transfinite then checks that counts and corners agree. Interior points are blended from the
 * sides, and the connectivity is built on node ids predicted before those nodes exist. This lets
 * the orientation step refuse a bad patch while the registry is still untouched. Only then are the
 * nodes added, wrapped in a submesh and finished into the requested type.
 */
#include "ops/mesh/generate/transfinite.hpp"

#include "core/format.hpp"
#include "ops/mesh/generate/finish_surface.hpp"
#include "ops/mesh/generate/generate_common.hpp"
#include "ops/mesh/new_cells.hpp"

namespace ror::ops::mesh {

namespace {

// positions[i] belongs to chain[i], and a chain has one node more than it has cells. cells() needs
// a non-empty chain, which side_columns ensures by refusing a side without cells.
struct Side {
  std::vector<NodeId> chain;
  CoordsHandle coords;
  Positions positions;
  std::size_t cells() const { return chain.size() - 1; }
};

Result<Side> side_columns(const Mesh& side, const char* name) {
  if (side.subs.size() != 1) return fail("transfinite: {} must have exactly one submesh", name);
  std::vector<NodeId> chain;
  std::optional<CoordsHandle> coords;
  {
    auto sub = side.subs[0].read();
    if (sub->element_type() != ElementType::SEG2) return fail("transfinite: {} must be a SEG2 mesh", name);
    if (sub->cell_count() == 0) return fail("transfinite: every side must have at least 1 element");
    chain = ROR_TRY(node_chain(sub->connectivity(), "transfinite", name));
    coords = sub->coords();
  }
  Positions pos = ROR_TRY(node_positions(*coords, chain));
  return Side{std::move(chain), std::move(*coords), std::move(pos)};
}

}  // namespace

Result<Mesh> transfinite(const Mesh& side1, const Mesh& side2, const Mesh& side3, const Mesh& side4,
                         ElementType type) {
  if (!is_surface_finish(type)) return unsupported_surface_finish("transfinite", type);
  const Side s1 = ROR_TRY(side_columns(side1, "side1"));
  const Side s2 = ROR_TRY(side_columns(side2, "side2"));
  const Side s3 = ROR_TRY(side_columns(side3, "side3"));
  const Side s4 = ROR_TRY(side_columns(side4, "side4"));
  // Node ids can be compared only within one Coords, so this must come before the corner tests
  // below.
  if (!same(s2.coords, s1.coords)) return fail("transfinite: side1 and {} belong to different Coords", "side2");
  if (!same(s3.coords, s1.coords)) return fail("transfinite: side1 and {} belong to different Coords", "side3");
  if (!same(s4.coords, s1.coords)) return fail("transfinite: side1 and {} belong to different Coords", "side4");
  const std::size_t M = s1.cells(), N = s2.cells();
  if (s3.cells() != M) return fail("transfinite: side1 has {} elements but side3 (opposite) has {}", M, s3.cells());
  if (s4.cells() != N) return fail("transfinite: side2 has {} elements but side4 (opposite) has {}", N, s4.cells());
  // Corners are matched by id, not by position: two distinct nodes at the same point do not close
  // the loop.
  if (s1.chain.back() != s2.chain.front()) return fail("transfinite: last node of side1 must equal first node of side2");
  if (s2.chain.back() != s3.chain.front()) return fail("transfinite: last node of side2 must equal first node of side3");
  if (s3.chain.back() != s4.chain.front()) return fail("transfinite: last node of side3 must equal first node of side4");
  if (s4.chain.back() != s1.chain.front()) return fail("transfinite: last node of side4 must equal first node of side1");

  const CoordsHandle& coords = s1.coords;
  // Neither subtraction can wrap, since M and N are at least 1.
  const std::uint64_t interior = checked_mul(M - 1, N - 1).value_or(0);
  ROR_TRY(check_new_node_count("transfinite", coords, checked_mul(M - 1, N - 1)));
  const std::size_t conn_size = ROR_TRY(checked_size("transfinite", M, N, 4));

  std::vector<double> pts;
  if (M >= 2 && N >= 2) {
    const std::size_t dim = s1.positions[0].size();
    pts.reserve(interior * dim);
    // Side3 runs against side1 and side4 against side2, so side3 starts at the corner u = 1, v = 1
    // and ends at u = 0, v = 1.
    const auto& P00 = s1.positions[0];
    const auto& P10 = s1.positions[M];
    const auto& P01 = s3.positions[M];
    const auto& P11 = s3.positions[0];
    for (std::size_t j = 1; j < M; ++j) {
      const double u = static_cast<double>(j) / static_cast<double>(M);
      const auto& B = s1.positions[j];
      // The same reversal for a point on the side: with M = 4 and j = 1, side1's node 1 faces
      // side3's node 3.
      const auto& T = s3.positions[M - j];
      for (std::size_t k = 1; k < N; ++k) {
        const double v = static_cast<double>(k) / static_cast<double>(N);
        const auto& L = s4.positions[N - k];
        const auto& R = s2.positions[k];
        for (std::size_t c = 0; c < dim; ++c) {
          // s adds the left-right and bottom-top blends, which counts the corners twice; t is the
          // bilinear corner blend that removes the surplus. At the centre of a unit square, x
          // gives s = 1 and t = 0.5, hence 0.5.
          const double s = R[c] * u + (L[c] * (1 - u) + (T[c] * v + B[c] * (1 - v)));
          const double t =
              P11[c] * (v * u) + (P01[c] * (v * (1 - u)) + (P10[c] * ((1 - v) * u) + P00[c] * ((1 - v) * (1 - u))));
          pts.push_back(s - t);
        }
      }
    }
  }
  const NodeId planned = next_node_id(coords);
  // Grid position to node id. A corner fits two branches, but the corner checks made both ids
  // equal. The interior formula must follow the push order of pts (j outer, k inner): with M = N =
  // 3, position (2, 1) is planned + 2.
  auto node = [&](std::size_t j, std::size_t k) -> NodeId {
    if (k == 0) return s1.chain[j];
    if (k == N) return s3.chain[M - j];
    if (j == 0) return s4.chain[N - k];
    if (j == M) return s2.chain[k];
    return planned + static_cast<NodeId>((j - 1) * (N - 1) + (k - 1));
  };
  std::vector<NodeId> conn;
  conn.reserve(conn_size);
  // Cell (j, k) gets index j * N + k, which the refusal below inverts: with N = 3, cell 7 is row
  // 2, column 1.
  for (std::size_t j = 0; j < M; ++j)
    for (std::size_t k = 0; k < N; ++k)
      conn.insert(conn.end(), {node(j, k), node(j + 1, k), node(j + 1, k + 1), node(j, k + 1)});
  // A clockwise contour gives cells of negative Jacobian, re-ordered here;
  // a contour the blending cannot map one to one gives folded cells.
  if (const auto bad = ROR_TRY(orient_new_cells(coords, ElementType::QUA4, conn, {planned, pts})))
    return fail("transfinite: cell {} of the patch (row {} along side1, column {} along side2) would have a zero or "
                "folded area: the four sides do not bound a region the blending maps one to one (a side crossing "
                "another, or a corner of 180° or more)",
                *bad, *bad / N, *bad % N);
  const NodeId first = ROR_TRY(add_planned_batch(coords, pts, "transfinite", planned, {&conn, 1}));
  SubMesh sub = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::QUA4, std::move(conn)));
  ROR_TRY(release_batch(coords, first, interior));
  return finish_surface(Mesh::from_submesh(std::move(sub)), type, "transfinite");
}

}  // namespace ror::ops::mesh
