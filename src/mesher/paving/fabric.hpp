// The paver's per-domain store (`Fabric`: 2-D nodes, quadrangles,
// triangles and per-node bookkeeping) and its advancing front (`Front`:
// closed rings of slots, each naming a fabric node).
//
// Both belong to one paving run on one thread. Every cell is stored
// counter-clockwise; every front loop has the region still to be paved on
// its left (outer loops run counter-clockwise, holes clockwise).
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "containers/coords.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/geom.hpp"

namespace ror::mesher::paving {

using Quad = std::array<std::uint32_t, 4>;
using Tri = std::array<std::uint32_t, 3>;

struct Fabric {
  std::vector<P2> points;
  // Nodes made by rows and loop closure: the only ones relaxation,
  // smoothing and the clean-up pass may move or remove.
  std::vector<bool> free;
  std::vector<bool> on_contour;
  // Fabric node k < node_ids.size() is the contour node node_ids[k]; the
  // contour nodes are seeded first, so they are exactly the first nodes.
  std::vector<NodeId> node_ids;
  std::vector<Quad> quads;  // every quad ever laid; killed ones stay, marked dead
  std::vector<bool> dead;
  std::vector<Tri> tris;
  // The live quads of each node; emptied once dead quads are compacted.
  std::vector<std::vector<std::uint32_t>> quads_at;
  // Every contour segment as (smaller node, larger node).
  std::unordered_set<std::uint64_t> contour_edges;
  // The finish stopped before the re-paving: the domain's triangulation
  // plainly beats this paving, and stands for it (see PaveOptions::rival).
  bool yielded = false;
  // Paved by the last try, with the thinning rules (see
  // PaveOptions::thinning): no plain front converged.
  bool thinned = false;
  // Whether the loop closures' fills may lay the fans of long loop edges
  // (see PaveOptions::closure_fans), and how many fan nodes the fills kept
  // hold.
  bool fan_closures = true;
  std::size_t closure_fan_nodes = 0;

  std::uint32_t add(const P2& p, bool is_free, bool is_contour);
  void push_quad(const Quad& q);
  void kill_quad(std::uint32_t k);
  std::uint32_t size() const { return static_cast<std::uint32_t>(points.size()); }

  static std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
  }
};

struct Slot {
  std::uint32_t node, prev, next;
  bool alive, frozen;
};

struct Front {
  std::vector<Slot> slots;
  std::vector<std::uint32_t> free_slots;  // reused last-freed first

  std::uint32_t add_loop(const std::vector<std::uint32_t>& nodes);
  std::uint32_t add_frozen_loop(const std::vector<std::uint32_t>& nodes);
  void kill_loop(std::uint32_t s);
  // Calls visit(t) for the ring's slots in walk order from s, at most the
  // slot count + 1 of them (a ring broken by a bug cannot loop forever). A
  // visitor that returns a bool stops the walk by returning false.
  template <class Visit>
  void walk_loop(std::uint32_t s, Visit&& visit) const {
    std::size_t walked = 0;
    std::uint32_t t = s;
    do {
      if constexpr (std::is_same_v<decltype(visit(t)), bool>) {
        if (!visit(t)) return;
      } else {
        visit(t);
      }
      ++walked;
      t = slots[t].next;
    } while (t != s && walked <= slots.size());
  }
  // The ring's slots in walk order from s (see walk_loop).
  std::vector<std::uint32_t> loop_slots(std::uint32_t s) const;
  // loop_slots(s).size(), without the list.
  std::size_t loop_size(std::uint32_t s) const;
  // Cuts the ring of a and b along the chord between their nodes; returns
  // (a, b2), one slot of each ring.
  std::pair<std::uint32_t, std::uint32_t> split_by_chord(std::uint32_t a, std::uint32_t b);
  // Replaces a and b by two slots on `node`, reconnecting crosswise.
  std::pair<std::uint32_t, std::uint32_t> merge(std::uint32_t a, std::uint32_t b, std::uint32_t node);
  std::vector<std::uint32_t> live_slots() const;
  std::vector<std::uint32_t> frozen_slots() const;
  // The live front segments (slot, start, end) over the fabric's points.
  std::vector<EdgeGrid::Seg> segments(const std::vector<P2>& points) const;
  // Those whose bounding box meets the box of the loop through `start`
  // grown by `margin` on every side: all a query about that loop can meet.
  std::vector<EdgeGrid::Seg> segments_near(const std::vector<P2>& points, std::uint32_t start, double margin) const;
  // Those whose bounding box meets the box [lo, hi] (segments_near's box
  // for a caller that has walked the loop already).
  std::vector<EdgeGrid::Seg> segments_meeting(const std::vector<P2>& points, const P2& lo, const P2& hi) const;

 private:
  std::uint32_t alloc(std::uint32_t node);
  void link(std::uint32_t a, std::uint32_t b) {
    slots[a].next = b;
    slots[b].prev = a;
  }
};

// The triangles at each node of a fabric, for a caller that merges many
// nodes in a row over a fabric holding many triangles: without it, every
// merge looks at every triangle (the thin pairs left after a front closed
// by triangulations took minutes that way on a 10^4-node contour).
struct TriIndex {
  std::vector<std::vector<std::uint32_t>> at;
  explicit TriIndex(const Fabric& f);
};

// Merges node `remove` into node `keep` when no cell becomes invalid and
// no edge at `keep` ends up in more than two cells; all or nothing. With
// `triangles`, a quad holding both nodes on one side becomes a triangle.
// With `index` (built on this fabric and changed since only by identify),
// only the triangles at the two nodes are looked at, and the index is kept
// up to date; the outcome is the same either way.
bool identify(Fabric& f, std::uint32_t keep, std::uint32_t remove, bool triangles, TriIndex* index = nullptr);

// The number of live cells having both u and v as corners.
std::size_t cells_on(const Fabric& f, std::uint32_t u, std::uint32_t v);

// The mean size the fabric's cells reach over a domain of `area`, by the
// rule of every planar mesher (see mesher::reached_size).
double reached_size(const Fabric& f, double area);

// Drops the nodes no cell uses (contour nodes keep their numbers: they
// come first and are always kept); the others keep their order. `rim` (a
// flag per node) is renumbered along with them.
void drop_unused(Fabric& f, std::vector<bool>& rim);

// The fabric's triangles with a corner under `min_corner` (degrees) or
// over kNeedleMaxCorner re-filled with their neighbours (see
// mend_needles); the contour's nodes stay. Nodes a re-fill dropped leave
// the per-node lists with them; `f` must be compacted.
Status mend_triangles(Fabric& f, double min_corner, const Cancel& cancel);

}  // namespace ror::mesher::paving
