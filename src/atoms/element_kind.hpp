// The element kinds: reference cell, node numbering, facets and edges,
// shape functions, quadrature rules, export codes and node-order
// permutations of each element type.
//
// There is exactly one immutable kind per type, reached through
// `kind(type)`; it lives for the whole program, so the references and
// spans it hands out may be kept. Every query is a pure function and may
// run on any number of threads.
//
// Conventions:
// - A reference point is a list of `topological_dim()` coordinates (ξ; ξ, η;
//   or ξ, η, ζ); POI1's is empty.
// - Lists of points are flat and point-major.
// - Derivative lists are node-major: entry i × topological_dim() + d is
//   ∂N_i/∂ξ_d.
// - Quadratic kinds number the corners first, as their linear parent does,
//   then one node at the midpoint of each edge of the parent, in the order
//   of the parent's `edges()`; QUA9 adds the centre, HEX27 the six face
//   centres (ξ = -1, ξ = 1, η = -1, η = 1, ζ = -1, ζ = 1) and the centre.
//   This is the node order of the VTK cell type of `vtk_code()`.
//
// The filling forms (`shape_into`, `dshape_into`), `contains_ref` and
// `clamp_ref` allocate nothing; only `gauss`, `reduced`, `shape` and
// `dshape` return new lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atoms/element_type.hpp"
#include "atoms/interpolation.hpp"
#include "atoms/quadrature.hpp"
#include "core/error.hpp"

namespace ror {

// Largest node count and reference dimension over all kinds, for callers
// that evaluate into fixed-size buffers.
inline constexpr std::size_t kMaxNodesPerCell = 27;
inline constexpr std::size_t kMaxTopologicalDim = 3;

// A borrowed list of `size()` reference points of `dim()` coordinates each,
// stored point-major. POI1's single node is one point of dimension 0.
class RefPoints {
 public:
  constexpr RefPoints(std::span<const double> flat, std::size_t count, std::size_t dim)
      : flat_(flat), count_(count), dim_(dim) {}
  constexpr std::size_t size() const { return count_; }
  constexpr std::size_t dim() const { return dim_; }
  constexpr std::span<const double> operator[](std::size_t i) const { return flat_.subspan(i * dim_, dim_); }
  constexpr std::span<const double> flat() const { return flat_; }

 private:
  std::span<const double> flat_;
  std::size_t count_;
  std::size_t dim_;
};

// One facet of a cell: its element type and the cell-local indices of its
// nodes, in the facet type's own node order. The order orients the facet
// outward: a facet segment of a 2-D cell runs counter-clockwise around the
// cell (outward normal on its right); the right-hand rule on the first
// three corners of a facet of a 3-D cell gives the outward normal.
struct Facet {
  ElementType type;
  std::span<const std::size_t> nodes;
};

// An edge as an ordered pair of corner indices (also for quadratic kinds;
// the mid-edge node of edge e is node corner_count() + e).
using Edge = std::array<std::size_t, 2>;

// A split of a cell into cells of another type: each sub-cell lists
// cell-local node indices in the target type's node order.
struct CellSplit {
  ElementType target;
  std::span<const std::span<const std::size_t>> cells;
};

// Everything that defines one kind: its constant tables and the functions
// that evaluate it. The family sources under atoms/element_kind/ fill one
// per type; the rest of the system reads them through `ElementKind`.
struct ElementKindDefinition {
  ElementType type;
  std::size_t nodes_per_cell;
  std::size_t corner_count;
  std::span<const double> ref_nodes;     // nodes_per_cell points, point-major
  std::span<const double> ref_centroid;  // its length is the topological dimension
  double ref_measure;
  std::span<const Facet> facets;
  std::span<const Edge> edges;
  std::span<const std::size_t> reversal_permutation;
  std::span<const std::size_t> gmsh_permutation;
  std::span<const std::size_t> med_permutation;
  std::optional<Interpolation> degree;
  std::uint8_t vtk_code;
  std::uint32_t gmsh_code;
  std::optional<ElementType> quadratic;
  std::optional<ElementType> linear_parent;
  std::span<const CellSplit> splits;
  // Raw pointers of exact lengths: xi has topological_dim() entries, out
  // nodes_per_cell() (shape) or nodes_per_cell() × topological_dim()
  // (dshape) entries.
  void (*shape)(const double* xi, double* out);
  void (*dshape)(const double* xi, double* out);
  QuadraturePoints (*gauss)();
  bool (*contains)(const double* xi, double tol);
  void (*clamp)(double* xi);
};

class ElementKind {
 public:
  constexpr explicit ElementKind(const ElementKindDefinition& d) : d_(d) {}
  ElementKind(const ElementKind&) = delete;
  ElementKind& operator=(const ElementKind&) = delete;

  ElementType element_type() const { return d_.type; }
  std::size_t nodes_per_cell() const { return d_.nodes_per_cell; }
  // The reference dimension: the number of coordinates of a reference point.
  std::size_t topological_dim() const { return d_.ref_centroid.size(); }
  std::size_t corner_count() const { return d_.corner_count; }
  // LAGRANGE1 for the linear kinds, LAGRANGE2 for the quadratic ones, none
  // for POI1: the Lagrange family that fits the kind's nodes.
  std::optional<Interpolation> degree() const { return d_.degree; }
  std::optional<ElementType> quadratic() const { return d_.quadratic; }
  std::optional<ElementType> linear_parent() const { return d_.linear_parent; }
  bool is_quadratic() const { return d_.linear_parent.has_value(); }
  // Legacy VTK cell type and gmsh element type numbers.
  std::uint8_t vtk_code() const { return d_.vtk_code; }
  std::uint32_t gmsh_code() const { return d_.gmsh_code; }

  RefPoints ref_nodes() const { return RefPoints(d_.ref_nodes, d_.nodes_per_cell, topological_dim()); }
  std::span<const double> ref_centroid() const { return d_.ref_centroid; }
  double ref_measure() const { return d_.ref_measure; }
  std::span<const Facet> facets() const { return d_.facets; }
  std::span<const Edge> edges() const { return d_.edges; }

  // Reorders a cell's nodes so that the cell keeps its nodes and shape but
  // takes the opposite orientation: entry i of the reversed connectivity is
  // entry p[i] of the original. Mirrors ξ ↔ η (keeping ζ) in 2-D and 3-D,
  // swaps the ends of a segment; every reversal is its own inverse.
  std::span<const std::size_t> reversal_permutation() const { return d_.reversal_permutation; }
  // Entry i is the position, in gmsh's (resp. MED's) node order, of local
  // node i: a connectivity `ext` read in that order becomes ours as
  // ours[i] = ext[p[i]]; writing goes the other way, ext[p[i]] = ours[i].
  std::span<const std::size_t> gmsh_permutation() const { return d_.gmsh_permutation; }
  std::span<const std::size_t> med_permutation() const { return d_.med_permutation; }

  // The cells of `target` type this cell splits into, or none. Only QUA4
  // into TRI3 and HEX8 into TET4 exist.
  std::optional<std::span<const std::span<const std::size_t>>> split_into(ElementType target) const;

  // Whether xi lies in the closed reference cell enlarged by `tol`
  // (absolute, applied once to each bounding plane). A NaN coordinate, and
  // any point of POI1, is outside.
  bool contains_ref(std::span<const double> xi, double tol) const {
    ROR_ASSERT(xi.size() == topological_dim());
    return d_.contains(xi.data(), tol);
  }
  // Moves xi into the closed reference cell, in place. Segments and
  // quadrilaterals clamp each coordinate to [-1, 1]; triangles project onto
  // the slanted side or the nearer corner; POI1 and the 3-D kinds leave the
  // point unchanged (clamping serves facets, never 3-D).
  void clamp_ref(std::span<double> xi) const {
    ROR_ASSERT(xi.size() == topological_dim());
    d_.clamp(xi.data());
  }

  // Shape functions N_i(xi) into `out` (nodes_per_cell() values).
  void shape_into(std::span<const double> xi, std::span<double> out) const {
    ROR_ASSERT(xi.size() == topological_dim() && out.size() == nodes_per_cell());
    d_.shape(xi.data(), out.data());
  }
  // Reference derivatives, node-major, into `out` (nodes_per_cell() ×
  // topological_dim() values).
  void dshape_into(std::span<const double> xi, std::span<double> out) const {
    ROR_ASSERT(xi.size() == topological_dim() && out.size() == nodes_per_cell() * topological_dim());
    d_.dshape(xi.data(), out.data());
  }
  std::vector<double> shape(std::span<const double> xi) const;
  std::vector<double> dshape(std::span<const double> xi) const;

  // The full rule of the kind (POI1's is empty).
  QuadraturePoints gauss() const { return d_.gauss(); }
  // One point, the reference centroid, weighted with the reference measure.
  QuadraturePoints reduced() const;

 private:
  ElementKindDefinition d_;
};

namespace detail {
extern const ElementKind* const kind_table[kElementTypeCount];
}  // namespace detail

// The kind of a type: a table lookup that never fails or allocates.
inline const ElementKind& kind(ElementType t) {
  ROR_ASSERT(index(t) < kElementTypeCount);
  return *detail::kind_table[index(t)];
}

}  // namespace ror
