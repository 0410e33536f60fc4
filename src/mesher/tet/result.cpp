/*
 * Gates the finished tetrahedra and turns them into the mesh handed back to the caller. Point
 * indices run in one order: input nodes first, then points added on the envelope, then points
 * added elsewhere, so each stage tells the kinds apart by comparing an index with a count.
 * validate yields the accepted cells, warn_if_subdivided picks from them the added envelope
 * points, and materialize needs both lists to number the new nodes. The remaining functions are
 * read-only helpers that format numbers and select or measure facets.
 */
#include "mesher/tet/result.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/format.hpp"
#include "mesher/tet/keys.hpp"
#include "ops/mesh/edit/fresh_nodes.hpp"

namespace ror::mesher::tet {

std::string scientific(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The formatted exponent has a sign and at least two digits, so 0.0025 with one decimal starts
  // as "2.5e-03" and ends as "2.5e-3".
  std::string s = fmt::format("{:.{}e}", v, digits);
  const auto e = s.find('e');
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  bool neg = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    neg = exp[0] == '-';
    exp.erase(0, 1);
  }
  // For an exponent of "00" the search finds no nonzero digit and returns npos; the min with size
  // - 1 then keeps one zero, so 1.0 ends in "e0".
  exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
  return mant + "e" + (neg ? "-" : "") + exp;
}

std::string scientific_beside(double v, double bound, int digits) {
  auto side = [&](double x) { return (x > bound) - (x < bound); };
  std::string s = scientific(v, digits);
  // The text is parsed back and compared with the bound, adding a decimal until it falls on the
  // same side as v. With bound 0.001 and two decimals, 0.0009996 first reads "1.00e-3", equal to
  // the bound, and then "9.996e-4". Seventeen decimals reproduce a double exactly, so the loop
  // needs no more.
  for (int d = digits + 1; d <= 17 && std::isfinite(v) && side(std::strtod(s.c_str(), nullptr)) != side(v); ++d)
    s = scientific(v, d);
  return s;
}

namespace {

double distance(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

Result<std::vector<Quad>> validate(const TetMesh& mesh, const Envelope& env, const std::vector<bool>& inside) {
  // The structural check comes first because the volume and face tests below read the tetrahedra
  // as a consistent mesh.
  if (auto defect = mesh.find_defect()) return internal_error(*defect);
  std::vector<Quad> cells;
  // A slot beyond the end of `inside` counts as outside.
  for (std::uint32_t t = 0; t < mesh.tets.size(); ++t)
    if (!mesh.tets[t].dead && t < inside.size() && inside[t]) cells.push_back(mesh.tets[t].verts);
  if (cells.empty()) return fail("triangulate_volume: produced no cell");
  double v = 0.0;
  for (const Quad& q : cells) v += mesh.orientation(q);
  // mesh.orientation gives six times the signed volume of a tetrahedron, hence the division.
  v /= 6.0;
  const double w = env.volume;
  if (std::fabs(v - w) > 1e-9 * w)
    return fail("triangulate_volume: the mesh fills {} but the envelope encloses {} (internal error)",
                scientific(v, 12), scientific(w, 12));
  // Faces are toggled in and out of the set: the second cell on a face removes it again, so what
  // stays is the faces used by one cell, the skin of the mesh.
  FlatSet<Tri> once;
  once.reserve(2 * cells.size());
  for (const Quad& q : cells)
    for (unsigned k = 0; k < 4; ++k) {
      const Tri f = sorted({q[FACES[k][0]], q[FACES[k][1]], q[FACES[k][2]]});
      if (!once.erase(f)) once.insert(f);
    }
  // Each facet takes its face out of the set, so a facet that is missing from the skin fails here
  // and whatever is left afterwards is skin without a facet.
  for (const Tri& f : env.facets) {
    if (once.erase(sorted(f))) continue;
    const Point& p = mesh.points[f[0]];
    return fail("triangulate_volume: an envelope facet at [{}, {}, {}] is not on the boundary of the mesh (internal error)",
                Num{p[0]}, Num{p[1]}, Num{p[2]});
  }
  if (!once.empty())
    return fail("triangulate_volume: the mesh has {} boundary face(s) that are not envelope facets (internal error)",
                once.size());
  // No edge to a node the mesher added may be a vanishing fraction of its
  // cell's longest edge: such a cell is a near-duplicate node, useless to
  // any analysis even when its orientation is positive.
  const std::uint32_t given = std::uint32_t(env.points.size());
  for (const Quad& q : cells) {
    // The shortest length starts at infinity and is updated only for edges with an added point, so
    // a cell made of envelope points alone can't fail the test below, however thin it is.
    double longest = 0, shortest = std::numeric_limits<double>::infinity();
    std::pair<std::uint32_t, std::uint32_t> worst{0, 0};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        const double l = distance(mesh.points[q[i]], mesh.points[q[j]]);
        longest = std::max(longest, l);
        if ((q[i] >= given || q[j] >= given) && l < shortest) {
          shortest = l;
          worst = {q[i], q[j]};
        }
      }
    if (shortest < kShortEdge * longest) {
      // Not a broken invariant: breaking up a sliver near the envelope
      // can leave no better place for the node it adds.
      const Point& p = mesh.points[worst.first];
      // The position reported is the edge's first corner in cell order, which may be the envelope
      // point rather than the added one.
      return fail(
          "triangulate_volume: the mesh has an edge of length {} at [{}, {}, {}] in a cell whose longest edge is {}: a "
          "node the mesher added there stays that close to another after every improvement it tries — refine the "
          "surface mesh around that point or choose another size",
          scientific(shortest, 3), Num{p[0]}, Num{p[1]}, Num{p[2]}, scientific(longest, 3));
    }
  }
  return cells;
}

std::vector<std::uint32_t> warn_if_subdivided(std::uint32_t envelope_points, std::uint32_t input_nodes,
                                              std::span<const Quad> cells) {
  std::vector<std::uint32_t> added;
  // Only points that a cell uses are collected. materialize relies on this, since it numbers new
  // points by walking the cells.
  for (const Quad& q : cells)
    for (std::uint32_t v : q)
      if (v >= input_nodes && v < envelope_points) added.push_back(v);
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  if (!added.empty()) {
    const std::string text = fmt::format(
        "triangulate_volume: warning — the envelope would not fit as given, so {} node(s) were added on it. Its shape is "
        "unchanged (each new node lies on the edge or facet it divides), but the skin of the result no longer matches "
        "the surface mesh passed in. The result therefore carries a SECOND SUBMESH, of POI1, naming those {} node(s): "
        "its element types are [TET4, POI1] rather than [TET4] alone, so anything that walks the submeshes or counts "
        "cells must take the TET4 one and leave the markers out.\n",
        added.size(), added.size());
    std::fputs(text.c_str(), stderr);
  }
  return added;
}

Result<Mesh> materialize(const Mesh& envelope, std::span<const NodeId> nodes, std::span<const Point> points,
                         std::span<const Quad> cells, std::span<const std::uint32_t> added) {
  const CoordsHandle coords = ROR_TRY(envelope.coords());
  constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
  // Holds each new point's offset among the new nodes. With 8 input nodes and cells that meet
  // points 10, 9, 10 in turn, point 10 gets offset 0 and point 9 offset 1; points no cell uses
  // stay unset and get no node.
  std::vector<std::uint32_t> number(points.size(), kUnset);
  std::vector<double> fresh;
  std::uint32_t next = 0;
  for (const Quad& q : cells)
    for (std::uint32_t v : q)
      if (v >= nodes.size() && number[v] == kUnset) {
        number[v] = next++;
        fresh.insert(fresh.end(), points[v].begin(), points[v].end());
      }
  // The guard gives the new nodes' creation counts back on every failure.
  auto made = ROR_TRY(ops::mesh::FreshNodes::add(coords, fresh));
  // Valid for an input point or a point some cell uses; for another point the offset would still
  // be kUnset and the id meaningless.
  const auto id_of = [&](std::uint32_t v) { return v < nodes.size() ? nodes[v] : NodeId(made.first() + number[v]); };
  std::vector<NodeId> conn;
  conn.reserve(4 * cells.size());
  for (const Quad& q : cells)
    for (std::uint32_t v : q) conn.push_back(id_of(v));
  Mesh mesh = Mesh::from_submesh(ROR_TRY(SubMesh::from_connectivity(coords, ElementType::TET4, std::move(conn))));
  if (!added.empty()) {
    std::vector<NodeId> marks;
    for (std::uint32_t v : added) marks.push_back(id_of(v));
    ROR_TRY(mesh.add_sub(SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(coords, marks)))));
  }
  // Commit comes last, once both sub-meshes are built, so that an early return above leaves the
  // guard to release the nodes.
  ROR_TRY(made.commit());
  return mesh;
}

std::string centroid_text(std::span<const Point> points, const Quad& t) {
  std::string out;
  for (int k = 0; k < 3; ++k) {
    const double c = (points[t[0]][k] + points[t[1]][k] + points[t[2]][k] + points[t[3]][k]) * 0.25;
    if (k) out += ", ";
    out += fixed(c, 6);
  }
  return out;
}

std::vector<Stuck> facets_of(std::span<const Quad> cells, std::span<const Tri> facets) {
  FlatMap<Tri, Tri> first;
  // Keyed by sorted corners so that a cell face matches whatever its winding, while the value
  // keeps the facet's own corner order for the result. try_emplace leaves the first facet in place
  // when a later one has the same corners.
  for (const Tri& f : facets) first.try_emplace(sorted(f), f);
  std::vector<Tri> found;
  for (const Quad& q : cells)
    for (unsigned k = 0; k < 4; ++k) {
      auto it = first.find(sorted({q[FACES[k][0]], q[FACES[k][1]], q[FACES[k][2]]}));
      if (it != first.end()) found.push_back(it->second);
    }
  // A facet with a listed cell on each side is found twice, so repeats are removed after sorting.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<Stuck> out;
  for (const Tri& f : found) out.push_back(StuckFacet{f[0], f[1], f[2]});
  return out;
}

double mean_facet_edge(const Envelope& env) {
  if (env.facets.empty()) return 0.0;
  double sum = 0.0;
  for (const Tri& f : env.facets)
    for (int i = 0; i < 3; ++i) {
      const Point& a = env.points[f[i]];
      const Point& b = env.points[f[(i + 1) % 3]];
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }
  // An edge shared by two facets counts twice in both the sum and the divisor. Two 3-4-5 triangles
  // joined along the 5 give 24 / 6 = 4, not the 3.8 of their five distinct edges.
  return sum / (3.0 * double(env.facets.size()));
}

}  // namespace ror::mesher::tet
