/*
 * Turns the cells of a sub-mesh into the points, segments and polygons to paint. For volume cells
 * it first finds the skin, the facets that belong to one cell alone, then gathers the remaining
 * faces as corner loops and marks which of their edges deserve a line. submesh_primitives puts
 * these together with the colours, while submesh_wireframe draws the distinct edges of the cells
 * instead. Edge flags are matched to faces by position, so the loops and the polygons must be
 * produced in the same order: by cell, then by facet, leaving out facets off the skin. The long
 * loops tick a Poller, so a cancelled call can end early with an error.
 */
#include "viz/primitives.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/coords.hpp"

namespace ror::viz {
namespace {

// A key of up to four sorted corner ids.
struct FaceKey {
  // Slots past n stay 0, so the defaulted comparison of the whole array works for triangles too:
  // corners 7, 3, 5 give {3, 5, 7, 0} with n = 3. n keeps triangles and quadrilaterals apart.
  std::array<NodeId, 4> ids{};
  std::uint8_t n = 0;
  bool operator==(const FaceKey&) const = default;
};
// Corner count of a facet: that of the facet's own element type.
std::size_t facet_corners(const Facet& f) { return kind(f.type).corner_count(); }

// Items (facets, edges) grouped by one node of theirs: the items of node n
// are order[start[n], start[n + 1]), in increasing item order. A counting
// sort over node ids: linear, polled, and held in flat arrays (a
// node-based hash table of tens of millions of entries took tenths of a
// second to release alone, after an interruption too).
struct Buckets {
  std::vector<std::size_t> start;
  std::vector<std::size_t> order;
};

// Counts the items per node, sums the counts into start positions, then drops each item into its
// slot. Items at nodes 2, 0, 2 give start {0, 1, 1, 3} and order {1, 0, 2}. node_of is called once
// per item in each of three passes, so it must return the same node each time.
template <class NodeOf>
Result<Buckets> bucket_by_node(std::size_t items, NodeOf&& node_of, Poller& poll) {
  Buckets b;
  NodeId top = 0;
  for (std::size_t i = 0; i < items; ++i) {
    ROR_TRY(poll.tick());
    top = std::max(top, node_of(i));
  }
  // The count of node n goes into slot n + 1, so that the running sum leaves the start of n in
  // slot n; hence top + 2 slots. The size follows the highest id, not the number of items. Without
  // items a single 0 remains, and loops over the buckets do not run.
  b.start.assign(items ? static_cast<std::size_t>(top) + 2 : 1, 0);
  for (std::size_t i = 0; i < items; ++i) {
    ROR_TRY(poll.tick());
    ++b.start[static_cast<std::size_t>(node_of(i)) + 1];
  }
  for (std::size_t n = 1; n < b.start.size(); ++n) {
    ROR_TRY(poll.tick());
    b.start[n] += b.start[n - 1];
  }
  // The write positions are a copy, because start itself must keep the bucket limits. Placing
  // items in increasing order is what keeps each bucket sorted by item.
  std::vector<std::size_t> fill(b.start.begin(), b.start.end() - 1);
  b.order.resize(items);
  for (std::size_t i = 0; i < items; ++i) {
    ROR_TRY(poll.tick());
    b.order[fill[node_of(i)]++] = i;
  }
  return b;
}

}  // namespace

// Returns one point per id in the order given, repeated ids included, with the coordinates
// read-locked throughout. One id that is not live fails the whole call.
Result<std::vector<Vec3>> read_points(const CoordsHandle& coords, std::span<const NodeId> ids,
                                      const Cancel* cancel) {
  Poller poll(cancel);
  auto g = coords.read();
  const Coords& c = g.get();
  const std::size_t dim = c.dim();
  const std::span<const double> pos = c.active_positions();
  std::vector<Vec3> out;
  out.reserve(ids.size());
  for (NodeId id : ids) {
    ROR_TRY(poll.tick());
    if (!c.is_live(id)) return node_not_found(id);
    Vec3 p{0.0, 0.0, 0.0};
    // Missing coordinates stay 0, so a point in the plane gets z = 0; a dimension past the third
    // is left out.
    for (std::size_t a = 0; a < dim && a < 3; ++a) p[a] = pos[static_cast<std::size_t>(id) * dim + a];
    out.push_back(p);
  }
  return out;
}

// Pairs of local node numbers to draw as segments. The middle nodes of a quadratic element follow
// its corners in edge order: with three corners, an edge 1 from 1 to 2 has middle node 3 + 1 = 4
// and gives (1, 4) and (4, 2).
std::vector<std::pair<std::size_t, std::size_t>> element_edges(ElementType type) {
  const ElementKind& k = kind(type);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto edges = k.edges();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (k.is_quadratic()) {
      const std::size_t m = k.corner_count() + i;
      out.emplace_back(edges[i][0], m);
      out.emplace_back(m, edges[i][1]);
    } else {
      out.emplace_back(edges[i][0], edges[i][1]);
    }
  }
  return out;
}

// The flags are indexed by cell × facets per cell + facet, the item number used throughout: with
// four facets per cell, item 9 is facet 1 of cell 2. Cells that are not volumes give an empty
// optional, which the users of a skin take as "leave nothing out".
Result<std::optional<std::vector<bool>>> boundary_faces(ElementType type, std::span<const NodeId> conn,
                                                        const Cancel* cancel) {
  const ElementKind& k = kind(type);
  if (k.topological_dim() != 3) return std::optional<std::vector<bool>>();
  Poller poll(cancel);
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = conn.size() / npc;
  const auto facets = k.facets();
  const std::size_t nf = facets.size();
  // The key uses corners alone and sorts them, because two cells list their common facet from
  // different starts and in opposite directions: 4, 7, 9 and 9, 7, 4 must match.
  auto key_of = [&](std::size_t c, const Facet& f) {
    FaceKey key;
    const std::size_t nc = std::min<std::size_t>(facet_corners(f), 4);
    key.n = static_cast<std::uint8_t>(nc);
    for (std::size_t i = 0; i < nc; ++i) key.ids[i] = conn[c * npc + f.nodes[i]];
    std::sort(key.ids.begin(), key.ids.begin() + nc);
    return key;
  };
  // Equal facets share their lowest corner: they are matched within its
  // bucket.
  auto lowest = [&](std::size_t item) {
    const Facet& f = facets[item % nf];
    const std::size_t nc = std::min<std::size_t>(facet_corners(f), 4);
    NodeId m = conn[(item / nf) * npc + f.nodes[0]];
    for (std::size_t i = 1; i < nc; ++i) m = std::min(m, conn[(item / nf) * npc + f.nodes[i]]);
    return m;
  };
  auto buckets = bucket_by_node(cells * nf, lowest, poll);
  if (!buckets.ok()) return buckets.error();
  const Buckets& B = *buckets;
  std::vector<bool> out(cells * nf, false);
  std::vector<FaceKey> keys;
  for (std::size_t n = 0; n + 1 < B.start.size(); ++n) {
    const std::size_t* items = B.order.data() + B.start[n];
    const std::size_t d = B.start[n + 1] - B.start[n];
    // The extra 1 makes empty buckets count as work too, so a long run of unused node ids is still
    // polled.
    ROR_TRY(poll.tick(1 + d));
    keys.clear();
    for (std::size_t a = 0; a < d; ++a) keys.push_back(key_of(items[a] / nf, facets[items[a] % nf]));
    for (std::size_t a = 0; a < d; ++a) {
      // The count includes the facet itself, so 1 means that no other cell has it and it lies on
      // the skin. A facet held by two cells, or more, is inside. The comparison is quadratic in
      // the bucket size.
      std::size_t same = 0;
      for (std::size_t b = 0; b < d; ++b) same += keys[b] == keys[a];
      out[items[a]] = same == 1;
    }
  }
  return std::optional<std::vector<bool>>(std::move(out));
}

Result<std::vector<std::optional<std::vector<bool>>>> joint_boundary_faces(std::span<const SubMeshHandle> parts,
                                                                           const Cancel* cancel) {
  std::vector<std::optional<std::vector<bool>>> skins(parts.size());
  std::size_t volumes = 0;
  // Each part's own skin, one part's lock at a time; a part listed again
  // takes the skin of its first listing and adds no facet.
  std::vector<std::size_t> first_listing(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    first_listing[i] = i;
    for (std::size_t j = 0; j < i; ++j)
      if (parts[j] == parts[i]) {
        first_listing[i] = j;
        break;
      }
    // A repeated part must not be entered twice, or its facets would match themselves and its
    // whole skin would vanish.
    if (first_listing[i] != i) continue;
    auto g = parts[i].read();
    auto found = boundary_faces(g.get().element_type(), g.get().connectivity(), cancel);
    if (!found.ok()) return found.error();
    skins[i] = std::move(*found);
    volumes += skins[i].has_value();
  }
  // With fewer than two volume parts there is no second skin to share a facet with, so the sort is
  // skipped.
  if (volumes >= 2) {
    // A facet on the skins of two parts is inside the body they make.
    struct Entry {
      FaceKey key;
      std::uint32_t part;
      std::size_t item;
    };
    std::vector<Entry> entries;
    Poller poll(cancel);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (first_listing[i] != i || !skins[i]) continue;
      auto g = parts[i].read();
      const ElementKind& k = kind(g.get().element_type());
      const std::span<const NodeId> conn = g.get().connectivity();
      const std::size_t npc = k.nodes_per_cell();
      const auto facets = k.facets();
      const std::vector<bool>& skin = *skins[i];
      for (std::size_t item = 0; item < skin.size(); ++item) {
        ROR_TRY(poll.tick());
        // Facets already inside their own part are settled; leaving them out keeps the list to
        // sort short.
        if (!skin[item]) continue;
        const Facet& f = facets[item % facets.size()];
        FaceKey key;
        const std::size_t nc = std::min<std::size_t>(facet_corners(f), 4);
        key.n = static_cast<std::uint8_t>(nc);
        for (std::size_t j = 0; j < nc; ++j) key.ids[j] = conn[(item / facets.size()) * npc + f.nodes[j]];
        std::sort(key.ids.begin(), key.ids.begin() + nc);
        entries.push_back(Entry{key, static_cast<std::uint32_t>(i), item});
      }
    }
    // The sort cannot be polled while it runs, so cancellation is checked right before and right
    // after it.
    if (cancel) ROR_TRY(cancel->check());
    // Equal keys end up side by side, which is what the run search below depends on.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key.n != b.key.n ? a.key.n < b.key.n : a.key.ids < b.key.ids;
    });
    if (cancel) ROR_TRY(cancel->check());
    for (std::size_t a = 0; a < entries.size();) {
      ROR_TRY(poll.tick());
      std::size_t b = a + 1;
      while (b < entries.size() && entries[b].key == entries[a].key) ++b;
      // One part's skin holds a key at most once, so a run longer than one comes from different
      // parts. Where two blocks touch, the common facet forms a run of two and is cleared in both
      // skins.
      if (b - a > 1)
        for (std::size_t e = a; e < b; ++e) (*skins[entries[e].part])[entries[e].item] = false;
      a = b;
    }
  }
  // Copied last, so that repeated parts get the skin after the shared facets were cleared.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (first_listing[i] != i) skins[i] = skins[first_listing[i]];
  return skins;
}

// Appends to out without clearing it, so the loops of several sub-meshes can be gathered in one
// list and their common edges matched. Points and lines add nothing. A skin, when given, needs one
// flag per cell and facet of this sub-mesh; without one every facet is added.
Status collect_face_loops(const SubMesh& sm, const std::optional<std::vector<bool>>& skin, FaceLoops& out,
                          const Cancel* cancel) {
  const ElementKind& k = kind(sm.element_type());
  const std::size_t dim = k.topological_dim();
  if (dim < 2) return {};
  const std::span<const NodeId> conn = sm.connectivity();
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = npc ? conn.size() / npc : 0;
  const auto facets = k.facets();
  auto g = sm.coords().read();
  const Coords& co = g.get();
  const std::size_t cdim = co.dim();
  const std::span<const double> pos = co.active_positions();
  // A node that is not live reads as the origin here instead of failing as in read_points.
  auto at = [&](NodeId id) {
    Vec3 p{0.0, 0.0, 0.0};
    if (co.is_live(id))
      for (std::size_t a = 0; a < cdim && a < 3; ++a) p[a] = pos[static_cast<std::size_t>(id) * cdim + a];
    return p;
  };
  Poller poll(cancel);
  // One loop of corners: its ids and its normal (Newell's rule,
  // unnormalised) for the angle test.
  auto add = [&](std::size_t c, const std::size_t* local, std::size_t nc) {
    std::array<NodeId, 4> ids{};
    double n[3] = {0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < nc; ++j) ids[j] = conn[c * npc + (local ? local[j] : j)];
    for (std::size_t j = 0; j < nc; ++j) {
      const Vec3 a = at(ids[j]), b = at(ids[(j + 1) % nc]);
      n[0] += (a[1] - b[1]) * (a[2] + b[2]);
      n[1] += (a[2] - b[2]) * (a[0] + b[0]);
      n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    out.ids.push_back(ids);
    out.corners.push_back(static_cast<std::uint8_t>(nc));
    out.normal.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
  };
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    if (dim == 2) {
      add(c, nullptr, std::min<std::size_t>(k.corner_count(), 4));
      continue;
    }
    for (std::size_t i = 0; i < facets.size(); ++i) {
      if (skin && !(*skin)[c * facets.size() + i]) continue;
      add(c, facets[i].nodes.data(), std::min<std::size_t>(facet_corners(facets[i]), 4));
    }
  }
  return {};
}

// Bit j of a face's flags stands for the edge from its corner j to the next one. An edge is marked
// when the number of loops sharing it is not two, as on a free border or where three faces meet,
// or when its two faces meet at a sharp fold. Edges inside a smooth surface stay unmarked.
Result<std::vector<std::uint8_t>> loop_edge_flags(const FaceLoops& loops, const Cancel* cancel) {
  Poller poll(cancel);
  const std::size_t faces = loops.ids.size();
  std::vector<std::uint8_t> flags(faces, 0);
  NodeId top = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    ROR_TRY(poll.tick());
    for (std::size_t j = 0; j < loops.corners[f]; ++j) top = std::max(top, loops.ids[f][j]);
  }
  // Edges bucketed by their lower node (a counting sort: linear, and 8
  // bytes per edge), each bucket then matched by the higher node.
  std::vector<std::uint32_t> start(faces ? static_cast<std::size_t>(top) + 2 : 1, 0);
  for (std::size_t f = 0; f < faces; ++f) {
    ROR_TRY(poll.tick());
    const std::size_t nc = loops.corners[f];
    for (std::size_t j = 0; j < nc; ++j) ++start[std::min(loops.ids[f][j], loops.ids[f][(j + 1) % nc]) + 1];
  }
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  struct Rec {
    NodeId hi;
    // Edge 2 of face 5 is stored as 22, and 22 / 4 and 22 % 4 give both back. The 32 bits limit
    // this to 2^30 faces.
    std::uint32_t code;  // face × 4 + edge
  };
  std::vector<Rec> recs(start.back());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < faces; ++f) {
      ROR_TRY(poll.tick());
      const std::size_t nc = loops.corners[f];
      for (std::size_t j = 0; j < nc; ++j) {
        const NodeId u = loops.ids[f][j], v = loops.ids[f][(j + 1) % nc];
        recs[fill[std::min(u, v)]++] = Rec{std::max(u, v), static_cast<std::uint32_t>(f * 4 + j)};
      }
    }
  }
  // cos 30°: folds sharper than that are feature edges.
  constexpr double kFeatureCos = 0.8660254037844387;
  auto norm = [](const std::array<float, 3>& n) {
    return std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  };
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    ROR_TRY(poll.tick());
    Rec* first = recs.data() + start[b];
    Rec* last = recs.data() + start[b + 1];
    // Sorting by the higher node puts the copies of one edge side by side; the code as second key
    // makes their order definite.
    if (last - first > 1)
      std::sort(first, last, [](const Rec& x, const Rec& y) { return x.hi < y.hi || (x.hi == y.hi && x.code < y.code); });
    for (Rec* r = first; r != last;) {
      Rec* e = r + 1;
      while (e != last && e->hi == r->hi) ++e;
      // Two faces are the ordinary case and go to the fold test; other counts keep the edge
      // outright.
      bool keep = e - r != 2;
      if (!keep) {
        const auto& n1 = loops.normal[r[0].code / 4];
        const auto& n2 = loops.normal[r[1].code / 4];
        const double d = double(n1[0]) * n2[0] + double(n1[1]) * n2[1] + double(n1[2]) * n2[2];
        // Orientation is not trusted (shells may be flipped): the angle
        // between the lines of the normals counts.
        keep = !(std::fabs(d) >= kFeatureCos * norm(n1) * norm(n2));
      }
      if (keep)
        for (Rec* q = r; q != e; ++q) flags[q->code / 4] |= std::uint8_t(1u << (q->code % 4));
      r = e;
    }
  }
  return flags;
}

// Sees one sub-mesh alone, so an edge shared with a neighbouring sub-mesh counts as a free border
// here.
Result<std::vector<std::uint8_t>> face_edge_flags(const SubMesh& sm, const std::optional<std::vector<bool>>& skin,
                                                  const Cancel* cancel) {
  FaceLoops loops;
  ROR_TRY(collect_face_loops(sm, skin, loops, cancel));
  return loop_edge_flags(loops, cancel);
}

namespace {

// The colour of a sub-mesh's line or point cells: its own colour where it
// was set, else the default line colour (the pale default face colour
// would vanish against faces).
RgbColor line_color(const SubMesh& sm) {
  // The test is on the colour's value, so a line explicitly given the default face colour gets the
  // line colour as well.
  const RgbColor c = sm.face_color();
  return c == kDefaultFaceColor ? kDefaultLineColor : c;
}

}  // namespace

void add_face_extra(PrimList& out, std::span<const Vec3> cell_points, const std::size_t* local, std::size_t corners,
                    std::size_t nodes) {
  // The nodes are expected as corners, then one middle node per edge, then possibly a centre. With
  // 4 corners, 9 nodes give middles 4 to 7 and centre 8, 8 nodes give no centre, and 4 nodes have
  // nothing to add.
  if (nodes < 2 * corners || corners > 4) return;
  auto at = [&](std::size_t j) { return cell_points[local ? local[j] : j]; };
  Vec3 mids[4];
  for (std::size_t j = 0; j < corners; ++j) mids[j] = at(corners + j);
  const Vec3 centre = nodes > 2 * corners ? at(2 * corners) : Vec3{};
  out.set_extra(std::span<const Vec3>(mids, corners), nodes > 2 * corners ? &centre : nullptr);
}

namespace {

}  // namespace

// The pointers are optional and null means "work it out here": colors falls back to the sub-mesh's
// colour, edge_flags and skin_faces to a computation on this sub-mesh alone. Callers drawing
// several parts together can pass flags and skins found jointly. Edge flags must follow the order
// of the faces emitted here.
Result<PrimList> submesh_primitives(const SubMesh& sm, const std::vector<RgbColor>* colors,
                                    const std::vector<double>* values, const Cancel* cancel,
                                    const std::vector<std::uint8_t>* edge_flags,
                                    const std::optional<std::vector<bool>>* skin_faces) {
  const std::span<const NodeId> conn = sm.connectivity();
  auto pts = read_points(sm.coords(), conn, cancel);
  if (!pts.ok()) return pts.error();
  const ElementKind& k = kind(sm.element_type());
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = pts->size() / npc;
  // Checked before drawing, because color_of indexes the list by cell without a test.
  if (colors && colors->size() != cells)
    return Error::message(
        fmt::format("submesh_primitives_with_colors: got {} colors for {} cells", colors->size(), cells));
  const RgbColor own = k.topological_dim() <= 1 ? line_color(sm) : sm.face_color();
  auto color_of = [&](std::size_t c) { return colors ? (*colors)[c] : own; };
  // A cell whose value is NaN or infinite is drawn as an outline. Without values, or past the end
  // of the list, it is filled.
  auto filled = [&](std::size_t c) { return !values || c >= values->size() || std::isfinite((*values)[c]); };
  const std::vector<Vec3>& P = *pts;
  PrimList out;
  Poller poll(cancel);
  switch (k.topological_dim()) {
    case 0:
      out.prims.reserve(cells);
      out.pts.reserve(cells);
      for (std::size_t c = 0; c < cells; ++c) {
        ROR_TRY(poll.tick());
        out.point(P[c * npc], color_of(c));
      }
      break;
    case 1: {
      const auto edges = element_edges(sm.element_type());
      out.prims.reserve(cells * edges.size());
      out.pts.reserve(2 * cells * edges.size());
      for (std::size_t c = 0; c < cells; ++c) {
        ROR_TRY(poll.tick());
        // The pieces of a quadratic line (two halves through its middle
        // node) are painted as one group, which runs from its first end
        // to its last (it lies on a face where those ends are an edge's).
        for (std::size_t e = 0; e < edges.size(); ++e) {
          const Vec3 ab[2] = {P[c * npc + edges[e].first], P[c * npc + edges[e].second]};
          out.add(PrimKind::Segment, color_of(c), false, ab, e > 0);
        }
      }
      break;
    }
    case 2: {
      auto flags = edge_flags ? Result<std::vector<std::uint8_t>>(*edge_flags) : face_edge_flags(sm, std::nullopt, cancel);
      if (!flags.ok()) return flags.error();
      const std::size_t nc = k.corner_count();
      out.prims.reserve(cells);
      out.pts.reserve(cells * nc);
      for (std::size_t c = 0; c < cells; ++c) {
        ROR_TRY(poll.tick());
        // An outline has no filling to show where it is, so 0xff marks all its edges whatever the
        // flags say.
        out.add(filled(c) ? PrimKind::Polygon : PrimKind::Outline, color_of(c), true,
                std::span<const Vec3>(P.data() + c * npc, nc), false, filled(c) ? (*flags)[c] : 0xff);
        add_face_extra(out, std::span<const Vec3>(P.data() + c * npc, npc), nullptr, nc, npc);
      }
      break;
    }
    default: {
      // skin_faces points to an optional: a null pointer has the skin computed, while a pointer to
      // an empty optional means that every facet is drawn.
      auto found = skin_faces ? Result<std::optional<std::vector<bool>>>(*skin_faces)
                              : boundary_faces(sm.element_type(), conn, cancel);
      if (!found.ok()) return found.error();
      const std::optional<std::vector<bool>>& skin = *found;
      auto flags = edge_flags ? Result<std::vector<std::uint8_t>>(*edge_flags) : face_edge_flags(sm, skin, cancel);
      if (!flags.ok()) return flags.error();
      const auto facets = k.facets();
      std::size_t faces = skin ? 0 : cells * facets.size(), corners = 0;
      if (skin)
        for (std::size_t i = 0; i < skin->size(); ++i) {
          ROR_TRY(poll.tick());
          faces += (*skin)[i];
        }
      for (const Facet& fc : facets) corners = std::max(corners, facet_corners(fc));
      out.prims.reserve(faces);
      out.pts.reserve(faces * corners);
      std::vector<Vec3> face;
      // Counts the faces drawn, not the facets looked at: it stays put when a facet is skipped
      // below. This matches the order in which collect_face_loops added its loops, so flags[f]
      // belongs to this face.
      std::size_t f = 0;
      for (std::size_t c = 0; c < cells; ++c) {
        ROR_TRY(poll.tick());
        for (std::size_t i = 0; i < facets.size(); ++i) {
          if (skin && !(*skin)[c * facets.size() + i]) continue;
          face.clear();
          const std::size_t nc = facet_corners(facets[i]);
          for (std::size_t j = 0; j < nc; ++j) face.push_back(P[c * npc + facets[i].nodes[j]]);
          out.add(filled(c) ? PrimKind::Polygon : PrimKind::Outline, color_of(c), true, face, false,
                  filled(c) ? (*flags)[f] : 0xff);
          // Follows the add of the same face, whose middle nodes and centre it supplies.
          add_face_extra(out, std::span<const Vec3>(P.data() + c * npc, npc), facets[i].nodes.data(), nc,
                         facets[i].nodes.size());
          ++f;
        }
      }
    }
  }
  return out;
}

// Draws the edges of all cells, those inside a volume included, with an edge shared by several
// cells drawn once. Quadratic edges count as two halves through their middle node.
Result<PrimList> submesh_wireframe(const SubMesh& sm, const Cancel* cancel) {
  const std::span<const NodeId> conn = sm.connectivity();
  auto pts = read_points(sm.coords(), conn, cancel);
  if (!pts.ok()) return pts.error();
  const RgbColor color = kind(sm.element_type()).topological_dim() <= 1 ? line_color(sm) : sm.face_color();
  const std::vector<Vec3>& P = *pts;
  PrimList out;
  Poller poll(cancel);
  if (sm.element_type() == ElementType::POI1) {
    out.prims.reserve(P.size());
    out.pts.reserve(P.size());
    for (const Vec3& p : P) {
      ROR_TRY(poll.tick());
      out.point(p, color);
    }
    return out;
  }
  const std::size_t npc = kind(sm.element_type()).nodes_per_cell();
  const std::size_t cells = P.size() / npc;
  const auto edges = element_edges(sm.element_type());
  const std::size_t ne = edges.size();
  // An edge is drawn at its first appearance: edges bucketed by their
  // lower node, one is kept when no earlier edge of its bucket has the
  // same higher node.
  auto ends = [&](std::size_t item) {
    const std::size_t c = item / ne;
    const NodeId a = conn[c * npc + edges[item % ne].first], b = conn[c * npc + edges[item % ne].second];
    return std::make_pair(std::min(a, b), std::max(a, b));
  };
  auto buckets = bucket_by_node(cells * ne, [&](std::size_t item) { return ends(item).first; }, poll);
  if (!buckets.ok()) return buckets.error();
  const Buckets& B = *buckets;
  std::vector<bool> first(cells * ne, false);
  std::size_t kept = 0;
  for (std::size_t n = 0; n + 1 < B.start.size(); ++n) {
    const std::size_t* items = B.order.data() + B.start[n];
    const std::size_t d = B.start[n + 1] - B.start[n];
    ROR_TRY(poll.tick(1 + d));
    for (std::size_t a = 0; a < d; ++a) {
      const NodeId hi = ends(items[a]).second;
      bool seen = false;
      // Buckets list their items in increasing order, so looking at b < a finds earlier
      // appearances. If items 5 and 17 both join nodes 3 and 8, item 5 is kept and 17 is dropped.
      for (std::size_t b = 0; b < a && !seen; ++b) seen = ends(items[b]).second == hi;
      first[items[a]] = !seen;
      kept += !seen;
    }
  }
  // Sized once: grown by doubling, the lists of tens of millions of
  // segments were copied whole (tenths of a second each, between polls).
  out.prims.reserve(kept);
  out.pts.reserve(2 * kept);
  // A second walk in cell order, so the segments come out by cell and not by node as the buckets
  // have them.
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    for (std::size_t e = 0; e < ne; ++e)
      if (first[c * ne + e]) out.segment(P[c * npc + edges[e].first], P[c * npc + edges[e].second], color);
  }
  return out;
}

}  // namespace ror::viz
