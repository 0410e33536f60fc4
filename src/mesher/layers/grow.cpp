#include "mesher/layers/grow.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "atoms/predicates.hpp"
#include "core/format.hpp"
#include "mesher/layers/box_tree.hpp"
#include "mesher/layers/corners.hpp"
#include "mesher/layers/smooth.hpp"
#include "mesher/layers/vec.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/self_intersection.hpp"

namespace ror::mesher::layers {

namespace {

constexpr std::string_view kGrowOp = "pave_volume";
// A layer whose welding inverts cells is grown again at most this many
// times, each time holding back the facets behind the inverted cells.
constexpr int kWeldRetries = 6;
// A layer whose front would pass through itself is grown again at most
// this many times, each time with the room of the nodes of the crossing
// facets halved (of every node, the first times).
constexpr int kNarrowings = 6;
// The first this many of them halve every node's room.
constexpr int kEvenNarrowings = 2;
// A node this share of the thickness short of it (or less) counts as the
// thickness deep: its slide along its surroundings may move its facet
// planes by that much.
constexpr double kSlideShortfall = 0.05;
// A node under a layer thinner than this share of the mean length of its
// sides does not slide, from this share on it slides fully.
constexpr double kSlideFrom = 0.25;
constexpr double kSlideFull = 0.5;
// Sweeps that spread the shares of the slides over the nodes around.
constexpr int kShareSweeps = 50;

void grow_warning(std::vector<std::string>* sink, std::string text) {
  if (sink) {
    sink->push_back(std::move(text));
    return;
  }
  const std::string line = text + "\n";
  std::fputs(line.c_str(), stderr);
}

// The facet behind each cell the layer's commit creates: hexes and prisms
// are appended in the order of the moving facets of their kind.
void cells_to_facets(const std::vector<Facet>& facets, const Advance& adv, std::vector<std::uint32_t>& hex_facet,
                     std::vector<std::uint32_t>& prism_facet) {
  for (std::uint32_t k = 0; k < facets.size(); ++k) {
    if (!adv.mask[k]) continue;
    (facets[k].kind == 1 ? hex_facet : prism_facet).push_back(k);
  }
}

// The nodes of the front at an edge that is not walked exactly once in
// each direction (welding two parts of the front that met only in places
// joins them along edges of four facets), ascending. The front is the
// envelope of the core, which refuses such an edge. (Two fans of facets
// touching at a single node are left: the core fills around them.)
std::vector<std::uint32_t> pinched_nodes(const std::vector<Facet>& facets) {
  tet::FlatMap<tet::Edge, std::uint32_t> walked;
  for (const Facet& f : facets) {
    const auto c = f.corners();
    for (std::size_t j = 0; j < c.size(); ++j) ++walked[tet::Edge{c[j], c[(j + 1) % c.size()]}];
  }
  std::vector<std::uint32_t> out;
  for (const auto& [e, n] : walked) {
    const auto back = walked.find(tet::Edge{e[1], e[0]});
    if (n != 1 || back == walked.end() || back->second != 1) {
      out.push_back(e[0]);
      out.push_back(e[1]);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The moving facets (numbers in `before`, the front the layer was grown
// from) that keep a quadrangle of `after` (the front just committed, not
// yet welded) from carrying its pyramid: a moved quadrangle's own facet;
// for a side quadrangle the moving facet whose edge it stands on; for a
// held quadrangle the moving facets across its edges, whose sides stand
// over it and leave its pyramid too little height (when it carried one
// before the layer: else no facet around it is to blame).
std::vector<std::uint32_t> unpyramidable(const Front& before, const Front& after, const Advance& adv) {
  const auto across = after.facets_across();
  std::vector<std::array<std::uint32_t, 4>> across_before;
  tet::FlatMap<tet::Edge, std::uint32_t> old_walks;
  for (std::uint32_t k = 0; k < before.facets.size(); ++k) {
    const auto c = before.facets[k].corners();
    for (std::size_t j = 0; j < c.size(); ++j) old_walks[tet::Edge{c[j], c[(j + 1) % c.size()]}] = k;
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t k = 0; k < after.facets.size(); ++k) {
    const Facet& f = after.facets[k];
    // A side of the layer carries the pyramid over its centre: where it
    // cannot, the facet behind it is held back (a side stands over the
    // held facet at its foot, and an apex moved off its centre would lean
    // over that facet).
    const bool side = k >= before.facets.size();
    if (f.kind != 1 || after.pyramid_apex(f, across[k], !side).second) continue;
    if (side) {
      // A side quadrangle (u, t, t', u') stands on the edge u → t of a
      // moving facet.
      const auto it = old_walks.find(tet::Edge{f.v[0], f.v[1]});
      if (it != old_walks.end()) out.push_back(it->second);
    } else if (adv.mask[k]) {
      out.push_back(k);
    } else {
      if (across_before.empty()) across_before = before.facets_across();
      if (!before.pyramid_apex(before.facets[k], across_before[k]).second) continue;
      for (std::size_t j = 0; j < 4; ++j) {
        const auto it = old_walks.find(tet::Edge{f.v[(j + 1) % 4], f.v[j]});
        if (it != old_walks.end() && adv.mask[it->second]) out.push_back(it->second);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The number of quadrangles of the front that cannot carry a pyramid.
std::size_t quadrangles_without_pyramid(const Front& front) {
  const auto across = front.facets_across();
  std::size_t count = 0;
  for (std::size_t k = 0; k < front.facets.size(); ++k)
    count += front.facets[k].kind == 1 && !front.pyramid_apex(front.facets[k], across[k]).second;
  return count;
}

// The nodes of the facets of the front that pass through a facet sharing
// no corner with them (a quadrangle taken with its pyramid, or as two
// triangles), ascending; empty when the front does not pass through itself.
std::vector<std::uint32_t> crossing_nodes(const Front& front, bool with_pyramids) {
  // With the pyramids, the surface the core would be handed (the apexes
  // numbered after the front's nodes, each standing for the corners of its
  // quadrangles); without, each quadrangle as two triangles.
  std::vector<P3> points = front.positions;
  std::vector<tet::Tri> tris;
  std::vector<std::vector<std::uint32_t>> apex_corners;  // per apex
  if (with_pyramids) {
    const Caps caps = front.cap();
    points.insert(points.end(), caps.apexes.begin(), caps.apexes.end());
    const auto first = static_cast<std::uint32_t>(front.positions.size());
    for (const CoreTri& t : caps.core) {
      tet::Tri u;
      for (int i = 0; i < 3; ++i) u[i] = t[i] & kApex ? first + (t[i] & ~kApex) : t[i];
      tris.push_back(u);
    }
    apex_corners.resize(caps.apexes.size());
    for (const Pyramid& p : caps.pyramids)
      apex_corners[p[4] & ~kApex].insert(apex_corners[p[4] & ~kApex].end(), p.begin(), p.begin() + 4);
  } else {
    for (const Facet& f : front.facets) {
      tris.push_back({f.v[0], f.v[1], f.v[2]});
      if (f.kind == 1) tris.push_back({f.v[0], f.v[2], f.v[3]});
    }
  }
  const std::size_t first_apex = front.positions.size();
  std::vector<std::uint32_t> out;
  const auto& x = points;
  std::vector<P3> lo(tris.size()), hi(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const std::array<P3, 3> c{x[tris[i][0]], x[tris[i][1]], x[tris[i][2]]};
    std::tie(lo[i], hi[i]) = bounds(c);
  }
  BoxTree tree;
  tree.build(lo, hi);
  // Each pair once (j > i) whose boxes meet; the caps of a many-sided prism
  // are fanned from one node, and each of their long triangles meets the
  // boxes of many others.
  std::vector<char> crossing(tris.size(), 0);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    tree.for_each_meeting(lo[i], hi[i], lo, hi, [&](std::uint32_t j) {
      if (j <= i) return;
      bool shared = false;
      for (std::uint32_t u : tris[i])
        for (std::uint32_t w : tris[j]) shared = shared || u == w;
      if (shared) return;
      if (tet::triangles_intersect({x[tris[i][0]], x[tris[i][1]], x[tris[i][2]]},
                                   {x[tris[j][0]], x[tris[j][1]], x[tris[j][2]]}))
        crossing[i] = crossing[j] = 1;
    });
  }
  for (std::size_t i = 0; i < tris.size(); ++i)
    if (crossing[i])
      for (std::uint32_t v : tris[i]) {
        if (v < first_apex) {
          out.push_back(v);
        } else {
          const auto& c = apex_corners[v - first_apex];
          out.insert(out.end(), c.begin(), c.end());
        }
      }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Whether two arrays hold the same values, bit for bit.
template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The answers of crossing_nodes for the fronts already tested in one
// growth of layers. The same front comes back: a layer narrowed again can
// come out as the front of the try before (and its smoothing as that
// one's), and a smoothing taken back leaves the front tested just before
// it. The test is a function of the positions and facets alone, compared
// bit for bit.
class CrossingMemo {
 public:
  std::vector<std::uint32_t> operator()(const Front& front, bool with_pyramids) {
    auto same = [&](const Entry& e) {
      return e.with_pyramids == with_pyramids && same_bytes(e.positions, front.positions) &&
             same_bytes(e.facets, front.facets);
    };
    for (const Entry& e : entries)
      if (same(e)) return e.nodes;
    Entry e{with_pyramids, front.positions, front.facets, crossing_nodes(front, with_pyramids)};
    if (entries.size() >= kEntries) entries.erase(entries.begin());
    entries.push_back(std::move(e));
    return entries.back().nodes;
  }

 private:
  // The fronts of one layer's tries and of the smoothing after it.
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    bool with_pyramids = false;
    std::vector<P3> positions;
    std::vector<Facet> facets;
    std::vector<std::uint32_t> nodes;
  };
  std::vector<Entry> entries;
};

// How deep a layer's advance went: a node's depth is the least distance
// its step took it below the planes of its moving facets, a cell's depth
// the mean of its corners' depths, against the thickness asked; a node
// short of the thickness is short for lack of room when its room was below
// the thickness, else because a longer step failed. The narrowest gap is
// the least distance from a node to a facet facing it across the body.
LayerDepth measure_depth(const Front& front, std::span<const std::uint32_t> ring, std::span<const double> rooms,
                         std::span<const double> gaps, const Advance& adv, double thickness) {
  std::vector<std::uint32_t> at(front.positions.size(), kNone);
  for (std::size_t i = 0; i < ring.size(); ++i) at[ring[i]] = static_cast<std::uint32_t>(i);
  LayerDepth d;
  for (double g : gaps) d.narrowest = std::fmin(d.narrowest, g);
  for (double r : rooms) d.least_room = std::fmin(d.least_room, r);
  // A node's depth: its distance from the facets around it (the planes'
  // distance where its feet fall on them; from the edge itself where the
  // front folds inward), of the nodes of moving facets.
  std::vector<double> depth(ring.size(), kInf);
  std::vector<char> moved(ring.size(), 0);
  for (std::size_t k = 0; k < front.facets.size(); ++k)
    if (adv.mask[k])
      for (std::uint32_t v : front.facets[k].corners()) moved[at[v]] = 1;
  for (std::size_t k = 0; k < front.facets.size(); ++k)
    for (std::uint32_t v : front.facets[k].corners())
      if (const std::uint32_t i = at[v]; moved[i])
        depth[i] = std::fmin(depth[i], point_facet_distance(front, adv.positions[i], front.facets[k]));
  double sum = 0, capped_sum = 0;
  std::size_t capped = 0;
  // Within what a slide along a node's surroundings may cost.
  const double full = thickness * (1 - kSlideShortfall);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (!std::isfinite(depth[i])) continue;
    d.least = std::fmin(d.least, depth[i]);
    if (depth[i] >= full) continue;
    if (rooms[i] < thickness) {
      d.room = true;
      d.gap = std::fmin(d.gap, rooms[i] / kRoomFraction);
      capped_sum += rooms[i] / kRoomFraction;
      ++capped;
    } else {
      d.steps = true;
    }
  }
  for (std::size_t k = 0; k < front.facets.size(); ++k) {
    if (!adv.mask[k]) continue;
    const auto c = front.facets[k].corners();
    double cell = 0;
    for (std::uint32_t v : c) cell += depth[at[v]] / double(c.size());
    ++d.cells;
    sum += cell;
    if (cell < full) ++d.short_cells;
  }
  d.mean = d.cells ? sum / double(d.cells) : 0.0;
  d.capped_gap = capped ? capped_sum / double(capped) : 0.0;
  return d;
}

// The share of its slide each ring node takes under a layer `thickness`
// deep. A layer far thinner than the facets beside an edge narrows them
// little: a node slides only as the layer deepens toward the size of its
// own facets, the mean length of the sides it has (none below a quarter of
// it, fully from half of it). Narrow facets beside an edge (a strip
// between an edge and a face's rim) close up under a layer that the
// body's wider facets take without sliding.
std::vector<double> own_shares(const Front& front, std::span<const std::uint32_t> ring, double thickness) {
  std::vector<double> side_sum(front.positions.size(), 0.0);
  std::vector<int> side_count(front.positions.size(), 0);
  for (const Facet& f : front.facets) {
    const auto c = f.corners();
    for (std::size_t j = 0; j < c.size(); ++j) {
      const std::uint32_t a = c[j], b = c[(j + 1) % c.size()];
      const double l = norm(front.positions[b] - front.positions[a]);
      side_sum[a] += l;
      side_sum[b] += l;
      ++side_count[a];
      ++side_count[b];
    }
  }
  std::vector<double> shares(ring.size(), 0.0);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (side_count[ring[i]] == 0) continue;
    const double side = side_sum[ring[i]] / side_count[ring[i]];
    shares[i] = side > 0 ? std::clamp((thickness / side - kSlideFrom) / (kSlideFull - kSlideFrom), 0.0, 1.0) : 1.0;
  }
  // The slides spread from the edges over the nodes around them: so do the
  // shares, each node taking at least the mean of its neighbours', so that
  // a node beside a sliding one is not held where it stands.
  std::vector<std::uint32_t> at(front.positions.size(), kNone);
  for (std::size_t i = 0; i < ring.size(); ++i) at[ring[i]] = std::uint32_t(i);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> links = front.ring_edges(at);
  std::vector<double> sum(ring.size()), next(ring.size());
  std::vector<int> count(ring.size());
  for (int sweep = 0; sweep < kShareSweeps; ++sweep) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    for (const auto& [a, b] : links) {
      sum[a] += shares[b];
      ++count[a];
    }
    for (std::size_t i = 0; i < ring.size(); ++i)
      next[i] = count[i] ? std::fmax(shares[i], sum[i] / count[i]) : shares[i];
    std::swap(shares, next);
  }
  return shares;
}

// One growth of a layer: the front with it (as it was before it where the
// layer was stopped or had nowhere to go), how deep it went, the body's
// narrowest gap and least room as its growth measured them, and its
// warnings, said only for the growth kept.
struct LayerTry {
  Front front;
  LayerDepth depth;
  double narrowest = kInf, least_room = kInf;
  bool nowhere = false, stopped = false, crossing = false, warped = false;
  std::vector<std::string> said;
};

// Whether growth a of a layer went deeper than growth b: it went somewhere
// where b had nowhere to go, it was kept where b was stopped, fewer of its
// cells are short of the thickness, or as many and its shallowest node is
// deeper.
bool deeper(const LayerTry& a, const LayerTry& b) {
  if (a.nowhere != b.nowhere) return b.nowhere;
  if (a.stopped != b.stopped) return b.stopped;
  if (a.depth.short_cells != b.depth.short_cells) return a.depth.short_cells < b.depth.short_cells;
  return a.depth.least > b.depth.least;
}

bool same_front(const Front& a, const Front& b) {
  return same_bytes(a.positions, b.positions) && same_bytes(a.facets, b.facets) && same_bytes(a.ids, b.ids) &&
         same_bytes(a.fresh, b.fresh) && same_bytes(a.hexes, b.hexes) && same_bytes(a.prisms, b.prisms) &&
         same_bytes(a.pins, b.pins);
}

std::size_t front_bytes(const Front& f) {
  return f.positions.size() * (sizeof(P3) + sizeof(NodeId) + sizeof(char)) + f.pins.size() * sizeof(Pin) +
         f.hexes.size() * sizeof(Hex) + f.prisms.size() * sizeof(Prism) + f.facets.size() * sizeof(Facet);
}

// The fronts kept by a LayerMemo, at most.
constexpr std::size_t kLayerMemoBytes = std::size_t(128) << 20;

}  // namespace

// One layer grown: what it was grown from and as, and the growth kept
// (with whether it slid unevenly).
struct LayerMemo::Entry {
  Front start;
  std::size_t layer = 0, layers = 0;
  bool last = false;
  double thickness = 0;
  Slides slides = Slides::OwnSides;
  LayerTry grew;
  bool slid_unevenly = false;
};

LayerMemo::LayerMemo() = default;
LayerMemo::~LayerMemo() = default;

std::optional<std::size_t> first_inverted_cell(const Front& front, std::size_t first_hex, std::size_t first_prism) {
  for (std::size_t i = first_hex; i < front.hexes.size(); ++i)
    if (!corners_positive(front.hexes[i], front.positions)) return i;
  for (std::size_t i = first_prism; i < front.prisms.size(); ++i)
    if (!corners_positive(front.prisms[i], front.positions)) return front.hexes.size() + i;
  return std::nullopt;
}

Result<std::size_t> grow_layers(Front& front, std::size_t layers, double thickness, const Cancel& cancel,
                                std::vector<LayerDepth>* depths, std::vector<std::string>* warnings, BodyGaps* body,
                                Slides slides, bool* slid_unevenly, bool* stopped_short, LayerMemo* memo) {
  std::size_t grown = 0;
  std::vector<LayerDepth> kept;  // per layer kept
  // The layer grown as the last (its pyramids checked), and the front
  // before each layer kept.
  std::size_t last = layers;
  std::vector<Front> history;
  // The front is already smoothed as it is returned (a stopped layer's
  // front, smoothed to see whether it passes through itself).
  bool finished = false;
  // Smooths the fresh nodes of a finished front; false when, smoothed or
  // not, it passes through itself with its pyramids. Smoothing must leave
  // no cell inverted, must not make the front pass through itself (two
  // sides of a thin wall pulled across each other) nor warp a quadrangle
  // past carrying its pyramid: else it is taken back.
  CrossingMemo crossings;
  auto finish = [&crossings](Front& f, bool layered) {
    const std::vector<P3> unsmoothed = f.positions;
    smooth_layers(f);
    if (!first_inverted_cell(f) &&
        (!layered || (crossings(f, true).empty() && quadrangles_without_pyramid(f) == 0)))
      return true;
    f.positions = unsmoothed;
    return !layered || crossings(f, true).empty();
  };
  for (std::size_t layer = 0; layer < last && !front.facets.empty();) {
    ROR_TRY(cancel.check());
    Front start = front;
    const std::vector<std::uint32_t> ring = Front::ring(front.facets);
    const NodeFacets nf = front.node_facets();
    const std::vector<P3> straight = front.unit_offsets(ring, nf);
    // One growth of the layer from `start` (numbered `layer`, from 1), each
    // ring node sliding by its share of its slide.
    auto grow_layer = [&](std::span<const double> shares) -> Result<LayerTry> {
      LayerTry out;
      out.front = start;
      Front& front = out.front;
      std::vector<char> concave;
      const std::vector<P3> offsets = front.slid_offsets(ring, nf, straight, shares, thickness, &concave);
      std::vector<double> gaps;
      // The first layer measures the body's own gaps, as far as every layer
      // asked could need.
      std::vector<double> rooms = front.room(ring, nf, front.facet_grid(), offsets, thickness, &gaps,
                                             layer == 1 ? double(layers) * thickness / kRoomFraction : 0.0, straight,
                                             concave);
      const std::vector<double> full_rooms = rooms;
      for (double g : gaps) out.narrowest = std::fmin(out.narrowest, g);
      for (double r : rooms) out.least_room = std::fmin(out.least_room, r);
      LayerDepth& depth = out.depth;
      int narrowed = 0;
      bool& crossing = out.crossing;
      bool& warped = out.warped;
      std::vector<char> held;
      bool& stopped = out.stopped;
      // The tries that sent facets back, counted apart from the narrowings
      // (a narrowing does not hold a facet back, and must not use up the
      // tries that settle the sides its shorter steps leave).
      int sent_back_tries = 0;
      for (int attempt = 0;; ++attempt) {
        // Each try of the layer (the narrowings and the facets sent back
        // are bounded) polls Ctrl-C: the slides' untangling above and the
        // smoothing stop at it without an error of their own.
        ROR_TRY(cancel.check());
        const auto adv = front.advance(ring, offsets, rooms, thickness, held);
        if (!adv) {
          if (attempt == 0) {
            out.nowhere = true;
            return out;
          }
          stopped = true;
          break;
        }
        Front before = front;
        const std::size_t first_new = front.positions.size();
        const std::size_t first_hex = front.hexes.size(), first_prism = front.prisms.size();
        front.commit(ring, *adv);
        // Coordinates or a thickness near the largest doubles overflow the
        // offsets and positions; such a node must never reach the Coords.
        for (std::size_t v = first_new; v < front.positions.size(); ++v) {
          const P3& p = front.positions[v];
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return fail("{}: layer {} would put a node at the non-finite position ({}, {}, {}): the envelope's "
                        "coordinates or the thickness ({}) overflow the arithmetic",
                        kGrowOp, layer, Num{p[0]}, Num{p[1]}, Num{p[2]}, Num{thickness});
        }
        // Every quadrangle the layer leaves must carry the pyramid that joins
        // it to the core, should the layer be the last: where one cannot (a
        // side of the layer twisted or leaning over the facet held back at
        // its foot), the facet behind it is held back too.
        std::vector<std::uint32_t> culprits = unpyramidable(before, front, *adv);
        const bool pyramids_fail = !culprits.empty();
        // Welding that joins parts of the front only in places (two sides
        // of a thin wall that came close, their nodes not facing one to one)
        // would pinch it along edges of four facets. The front is the core's
        // envelope and must stay a closed manifold surface, so such a weld is
        // not made: the parts keep their distance and the core fills the gap
        // between them.
        Front unwelded = front;
        front.weld(thickness);
        if (!pinched_nodes(front.facets).empty() && pinched_nodes(unwelded.facets).empty()) front = std::move(unwelded);
        // Nor is a weld that leaves a quadrangle unable to carry the pyramid
        // that joins it to the core, where the layer left none.
        else if (!pyramids_fail && quadrangles_without_pyramid(front) > 0 && quadrangles_without_pyramid(unwelded) == 0)
          front = std::move(unwelded);
        // Welding moves cells' corners onto nodes of the other side of the
        // front; a cell it turns inside out sends its facet back.
        std::vector<std::uint32_t> hex_facet, prism_facet;
        cells_to_facets(before.facets, *adv, hex_facet, prism_facet);
        bool old_cell = false;
        for (std::size_t i = 0; i < front.hexes.size(); ++i)
          if (!corners_positive(front.hexes[i], front.positions)) {
            if (i < first_hex) old_cell = true;
            else culprits.push_back(hex_facet[i - first_hex]);
          }
        for (std::size_t i = 0; i < front.prisms.size(); ++i)
          if (!corners_positive(front.prisms[i], front.positions)) {
            if (i < first_prism) old_cell = true;
            else culprits.push_back(prism_facet[i - first_prism]);
          }
        std::size_t held_back = 0;
        for (char m : adv->mask) held_back += m == 0;
        if (culprits.empty() && !old_cell) {
          // The front must not pass through itself: two sides of a thin wall
          // can cross between their nodes, and a moved facet can pass through
          // a held one where the layer stops short; nor, after the last layer
          // asked, may the pyramids on its quadrangles. The layer is grown
          // again with less room ahead of the nodes, and stopped when that
          // does not settle it.
          std::vector<std::uint32_t> crossed = crossings(front, layer == last);
          // After the last layer, the smoothing that follows may settle it.
          if (Front trial = front; !crossed.empty() && layer == last && finish(trial, true)) crossed.clear();
          if (!crossed.empty()) {
            front = std::move(before);
            if (narrowed++ < kNarrowings) {
              // A node the layer created stands for the ring node it was
              // moved from (created in ascending order of those).
              std::vector<std::uint32_t> moved;
              for (std::size_t k = 0; k < front.facets.size(); ++k)
                if (adv->mask[k])
                  for (std::uint32_t v : front.facets[k].corners()) moved.push_back(v);
              std::sort(moved.begin(), moved.end());
              moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
              // First every node's room (two sides of a thin wall closing in
              // evenly keep an even gap for the core), then only that of the
              // nodes of the crossing facets.
              if (narrowed <= kEvenNarrowings) {
                for (double& r : rooms) r = 0.5 * std::fmin(r, thickness);
                continue;
              }
              for (std::uint32_t v : crossed) {
                const std::uint32_t from = v >= first_new ? moved[v - first_new] : v;
                const auto it = std::lower_bound(ring.begin(), ring.end(), from);
                if (it == ring.end() || *it != from) continue;
                double& r = rooms[it - ring.begin()];
                r = 0.5 * std::fmin(r, thickness);
              }
              continue;
            }
            crossing = stopped = true;
            break;
          }
        }
        if (culprits.empty() && !old_cell) {
          depth = measure_depth(before, ring, full_rooms, gaps, *adv, thickness);
          // Facets held around saddle nodes are named as such: there no
          // thickness would do, only a skin whose facets there face alike.
          const std::size_t at_saddles = std::min(adv->held_at_saddles, held_back);
          const std::size_t inverted = std::min(adv->held_inverted, held_back - at_saddles);
          // Facets sent back by an earlier try of this layer: the sides they
          // would leave could not carry their pyramids, or welding inverted
          // their cells.
          std::size_t sent_back = 0;
          for (std::size_t k = 0; k < held.size(); ++k) sent_back += held[k] && !adv->mask[k];
          sent_back = std::min(sent_back, held_back - at_saddles - inverted);
          const std::size_t beside = held_back - at_saddles - inverted - sent_back;
          if (at_saddles > 0)
            out.said.push_back(fmt::format(
                "{}: warning — layer {} holds back {} facet(s) of the front: {} around {} node(s) whose facets face "
                "opposite ways (saddles, as where voxels meet only along an edge: no step of such a node keeps all of "
                "its cells right side out){}{}{}, so the layer stops short there",
                kGrowOp, layer, held_back, at_saddles, adv->saddles,
                inverted > 0 ? fmt::format(", {} whose cells every step tried would turn inside out", inverted)
                             : std::string(),
                sent_back > 0 ? fmt::format(", {} whose sides could not carry the pyramids that join them to the core "
                                            "or whose cells welding would turn inside out",
                                            sent_back)
                              : std::string(),
                beside > 0 ? fmt::format(", {} at nodes beside those that would not see a held facet next to them or "
                                         "would stand more than two sides of the layer",
                                         beside)
                           : std::string()));
          else if (held_back > 0)
            out.said.push_back(fmt::format("{}: warning — layer {} holds back {} facet(s) of the front: moving them would turn their "
                             "cells inside out, so the layer stops short there",
                             kGrowOp, layer, held_back));
          break;
        }
        front = std::move(before);
        if (old_cell || ++sent_back_tries >= kWeldRetries) {
          warped = pyramids_fail && !old_cell;
          stopped = true;
          break;
        }
        if (held.empty()) held.assign(front.facets.size(), 0);
        for (std::uint32_t k : culprits) held[k] = 1;
      }
      return out;
    };
    ++layer;
    // The count of layers asked reaches the growth only through the first
    // layer's search of the body's gaps.
    const std::size_t asked = layer == 1 ? layers : 0;
    // The shares of the mean edge: the rule a node's own sides replaced,
    // the same for every node (every growth of an even call).
    const double even = std::clamp((thickness / front.mean_edge() - kSlideFrom) / (kSlideFull - kSlideFrom), 0.0, 1.0);
    const std::vector<double> shares =
        slides == Slides::Even ? std::vector<double>(ring.size(), even) : own_shares(front, ring, thickness);
    const bool uneven = std::any_of(shares.begin(), shares.end(), [&](double s) { return s != even; });
    // A layer whose nodes all take the mean edge's share by their own sides
    // grows as the even slides grow it (the same shares, and no growth again
    // evenly): it is kept and found as the even one.
    const Slides kind = uneven ? Slides::OwnSides : Slides::Even;
    auto find = [&](Slides k) {
      auto same = [&](const std::unique_ptr<LayerMemo::Entry>& e) {
        return e->layer == layer && e->layers == asked && e->last == (layer == last) &&
               std::memcmp(&e->thickness, &thickness, sizeof thickness) == 0 && e->slides == k &&
               same_front(e->start, start);
      };
      return std::find_if(memo->entries.begin(), memo->entries.end(), same);
    };
    auto keep = [&](Slides k, const LayerTry& t, bool slid) {
      const std::size_t bytes = front_bytes(start) + front_bytes(t.front);
      if (memo->bytes + bytes > kLayerMemoBytes) return;
      memo->bytes += bytes;
      memo->entries.push_back(
          std::make_unique<LayerMemo::Entry>(LayerMemo::Entry{start, layer, asked, layer == last, thickness, k, t, slid}));
    };
    const auto known = memo ? find(kind) : std::vector<std::unique_ptr<LayerMemo::Entry>>::iterator{};
    LayerTry grew;
    bool slid_here = false;
    if (memo && known != memo->entries.end()) {
      grew = (*known)->grew;
      slid_here = (*known)->slid_unevenly;
    } else {
      grew = ROR_TRY(grow_layer(shares));
      ROR_TRY(cancel.check());
      // A node's own sides let it slide where the mean edge held it (or hold
      // it where the mean edge let it slide): where the layer so grown has
      // nowhere to go, is stopped or leaves cells short of the thickness, it
      // is grown again with every node sliding by the mean edge's share, and
      // the growth that goes deeper is kept (the even one on a tie of two
      // that stop: its wording is the one of a layer that never slid unevenly).
      if (uneven && (grew.nowhere || grew.stopped || grew.depth.short_cells > 0)) {
        // The even growth of the layer, found where kept (the even slides
        // grow it so) and kept for them.
        const auto known_even = memo ? find(Slides::Even) : known;
        LayerTry other;
        if (memo && known_even != memo->entries.end()) {
          other = (*known_even)->grew;
        } else {
          const std::vector<double> evenly(ring.size(), even);
          other = ROR_TRY(grow_layer(evenly));
          ROR_TRY(cancel.check());
          if (memo) keep(Slides::Even, other, false);
        }
        if (deeper(other, grew) || (other.stopped && grew.stopped)) grew = std::move(other);
        else slid_here = true;
      } else if (uneven) {
        slid_here = true;
      }
      if (memo) keep(kind, grew, slid_here);
    }
    if (slid_here && slid_unevenly) *slid_unevenly = true;
    if (grew.nowhere)
      return fail(
          "{}: layer {} has nowhere to go — every step, down to a fraction of the one asked for, would turn a cell "
          "inside out. Ask for fewer layers, a thinner one, or refine the envelope.",
          kGrowOp, layer);
    if (layer == 1 && body) {
      body->narrowest = grew.narrowest;
      body->least_room = grew.least_room;
    }
    for (std::string& line : grew.said) grow_warning(warnings, std::move(line));
    front = std::move(grew.front);
    const LayerDepth& depth = grew.depth;
    const bool stopped = grew.stopped, crossing = grew.crossing, warped = grew.warped;
    if (stopped) {
      grow_warning(warnings, fmt::format("{}: warning — layer {} was stopped: {}, so the mesh has {} layer(s) instead of {}", kGrowOp,
                               layer,
                               crossing ? "its inner surface would pass through itself, also with a quarter of the room ahead "
                                          "of its nodes and 1/64 ahead of those of the crossing facets"
                               : warped ? "the sides it would leave where it stops short would be too warped to carry "
                                          "the pyramids that join them to the core"
                                        : "where the front meets itself it would turn cells inside out",
                               grown, layers));
      Front trial = front;
      if (grown > 0 && !finish(trial, true)) {
        // The layer under it was grown as if another came after it, its
        // pyramids unchecked, and they pass through the front, smoothed or
        // not: it is grown again as the last.
        front = std::move(history.back());
        history.pop_back();
        kept.pop_back();
        last = grown--;
        layer = grown;
        continue;
      }
      // The smoothing that follows would make the same front again.
      if (grown > 0) {
        front = std::move(trial);
        finished = true;
      }
      break;
    }
    history.push_back(std::move(start));
    kept.push_back(depth);
    ++grown;
    // A layer kept short stays so unless it is taken back, which only a
    // later layer that stops does, leaving fewer layers than asked.
    if (stopped_short && depth.short_cells > 0) {
      *stopped_short = true;
      if (depths) *depths = std::move(kept);
      return grown;
    }
  }
  if (!finished) finish(front, grown > 0);
  // A smoothing stopped by Ctrl-C left the front half done.
  ROR_TRY(cancel.check());
  if (depths) *depths = std::move(kept);
  return grown;
}

namespace {

using FaceKey = std::array<MeshNode, 4>;

struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (MeshNode v : k) h = tet::KeyHash::mix(h ^ v) + 0x632BE59BD9B4E019ULL;
    return h;
  }
};

FaceKey key_of(std::span<const MeshNode> face) {
  FaceKey k;
  k.fill(~MeshNode(0));
  std::copy(face.begin(), face.end(), k.begin());
  std::sort(k.begin(), k.begin() + face.size());
  return k;
}

// The outward faces of each cell type, in the library's node order.
constexpr std::uint8_t kTetFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
constexpr std::uint8_t kPyraTris[4][3] = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
constexpr std::uint8_t kPyraQuad[4] = {0, 3, 2, 1};
constexpr std::uint8_t kPrismTris[2][3] = {{0, 2, 1}, {3, 4, 5}};
constexpr std::uint8_t kPrismQuads[3][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
constexpr std::uint8_t kHexQuads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                          {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

}  // namespace

Status check_layered(const LayeredCells& cells, std::span<const Facet> envelope, double envelope_volume,
                     FunctionRef<P3(MeshNode)> position) {
  // Positions relative to a point of the envelope keep the determinants'
  // round-off at the scale of the mesh, not of its distance to the origin.
  P3 centre{0, 0, 0};
  std::size_t count = 0;
  for (const Facet& f : envelope)
    for (std::uint32_t v : f.corners()) {
      centre = centre + position(mesh_node(NodeKind::Front, v));
      ++count;
    }
  if (count) centre = centre * (1.0 / double(count));
  auto at = [&](MeshNode v) { return position(v) - centre; };

  boost::unordered_flat_map<FaceKey, int, FaceKeyHash> used;
  double total = 0, magnitude = 0;
  std::string fault;
  auto add_face = [&](std::span<const MeshNode> face) {
    std::array<P3, 4> x;
    for (std::size_t i = 0; i < face.size(); ++i) x[i] = at(face[i]);
    const double v = facet_volume6(std::span<const P3>(x.data(), face.size())) / 6;
    total += v;
    magnitude += std::fabs(v);
    ++used[key_of(face)];
  };
  auto tri_faces = [&](const auto& cell, const auto& tris) {
    for (const auto& t : tris) {
      const std::array<MeshNode, 3> f{cell[t[0]], cell[t[1]], cell[t[2]]};
      add_face(f);
    }
  };
  auto quad_faces = [&](const auto& cell, const auto& quads) {
    for (const auto& q : quads) {
      const std::array<MeshNode, 4> f{cell[q[0]], cell[q[1]], cell[q[2]], cell[q[3]]};
      add_face(f);
    }
  };
  for (const auto& h : cells.hexes) {
    std::array<P3, 8> x;
    for (int i = 0; i < 8; ++i) x[i] = at(h[i]);
    if (!corners_positive(std::span<const P3>(x.data(), 8))) return fail("{}: a HEX8 cell has an inverted corner (internal error)", kGrowOp);
    quad_faces(h, kHexQuads);
  }
  for (const auto& p : cells.prisms) {
    std::array<P3, 6> x;
    for (int i = 0; i < 6; ++i) x[i] = at(p[i]);
    if (!corners_positive(std::span<const P3>(x.data(), 6))) return fail("{}: a PENTA6 cell has an inverted corner (internal error)", kGrowOp);
    tri_faces(p, kPrismTris);
    quad_faces(p, kPrismQuads);
  }
  for (const auto& p : cells.pyramids) {
    std::array<P3, 5> x;
    for (int i = 0; i < 5; ++i) x[i] = at(p[i]);
    if (!corners_positive(std::span<const P3>(x.data(), 5))) return fail("{}: a PYRA5 cell has an inverted corner (internal error)", kGrowOp);
    const std::array<MeshNode, 4> base{p[kPyraQuad[0]], p[kPyraQuad[1]], p[kPyraQuad[2]], p[kPyraQuad[3]]};
    add_face(base);
    tri_faces(p, kPyraTris);
  }
  for (const auto& t : cells.tets) {
    if (!(predicates::orient3d(at(t[0]), at(t[1]), at(t[2]), at(t[3])) > 0))
      return fail("{}: a TET4 cell is inverted or flat (internal error)", kGrowOp);
    tri_faces(t, kTetFaces);
  }
  std::size_t boundary = 0;
  for (const auto& [k, n] : used) {
    if (n > 2) return fail("{}: {} cells share one face (internal error)", kGrowOp, n);
    if (n == 1) ++boundary;
  }
  for (const Facet& f : envelope) {
    std::array<MeshNode, 4> face;
    for (std::size_t i = 0; i < f.size(); ++i) face[i] = mesh_node(NodeKind::Front, f.v[i]);
    auto it = used.find(key_of(std::span<const MeshNode>(face.data(), f.size())));
    if (it == used.end() || it->second != 1)
      return fail("{}: an envelope facet is not on the boundary of the mesh (internal error)", kGrowOp);
    --boundary;
  }
  if (boundary != 0)
    return fail("{}: the mesh has {} boundary face(s) that are not envelope facets (internal error)", kGrowOp, boundary);
  // Interior faces cancel; what is left is the envelope's own sum, up to
  // the round-off of the cancelled terms.
  if (std::fabs(total - envelope_volume) > 1e-9 * std::fabs(envelope_volume) + 1e-13 * magnitude)
    return fail("{}: the cells fill {} but the envelope encloses {} (internal error)", kGrowOp, Num{total},
                Num{envelope_volume});
  return ok();
}

}  // namespace ror::mesher::layers
