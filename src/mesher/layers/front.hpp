// The layer front of the boundary-layer mesher: the moving inner surface
// that starts as the envelope and, layer after layer, is offset inward,
// leaving one HEX8 cell behind every moved quadrangle and one PENTA6 cell
// behind every moved triangle.
//
// Local node numbers only grow: the envelope's nodes come first (not
// fresh, with their NodeIds), every node a layer creates is appended
// (fresh, NodeId unassigned until the driver registers it). Facets keep
// their right-hand normal pointing away from the region still to be
// meshed. Per-layer arrays (offsets, rooms, new positions) are indexed by
// ring position: the position of a node in the sorted list of the front's
// distinct nodes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mesher/layers/box_tree.hpp"
#include "mesher/layers/shell.hpp"

namespace ror::mesher::layers {

// The room a layer keeps of the gap it faces: parts of the front facing
// each other head-on each move at most this much of their gap, so that
// they never both cross its middle.
inline constexpr double kRoomFraction = 0.45;

using Hex = std::array<std::uint32_t, 8>;
using Prism = std::array<std::uint32_t, 6>;

// A uniform grid of cubic cells listing items (facets or nodes) by the
// box of cells they cover. Cell (x, y, z) is at x + nx·(y + ny·z).
//
// Only occupied cells are stored (sorted cell numbers with their item
// lists), so memory follows the number of items, not the number of cells:
// a weld grid of cell side 0.35 edges over a large envelope has far more
// cells than nodes, nearly all of them empty.
struct UniformGrid {
  P3 origin{0, 0, 0};
  double h = 1.0;
  std::array<std::uint32_t, 3> n{1, 1, 1};
  std::vector<std::uint64_t> occupied;  // ascending cell numbers
  std::vector<std::uint32_t> start;     // per occupied cell, into `items`
  std::vector<std::uint32_t> items;

  // The cell coordinate of x on an axis: ⌊(x − origin)/h⌋ clamped into
  // 0 … n − 1 (a not-a-number floor counts as 0).
  std::uint32_t cell(int axis, double x) const;
  // Lists item i in every cell of the box [cell(lo[i]), cell(hi[i])].
  void fill(std::span<const P3> lo, std::span<const P3> hi);
  // Calls fn(item) for every entry of the cells of the box p ± r, in cell
  // order (an item listed in several cells comes several times).
  template <class F>
  void for_each_near(const P3& p, double r, F&& fn) const;
};

template <class F>
void UniformGrid::for_each_near(const P3& p, double r, F&& fn) const {
  std::array<std::uint32_t, 3> lo{}, hi{};
  for (int k = 0; k < 3; ++k) {
    lo[k] = cell(k, p[k] - r);
    hi[k] = cell(k, p[k] + r);
  }
  // One search per row of cells along x, then a walk along the row.
  for (std::uint64_t z = lo[2]; z <= hi[2]; ++z)
    for (std::uint64_t y = lo[1]; y <= hi[1]; ++y) {
      const std::uint64_t row = std::uint64_t(n[0]) * (y + std::uint64_t(n[1]) * z);
      auto it = std::lower_bound(occupied.begin(), occupied.end(), row + lo[0]);
      for (; it != occupied.end() && *it <= row + hi[0]; ++it) {
        const std::size_t k = it - occupied.begin();
        for (std::uint32_t i = start[k]; i < start[k + 1]; ++i) fn(items[i]);
      }
    }
}

// The room query's index over the current facets: a grid whose cells
// within its search radius hold the facets searched, each facet's box,
// unit normal and centre, and a tree over the facets' boxes keeping per
// node the box of its facets' normals and of the cells they cover (a cell
// box is lowest x, y, z then highest x, y, z).
struct FacetGrid {
  UniformGrid grid;
  double radius = 0;
  std::vector<std::pair<P3, P3>> boxes;
  std::vector<P3> normals, centres;
  std::vector<std::array<std::uint32_t, 6>> cells;
  BoxTree tree;
  std::vector<std::pair<P3, P3>> node_normals;
  std::vector<std::array<std::uint32_t, 6>> node_cells;
};

// The outcome of a layer's advance: the new position of every ring node
// and, per facet, whether it moves in this layer.
struct Advance {
  std::vector<P3> positions;
  std::vector<char> mask;
  // The nodes whose facets face opposite ways (saddles: no step keeps all
  // of their cells right side out, so they stay), and the facets held
  // back around them.
  std::size_t saddles = 0;
  std::size_t held_at_saddles = 0;
  // The facets held back because every shorter step still turned their
  // cell inside out.
  std::size_t held_inverted = 0;
};

// Per node, the facets that use it, ascending (compressed rows).
struct NodeFacets {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> facets;
  std::span<const std::uint32_t> of(std::uint32_t node) const {
    if (std::size_t(node) + 1 >= start.size()) return {};
    return {facets.data() + start[node], facets.data() + start[node + 1]};
  }
};

// A node number at or above this stands for apex (number − kApex) of the
// pyramids that cap a front (until the apexes have their NodeIds).
inline constexpr std::uint32_t kApex = 0x80000000u;

using Pyramid = std::array<std::uint32_t, 5>;
using CoreTri = std::array<std::uint32_t, 3>;

// The pyramids that cap the front's quadrangles and the triangles that
// bound the cavity left for the core (front node numbers, apexes marked
// with kApex), with the apex positions.
struct Caps {
  std::vector<Pyramid> pyramids;
  std::vector<CoreTri> core;
  std::vector<P3> apexes;
};

// Where a layer put a node and how far smoothing may take it from there:
// per principal axis of the node's facet normals (area-weighted, taken
// when the node moved; where weights tie, the axes of the facets' own
// normals), the largest shift along that axis. A shift c along
// an axis whose normals weigh μ moves the node's facet planes by about
// c·√μ; the reach keeps that to a small part of the layer's depth, so
// smoothing slides a node along flat and gently curved surroundings but
// leaves its depth, and at an edge or a corner its place, as the layer
// made them.
struct Pin {
  P3 at{0, 0, 0};
  std::array<P3, 3> axis{};
  P3 reach{0, 0, 0};
};

struct Front {
  static constexpr NodeId kUnassigned = 0xFFFFFFFFu;

  std::vector<NodeId> ids;
  std::vector<P3> positions;
  std::vector<char> fresh;
  std::vector<Hex> hexes;
  std::vector<Prism> prisms;
  std::vector<Facet> facets;
  // Per local node, where its layer put it (fresh nodes only; the others'
  // entries have no reach and are never used).
  std::vector<Pin> pins;

  static Front from_shell(const Shell& shell);

  // Newell's unit normal and area; the zero vector and 0 when degenerate.
  std::pair<P3, double> facet_normal(const Facet& f) const;
  // The signed volume enclosed by the facets (positive for normals that
  // point out of the enclosed region), a quadrangle bounding it by the
  // bilinear surface through its corners, as the cells on it do.
  double volume() const;
  // The mean length of the facet edges (each facet's edges counted once
  // per facet); 0 without facets.
  double mean_edge() const;
  // The sorted distinct nodes of the given facets.
  static std::vector<std::uint32_t> ring(std::span<const Facet> facets);
  NodeFacets node_facets() const;

  // Per ring node, the direction that moves every one of its facet planes
  // one unit inward (area-weighted least squares), capped at length 6.
  std::vector<P3> unit_offsets(std::span<const std::uint32_t> ring, const NodeFacets& nf) const;
  // The offsets with a slide along each node's surroundings added: where
  // the front turns at a convex edge, the facets beside it shrink by the
  // layer's depth as their planes move in, and nodes moved straight along
  // their offsets would close them up (a facet as wide as the layer is deep
  // flat, and the layer capped long before). The slide is the harmonic
  // spread, over the front's edges, of how the nodes around a node move
  // along its surroundings, taken only in the directions in which every
  // facet plane of the node moves by at most a twentieth of the step.
  // `share` (0 to 1) is the part of the slide taken.
  // The offset of `node` (with facets `fs`) where the plane offset `d`
  // takes it farther than a unit from one of them: the point a unit from
  // every facet nearest to it (at the scale `eps`, small against the
  // facets).
  // `two_sheets` (when given) says whether the facets lie on more than one
  // sheet of the surface (the node is on an edge of the front).
  P3 concave_offset(std::uint32_t node, std::span<const std::uint32_t> fs, const P3& d, double eps,
                    bool* two_sheets = nullptr) const;
  // The front's edges between ring nodes, as pairs of ring positions
  // (`at`: ring position per node, kNone off the ring), each both ways,
  // sorted, without repeats.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ring_edges(std::span<const std::uint32_t> at) const;
  std::vector<P3> slid_offsets(std::span<const std::uint32_t> ring, const NodeFacets& nf,
                               std::span<const P3> offsets, std::span<const double> share = {}, double thickness = 0,
                               std::vector<char>* concave = nullptr) const;
  // Where the push of slid_offsets leaves a face's fan around a concave
  // edge's node, or the spread of the slides a flat face's facet beside an
  // edge of the front, with a facet barely turned or inside out: the face's
  // nodes near such a node or facet moved along their surroundings (`slid`,
  // per unit of `thickness`) until each facet corner keeps a share of its
  // turn, none coming nearer to the surface beside it than the depth.
  void untangle_fans(std::span<const std::uint32_t> ring, std::span<const std::uint32_t> at,
                     std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
                     std::span<const std::uint32_t> start, std::span<const char> bent, std::span<const char> sharp,
                     std::span<const std::array<P3, 3>> axis, std::span<const P3> reach, std::span<const P3> offsets,
                     std::vector<P3>& slid, double thickness) const;
  // Where a layer far thinner than a node's sides leaves it unslid (its
  // share of the slide, `shares`), a node near a convex edge or corner of
  // the front steps straight along its offset while the edge's nodes come
  // toward it (a hole's wall node just under the rim, with the layers of
  // the face above coming down over it): the facets between them narrow by
  // the whole step, then turn over, and the room caps the node. Such a node
  // slides away from the edge along its surroundings (the plane across its
  // offset; along the edge, for a node on an edge, and away from the
  // corners at the edge's ends only) by the part of its slide it does not
  // take, as far as keeps it from closing in on the nearest point of the
  // edge by more than kRoomFraction of how much farther than the thickness
  // it lies; a node so moved pushes its neighbours alike (by kRoomFraction
  // of their distance), ring after ring, at most kSlideSweeps rings.
  // `along` is the axis of `axis` along a node's edge (3 off edges);
  // `slid` holds the slides taken so far, per unit of `thickness`.
  void clear_convex_edges(std::span<const std::uint32_t> ring, const NodeFacets& nf, std::span<const std::uint32_t> at,
                          std::span<const char> bent, std::span<const char> sharp, std::span<const std::uint8_t> along,
                          std::span<const std::array<P3, 3>> axis, std::span<const P3> reach,
                          std::span<const P3> offsets, std::span<const double> shares, std::vector<P3>& slid,
                          double thickness) const;
  FacetGrid facet_grid() const;
  // Per ring node, the free distance ahead: 0.45 times the distance to the
  // nearest facet that does not use it and whose plane the node lies
  // behind, that distance divided by the rate at which node and facet close
  // in where that is below one step per step (surroundings that curve away
  // ahead of the node), or +∞. The node's own flat surroundings, which move
  // along with it, never bound it, nor does a facet whose plane it lies in
  // front of (across a concave edge: the plane moves away from it). Facets
  // are searched within the grid's radius and as far as could bound the
  // room below `thickness`. `gaps` (when given) receives per ring node the
  // distance to the nearest such facet that faces it, its normal within
  // 60° of the node's offset before any slide (`unslid`, else `offsets`):
  // the body's own thickness there, not a facet beside the node across a
  // convex edge; those are searched as far as `gap_reach` too.
  std::vector<double> room(std::span<const std::uint32_t> ring, const NodeFacets& nf, const FacetGrid& grid,
                           std::span<const P3> offsets, double thickness, std::vector<double>* gaps = nullptr,
                           double gap_reach = 0, std::span<const P3> unslid = {},
                           std::span<const char> concave = {}) const;
  // Up to seven attempts, shrinking the steps of nodes of facets whose
  // cell would have a corner that is not positively oriented (exact
  // predicate) and at last holding those facets back; nothing when no
  // facet can move. Facets flagged in `held` start outside the mask: they
  // stay where they are in this layer.
  std::optional<Advance> advance(std::span<const std::uint32_t> ring, std::span<const P3> offsets,
                                 std::span<const double> rooms, double thickness,
                                 std::span<const char> held = {}) const;
  // The offsets of the ring nodes (`at`: ring position per node) turned,
  // where a node's offset misses the triangle of one of its facet corners
  // (a facet folded along a diagonal, its corner at the node nearly
  // straight), as little as lets it see every one of them.
  std::vector<P3> corner_seeing(std::span<const std::uint32_t> ring, std::span<const std::uint32_t> at,
                                std::span<const P3> offsets) const;
  // Creates the layer's nodes and cells and moves the facets of the mask;
  // side quadrangles close the front where a moved facet borders a held one.
  void commit(std::span<const std::uint32_t> ring, const Advance& adv);
  // The apex of the pyramid that joins quadrangle `f` to the tetrahedral
  // core, on the side away from its normal, and whether every corner of
  // that pyramid is positively oriented. `across` holds the facets across
  // the quadrangle's four edges (kNone where there is none): the apex stays
  // halfway short of the plane of any of them it approaches, and short of
  // the faces of the pyramid of a quadrangle across over the shared edge
  // and, where it still sees every corner so, over the two edges beside
  // it. A quadrangle
  // folded along a diagonal whose pyramid over its centre no apex height
  // allowed makes positive gets its apex over the fold instead, unless
  // `folds` is false.
  std::pair<P3, bool> pyramid_apex(const Facet& f, std::span<const std::uint32_t, 4> across,
                                   bool folds = true) const;
  // The apex of quadrangle `f` at the pyramid's usual height, before any
  // facet around it lowers it.
  P3 natural_apex(const Facet& f) const;
  // A pyramid on every quadrangle (apexes closer than 1e-7 mean edges
  // shared) and the triangles left for the core: the front's triangles and
  // the pyramids' sides, less those over the same three nodes twice (two
  // pyramids sharing an apex, two sides of the front that met), which
  // close against each other.
  Caps cap() const;
  // Per facet, the facets across its edges (edge j from corner j to the
  // next), kNone where no facet walks it back or the facet has no such edge.
  std::vector<std::array<std::uint32_t, 4>> facets_across() const;
  // Merges nodes of facing parts of the front that came within 0.35 mean
  // edges of each other and within `reach` (the layer's thickness: parts
  // still farther apart than one more step have not met, however long the
  // front's edges), and drops the facets that collapse or double.
  void weld(double reach = std::numeric_limits<double>::infinity());
};

// The distance from p to a facet (a quadrangle as two triangles), and the
// point of the facet nearest to p.
double point_facet_distance(const Front& front, const P3& p, const Facet& f);
P3 closest_on_facet(const Front& front, const P3& p, const Facet& f);

}  // namespace ror::mesher::layers
