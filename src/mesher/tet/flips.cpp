/*
 * Changes the tetrahedra in a small region while keeping the region's outline, apart from a flat
 * pair of hull faces that an edge removal may re-divide. Candidate cells are worked out and tested
 * first, and replace_region_with then puts them in, so a refusal before that point leaves the mesh
 * as it was. Edge removal starts from the fan of the edge and, after each failed attempt, tries
 * again on a region one layer larger. relevant supplies the envelope facets that the new cells
 * must keep.
 */
#include "mesher/tet/flips.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"
#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/edge_fan.hpp"
#include "mesher/tet/quality.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

// Each new cell takes one edge of the shared face and both apexes e and g. It is given no
// Protected, so the caller decides whether face k may disappear.
Result<std::optional<std::vector<std::uint32_t>>> flip23(TetMesh& mesh, std::uint32_t c, unsigned k) {
  using Out = std::optional<std::vector<std::uint32_t>>;
  if (!mesh.live(c)) return internal_error("live cell");
  const std::uint32_t n = mesh.tets[c].nbrs[k];
  if (n == NO_TET || !mesh.live(n)) return Out{};
  const Tri f = mesh.face(c, k);
  const std::uint32_t e = mesh.tets[c].verts[k];
  const auto g = mesh.apex_beyond(n, f);
  if (!g) return Out{};
  const std::vector<Quad> fresh{{f[0], f[1], e, *g}, {f[1], f[2], e, *g}, {f[2], f[0], e, *g}};
  // All three cells are positively oriented just when the segment from e to g crosses the inside
  // of the face. A zero, where it meets an edge of the face, is refused because one cell would be
  // flat.
  for (const Quad& q : fresh)
    if (!(mesh.orientation(q) > 0)) return Out{};
  const std::vector<std::uint32_t> region{c, n};
  auto made = replace_region_with(mesh, region, fresh, "a 2-3 flip", false);
  if (!made.ok()) return std::move(made).error();
  return Out{std::move(made).value()};
}

std::vector<Tri> relevant(TetMesh& mesh, std::span<const std::uint32_t> cells, const Protected& prot) {
  std::vector<std::uint32_t> verts;
  for (std::uint32_t t : cells)
    if (mesh.live(t)) verts.insert(verts.end(), mesh.tets[t].verts.begin(), mesh.tets[t].verts.end());
  std::sort(verts.begin(), verts.end());
  verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
  const auto among = [&](std::uint32_t v) { return std::binary_search(verts.begin(), verts.end(), v); };
  std::vector<Tri> out;
  // A facet turns up once for each of its three corners, hence the removal of repeats at the end.
  for (std::uint32_t v : verts)
    for (const Tri& f : prot.by_node(v))
      if (among(f[0]) && among(f[1]) && among(f[2]) && mesh.face_owners(f)) out.push_back(f);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> grow_region(const TetMesh& mesh, std::span<const std::uint32_t> region) {
  std::vector<std::uint32_t> out(region.begin(), region.end());
  // Reads the neighbours of the original region, not of the growing list, so that one call adds
  // exactly one layer at most.
  for (std::uint32_t t : region)
    for (std::uint32_t n : mesh.tets[t].nbrs)
      if (n != NO_TET && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> grow_after_fill(TetMesh& mesh, std::span<const std::uint32_t> region,
                                           std::span<const Tri> missing) {
  std::vector<std::uint32_t> grown(region.begin(), region.end());
  bool added = false;
  for (const Tri& f : missing)
    for (const FaceRef& o : mesh.face_owners(f).value_or(std::vector<FaceRef>{}))
      if (std::find(grown.begin(), grown.end(), o.tet) == grown.end()) {
        grown.push_back(o.tet);
        added = true;
      }
  // If the missing faces bring in no new cell, the same region would fail again, so it is widened
  // all round. With region {4, 7} and a missing face owned by 7 and 9, the result is {4, 7, 9}.
  if (!added) return grow_region(mesh, region);
  std::sort(grown.begin(), grown.end());
  return grown;
}

std::optional<std::vector<std::uint32_t>> remove_edge_if(TetMesh& mesh, std::uint32_t a, std::uint32_t b,
                                                         const Protected& prot, std::size_t max_cells,
                                                         std::optional<double> threshold) {
  const auto fan = edge_fan(mesh, a, b);
  if (!fan) return std::nullopt;
  return remove_fan_if(mesh, *fan, a, b, prot, max_cells, threshold);
}

// The fan is read on every round, also after the region has outgrown it, which works as long as
// the cells it names are unchanged.
std::optional<std::vector<std::uint32_t>> remove_fan_if(TetMesh& mesh, const EdgeFan& edge, std::uint32_t a,
                                                        std::uint32_t b, const Protected& prot, std::size_t max_cells,
                                                        std::optional<double> threshold) {
  const EdgeFan* fan = &edge;
  if (fan->tets.empty()) return std::nullopt;
  std::vector<std::uint32_t> region = fan->tets;
  // A quality-driven removal is optional and gets the smaller search budget for metered_fill.
  const std::size_t budget = threshold ? 400 : 3000;
  const std::span<const Point> pts = mesh.points;
  for (;;) {
    std::vector<Tri> boundary = region_boundary(mesh, region);
    // An open fan means that the edge is on the hull, between faces (a, b, t) and (a, b, o).
    // Removing it replaces these with (t, o, a) and (t, o, b), which leaves the shape alone only
    // if all four points are exactly coplanar; neither face may be an envelope facet.
    if (!fan->closed) {
      const std::uint32_t t = fan->apexes.front(), o = fan->apexes.back();
      if (!mesh.face_is_free(fan->tets.front(), {a, b, t}) || !mesh.face_is_free(fan->tets.back(), {a, b, o}) ||
          predicates::orient3d(pts[a], pts[b], pts[t], pts[o]) != 0 || prot.holds({a, b, t}) || prot.holds({a, b, o}))
        return std::nullopt;
      std::uint32_t apex = NO_TET;
      for (std::uint32_t v : mesh.tets[fan->tets.front()].verts)
        if (v != t && v != a && v != b) {
          apex = v;
          break;
        }
      if (apex == NO_TET) return std::nullopt;
      const Tri k1 = sorted({a, b, t}), k2 = sorted({a, b, o});
      std::erase_if(boundary, [&](const Tri& f) { return sorted(f) == k1 || sorted(f) == k2; });
      // N is the first cell's remaining vertex and so lies on the inner side of the hull. Its sign
      // against each new triangle picks the corner order that leaves N on the negative side.
      const Point& N = pts[apex];
      boundary.push_back(predicates::orient3d(pts[t], pts[o], pts[a], N) < 0 ? Tri{t, o, a} : Tri{t, a, o});
      boundary.push_back(predicates::orient3d(pts[t], pts[o], pts[b], N) < 0 ? Tri{t, o, b} : Tri{t, b, o});
    }
    FillConstraints c;
    // Without this the fill could simply bring the edge back.
    c.forbidden_edges.push_back({a, b});
    c.required_facets = relevant(mesh, region, prot);
    std::optional<std::vector<Quad>> cells;
    FillOutcome d = delaunay_fill(pts, boundary, c);
    if (d.filled) cells = std::move(d.cells);
    else cells = metered_fill(mesh, boundary, c, budget);
    if (cells && threshold) {
      double worst = std::numeric_limits<double>::infinity();
      for (const Quad& q : *cells) {
        const double x = min_dihedral(pts, q);
        // NaN angles are left out of the minimum. The test below is strict, so a worst angle equal
        // to the threshold is refused, and the region then grows instead of the removal being
        // given up.
        if (!std::isnan(x)) worst = std::min(worst, x);
      }
      if (!(worst > *threshold)) cells.reset();
    }
    if (cells) {
      // The last argument is true just for an open fan, where the outline was changed on the hull.
      auto made = replace_region_with(mesh, region, *cells, "an edge removal", !fan->closed);
      if (made.ok()) return std::move(made).value();
    }
    auto grown = grow_region(mesh, region);
    // The limit applies to grown regions, so the fan itself is tried even if it is larger. With
    // max_cells 20 and sizes 5, 12, 25 there are two attempts. A region that cannot grow also ends
    // the loop.
    if (grown.size() > max_cells || grown.size() <= region.size()) return std::nullopt;
    region = std::move(grown);
  }
}

}  // namespace ror::mesher::tet
