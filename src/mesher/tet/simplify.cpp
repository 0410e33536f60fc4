/*
 * Takes a vertex out of the mesh by emptying its star and filling the hole with cells that don't
 * use it. Each pass of the loop reads the star afresh, and a star of moderate size goes to the
 * filler, whose cells then replace it. When the star is too large or the fill or replacement
 * fails, one unprotected edge at the vertex is removed and the loop starts over with the changed
 * star.
 */
#include "mesher/tet/simplify.hpp"

#include <algorithm>

#include "mesher/tet/cavity_fill.hpp"
#include "mesher/tet/flips.hpp"
#include "mesher/tet/region.hpp"

namespace ror::mesher::tet {

namespace simplify_impl {

constexpr std::size_t kLargestFilledStar = 40;
constexpr std::size_t kLargestAdvancingHole = 12;
constexpr std::size_t kAdvancingBudget = 3000;
constexpr int kEdgeRemovalSteps = 64;
constexpr std::size_t kEdgeRemovalCells = 8;

bool has(const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; }

int shared_corners(const Tri& a, const Tri& b) {
  int n = 0;
  for (auto x : a) n += has(b, x) ? 1 : 0;
  return n;
}

// True when the directed edge x → y is one of the triangle's three sides
// in its own walking order.
bool walks(const Tri& f, std::uint32_t x, std::uint32_t y) {
  for (int i = 0; i < 3; ++i)
    if (f[i] == x && f[(i + 1) % 3] == y) return true;
  return false;
}

// Fills the hole the star of v leaves; the new cells and whether they
// change the hull, or nothing.
std::optional<std::pair<std::vector<Quad>, bool>> rebuild_star(TetMesh& mesh, std::uint32_t v,
                                                               std::span<const std::uint32_t> star,
                                                               std::span<const Tri> replacements,
                                                               const Protected& prot) {
  std::vector<Tri> at_v, hole;
  // Boundary faces without v stay as walls of the hole; those at v must go, and replacements can
  // take their place.
  for (const Tri& f : region_boundary(mesh, star)) (has(f, v) ? at_v : hole).push_back(f);
  FillConstraints c;
  // A facet with corner v can't outlive v, so only the others are required of the fill.
  for (const Tri& f : relevant(mesh, star, prot))
    if (!has(f, v)) c.required_facets.push_back(f);
  bool hull_change = false;
  for (const Tri& r : replacements) {
    const Tri* first = nullptr;
    for (const Tri& f : at_v)
      if (shared_corners(f, r) == 2) {
        first = &f;
        break;
      }
    // A replacement sharing no edge with a face at v closes no opening, so it must appear inside
    // the fill instead.
    if (!first) {
      c.required_facets.push_back(r);
      continue;
    }
    // The shared edge as the face walks it.
    std::uint32_t x = 0, y = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t p = (*first)[i], q = (*first)[(i + 1) % 3];
      if (has(r, p) && has(r, q)) {
        x = p;
        y = q;
      }
    }
    // The replacement must walk the shared edge the same way as the face it stands in for. If that
    // face walks 5 → 7 and r is (7, 5, 9), r becomes (7, 9, 5), which also walks 5 → 7.
    hole.push_back(walks(r, y, x) ? Tri{r[0], r[2], r[1]} : r);
    hull_change = true;
  }
  FillOutcome d = delaunay_fill(mesh.points, hole, c);
  std::optional<std::vector<Quad>> cells;
  if (d.filled) cells = std::move(d.cells);
  else if (hole.size() <= kLargestAdvancingHole) cells = fill(mesh.points, hole, c, kAdvancingBudget);
  if (!cells) return std::nullopt;
  for (const Quad& q : *cells)
    if (position_of(q, v) >= 0) return std::nullopt;
  return std::pair{std::move(*cells), hull_change};
}

}  // namespace simplify_impl
using namespace simplify_impl;

Result<bool> remove_vertex(TetMesh& mesh, std::uint32_t v, std::span<const Tri> replacements, const Protected& prot) {
  int steps = 0;
  for (;;) {
    const std::vector<std::uint32_t> star = mesh.tets_around_vertex(v);
    // Checked before the empty test, so that a fault is returned as an error and not as a plain
    // false.
    ROR_TRY(mesh.check_fault());
    if (star.empty()) return false;
    if (star.size() <= kLargestFilledStar) {
      if (auto filled = rebuild_star(mesh, v, star, replacements, prot)) {
        auto made = replace_region_with(mesh, star, filled->first, "a vertex removal", filled->second);
        if (made.ok()) return true;
      }
    }
    // Thin the star: remove one edge at v, then try again.
    std::vector<std::uint32_t> link;
    for (std::uint32_t t : star)
      for (std::uint32_t u : mesh.tets[t].verts)
        if (u != v) link.push_back(u);
    // A neighbour occurs once per cell it shares with v; sorting also makes the lowest index be
    // tried first.
    std::sort(link.begin(), link.end());
    link.erase(std::unique(link.begin(), link.end()), link.end());
    ++steps;
    bool removed = false;
    for (std::uint32_t u : link) {
      if (!prot.by_edge(v, u).empty()) continue;
      if (remove_edge_if(mesh, v, u, prot, kEdgeRemovalCells, std::nullopt)) {
        removed = true;
        break;
      }
    }
    ROR_TRY(mesh.check_fault());
    // The count includes the current pass, so the 64th ends here without another fill, even if its
    // edge was removed.
    if (!removed || steps >= kEdgeRemovalSteps) return false;
  }
}

}  // namespace ror::mesher::tet
