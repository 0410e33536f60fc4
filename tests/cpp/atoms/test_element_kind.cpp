// Reference cells, node numbering, facets, edges, permutations, sub-cells,
// containment and clamping of the 16 element kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "atoms/element_kind.hpp"
#include "printers.hpp"

namespace ror {
namespace {

using Point = std::vector<double>;

// Copies point i out of the list, so that it can be compared with == and changed freely.
Point at(RefPoints pts, std::size_t i) {
  auto p = pts[i];
  return Point(p.begin(), p.end());
}

Point centroid(const ElementKind& k) { return Point(k.ref_centroid().begin(), k.ref_centroid().end()); }

double dot(const Point& a, const Point& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

Point sub(const Point& a, const Point& b) {
  Point r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = a[i] - b[i];
  return r;
}

// Reads three components of each argument, so it serves 3-D cells only; dot() and sub() take their
// length from the first argument and work in any dimension.
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, which element
// names such as PENTA15 satisfy.
std::string type_name(const testing::TestParamInfo<ElementType>& info) { return std::string(name(info.param)); }

// Each TEST_P below sees one element type, with k bound to its kind.
class ElementKindProperties : public testing::TestWithParam<ElementType> {
 protected:
  const ElementKind& k = kind(GetParam());
};

// The constants of every kind, row by row in number order.
TEST(ElementKindTable, Constants) {
  using I = Interpolation;
  using T = ElementType;
  // An empty optional states that the kind has none: POI1 has no degree, and PYRA5 is linear but
  // has no quadratic partner.
  struct Row {
    std::size_t dim, nodes, corners;
    std::optional<I> degree;
    std::optional<T> quadratic, parent;
    int vtk, gmsh;
    std::size_t gauss_points;
  };
  // Rows are looked up by index(t), so they must stay in the enumeration's order: eight linear
  // kinds from POI1 to HEX8, then eight quadratic ones from SEG3 to HEX27. QUA4 and HEX8 are each
  // the parent of two kinds but name only QUA8 and HEX20 as their quadratic one.
  const Row rows[kElementTypeCount] = {
      {0, 1, 1, {}, {}, {}, 1, 15, 0},
      {1, 2, 2, I::LAGRANGE1, T::SEG3, {}, 3, 1, 2},
      {2, 3, 3, I::LAGRANGE1, T::TRI6, {}, 5, 2, 3},
      {2, 4, 4, I::LAGRANGE1, T::QUA8, {}, 9, 3, 4},
      {3, 4, 4, I::LAGRANGE1, T::TET10, {}, 10, 4, 4},
      {3, 6, 6, I::LAGRANGE1, T::PENTA15, {}, 13, 6, 6},
      {3, 5, 5, I::LAGRANGE1, {}, {}, 14, 7, 8},
      {3, 8, 8, I::LAGRANGE1, T::HEX20, {}, 12, 5, 8},
      {1, 3, 2, I::LAGRANGE2, {}, T::SEG2, 21, 8, 3},
      {2, 6, 3, I::LAGRANGE2, {}, T::TRI3, 22, 9, 6},
      {2, 8, 4, I::LAGRANGE2, {}, T::QUA4, 23, 16, 9},
      {3, 10, 4, I::LAGRANGE2, {}, T::TET4, 24, 11, 11},
      {3, 15, 6, I::LAGRANGE2, {}, T::PENTA6, 26, 18, 18},
      {3, 20, 8, I::LAGRANGE2, {}, T::HEX8, 25, 17, 27},
      {2, 9, 4, I::LAGRANGE2, {}, T::QUA4, 28, 10, 9},
      {3, 27, 8, I::LAGRANGE2, {}, T::HEX8, 29, 12, 27},
  };
  for (ElementType t : kAllElementTypes) {
    SCOPED_TRACE(name(t));
    const Row& r = rows[index(t)];
    const ElementKind& k = kind(t);
    EXPECT_EQ(k.element_type(), t);
    EXPECT_EQ(k.topological_dim(), r.dim);
    EXPECT_EQ(k.nodes_per_cell(), r.nodes);
    EXPECT_EQ(k.corner_count(), r.corners);
    EXPECT_EQ(k.degree(), r.degree);
    EXPECT_EQ(k.quadratic(), r.quadratic);
    EXPECT_EQ(k.linear_parent(), r.parent);
    // Holds because the linear kinds, POI1 among them, take numbers 0 to 7.
    EXPECT_EQ(k.is_quadratic(), index(t) >= 8);
    EXPECT_EQ(k.vtk_code(), r.vtk);
    EXPECT_EQ(k.gmsh_code(), static_cast<std::uint32_t>(r.gmsh));
    EXPECT_EQ(k.gauss().size(), r.gauss_points);
    EXPECT_LE(k.nodes_per_cell(), kMaxNodesPerCell);
    EXPECT_LE(k.topological_dim(), kMaxTopologicalDim);
  }
}

TEST(ElementKindTable, MeasuresAndCentroids) {
  const double third = 1.0 / 3.0;
  struct Row {
    ElementType t;
    double measure;
    Point centroid;
  };
  // One kind stands for each cell shape. The segment runs from -1 to 1 and measures 2; the prism
  // is the triangle of area 0.5 over a height of 1; the pyramid has a base of area 4 and height 1,
  // so 4 / 3, with its centroid a quarter of the way up.
  const Row rows[] = {
      {ElementType::POI1, 0, {}},
      {ElementType::SEG3, 2, {0}},
      {ElementType::TRI6, 0.5, {third, third}},
      {ElementType::QUA9, 4, {0, 0}},
      {ElementType::TET10, 0.16666666666666666, {0.25, 0.25, 0.25}},
      {ElementType::PENTA15, 0.5, {third, third, 0.5}},
      {ElementType::PYRA5, 1.3333333333333333, {0, 0, 0.25}},
      {ElementType::HEX27, 8, {0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(name(r.t));
    // The comparison is exact: the kind's constants must be the same doubles as the literals here,
    // not merely close to them.
    EXPECT_EQ(kind(r.t).ref_measure(), r.measure);
    EXPECT_EQ(centroid(kind(r.t)), r.centroid);
  }
}

TEST_P(ElementKindProperties, ListLengthsAgreeWithNodeCount) {
  const std::size_t n = k.nodes_per_cell();
  EXPECT_EQ(k.ref_nodes().size(), n);
  // The flat list holds all coordinates in one run, so HEX20 gives 20 * 3 = 60 numbers and POI1,
  // of dimension 0, gives none.
  EXPECT_EQ(k.ref_nodes().flat().size(), n * k.topological_dim());
  EXPECT_EQ(k.reversal_permutation().size(), n);
  EXPECT_EQ(k.gmsh_permutation().size(), n);
  EXPECT_EQ(k.med_permutation().size(), n);
  const Point xi = centroid(k);
  EXPECT_EQ(k.shape(xi).size(), n);
  EXPECT_EQ(k.dshape(xi).size(), n * k.topological_dim());
}

// Linear kinds have corners only. Quadratic kinds keep their parent's
// corners and put node corners + e at the midpoint of the parent's edge e;
// QUA9 and HEX27 end with the centre.
TEST_P(ElementKindProperties, QuadraticNodesFollowTheParent) {
  if (!k.is_quadratic()) {
    EXPECT_EQ(k.corner_count(), k.nodes_per_cell());  // a linear kind has corners only
    return;
  }
  const ElementKind& parent = kind(*k.linear_parent());
  // Stops the test on a mismatch, because the loops below use corner_count() as the index of the
  // first mid-edge node.
  ASSERT_EQ(k.corner_count(), parent.nodes_per_cell());
  // The order matters as well as the content: the position of an edge in this list decides which
  // mid-edge node belongs to it.
  EXPECT_TRUE(std::ranges::equal(k.edges(), parent.edges()));
  for (std::size_t i = 0; i < parent.nodes_per_cell(); ++i) EXPECT_EQ(at(k.ref_nodes(), i), at(parent.ref_nodes(), i));
  const auto edges = parent.edges();
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const Point a = at(k.ref_nodes(), edges[e][0]), b = at(k.ref_nodes(), edges[e][1]);
    Point mid(a.size());
    for (std::size_t d = 0; d < a.size(); ++d) mid[d] = (a[d] + b[d]) / 2;
    // For SEG3 the single edge joins the ends -1 and 1, so node 2 + 0 = 2 must lie at 0.
    EXPECT_EQ(at(k.ref_nodes(), k.corner_count() + e), mid) << "edge " << e;
  }
  // QUA9 counts 4 corners, 4 mid-edge nodes and the centre. HEX27 counts 8 + 12, then six face
  // centres (20 to 25) and the centre (26); the face centres are checked by the facet test below,
  // through its QUA9 facets. For the other quadratic kinds corners and edges account for every
  // node, as in TET10 with 4 + 6.
  if (GetParam() == ElementType::QUA9 || GetParam() == ElementType::HEX27)
    EXPECT_EQ(at(k.ref_nodes(), k.nodes_per_cell() - 1), centroid(k));
  else
    EXPECT_EQ(k.nodes_per_cell(), k.corner_count() + edges.size());
  // The parent may name another kind than k: for k = QUA9 this follows QUA4 to QUA8, which must
  // have the same parent.
  if (auto q = parent.quadratic()) {
    EXPECT_EQ(kind(*q).linear_parent(), parent.element_type());
  }
}

// Each facet's nodes sit where the facet type's own numbering puts them
// (mid-edge and face-centre nodes included), given the facet's corners.
TEST_P(ElementKindProperties, FacetNodesMatchTheFacetTypesNumbering) {
  // Points and segments list no facets, so for them the loop body does not run.
  for (const Facet& f : k.facets()) {
    const ElementKind& fk = kind(f.type);
    ASSERT_EQ(f.nodes.size(), fk.nodes_per_cell());
    ASSERT_EQ(fk.topological_dim() + 1, k.topological_dim());
    // Positions are interpolated from the facet's corners alone, so the linear parent's shape
    // functions are used even for a quadratic facet. A facet that is already linear serves as its
    // own parent.
    const ElementKind& corners = fk.linear_parent() ? kind(*fk.linear_parent()) : fk;
    for (std::size_t j = 0; j < fk.nodes_per_cell(); ++j) {
      // One weight per corner at the reference position of facet node j. For the middle node of a
      // SEG3 facet the weights are 0.5 and 0.5, which gives the midpoint of the two corners.
      const std::vector<double> n = corners.shape(fk.ref_nodes()[j]);
      Point expected(k.topological_dim(), 0.0);
      // Relies on f.nodes listing the corners first, so that f.nodes[c] is the cell node that
      // weight n[c] belongs to.
      for (std::size_t c = 0; c < n.size(); ++c)
        for (std::size_t d = 0; d < expected.size(); ++d) expected[d] += n[c] * k.ref_nodes()[f.nodes[c]][d];
      const Point actual = at(k.ref_nodes(), f.nodes[j]);
      for (std::size_t d = 0; d < expected.size(); ++d)
        EXPECT_NEAR(actual[d], expected[d], 1e-15) << name(f.type) << " facet node " << j;
    }
  }
}

// Facets are oriented outward: in 2-D the outward normal lies to the right
// of the facet's direction, in 3-D the right-hand rule on the first three
// corners gives it. A point just outside the facet along that normal is
// outside the cell, a point just inside is inside.
TEST_P(ElementKindProperties, FacetsPointOutward) {
  const std::size_t dim = k.topological_dim();
  // Indexed by element number, like the table of constants. The zeros for points and segments also
  // keep dimensions 0 and 1 out of the 3-D branch below.
  const std::size_t expected_facets[kElementTypeCount] = {0, 0, 3, 4, 4, 5, 5, 6, 0, 3, 4, 4, 5, 6, 4, 6};
  ASSERT_EQ(k.facets().size(), expected_facets[index(GetParam())]);
  for (const Facet& f : k.facets()) {
    const std::size_t corners = kind(f.type).corner_count();
    std::vector<Point> p;
    for (std::size_t c = 0; c < corners; ++c) p.push_back(at(k.ref_nodes(), f.nodes[c]));
    Point normal;
    if (dim == 2) {
      // Turns the direction a quarter turn clockwise: a side running along (1, 0) gets the normal
      // (0, -1), which is outward when the corners go round anticlockwise.
      const Point t = sub(p[1], p[0]);
      normal = {t[1], -t[0]};
    } else {
      normal = cross(sub(p[1], p[0]), sub(p[2], p[0]));
      // A quadrilateral facet is planar and wound the same way throughout.
      if (corners == 4) {
        // A zero product puts the fourth corner in the plane of the first three. The next check
        // asks that triangle 0-2-3 turn the same way as 0-1-2, which fails when the corners are
        // listed crosswise.
        EXPECT_EQ(dot(normal, sub(p[3], p[0])), 0.0);
        EXPECT_GT(dot(normal, cross(sub(p[2], p[0]), sub(p[3], p[0]))), 0.0);
      }
    }
    Point mid(dim, 0.0);
    for (const Point& q : p)
      for (std::size_t d = 0; d < dim; ++d) mid[d] += q[d] / static_cast<double>(corners);
    // The sign alone decides here, so the normal need not have unit length yet: it must point from
    // the centroid towards the facet.
    EXPECT_GT(dot(normal, sub(mid, centroid(k))), 0.0) << name(f.type) << " facet starting at " << f.nodes[0];
    // The normal's length grows with the facet's size; dividing by it makes the step below 1e-3
    // for every facet.
    const double len = std::sqrt(dot(normal, normal));
    Point out = mid, in = mid;
    for (std::size_t d = 0; d < dim; ++d) {
      out[d] += 1e-3 * normal[d] / len;
      in[d] -= 1e-3 * normal[d] / len;
    }
    // With a tolerance of 0 the small step alone decides on which side the point falls.
    EXPECT_FALSE(k.contains_ref(out, 0.0));
    EXPECT_TRUE(k.contains_ref(in, 0.0));
  }
}

// The edges are exactly the sides of the facets (for 2-D kinds the facets
// themselves); a segment has its one edge and a point none.
TEST_P(ElementKindProperties, EdgesAreTheSidesOfTheFacets) {
  // Pairs are stored with the smaller node first, so an edge and the same edge run backwards count
  // as one.
  std::set<std::pair<std::size_t, std::size_t>> listed;
  for (const Edge& e : k.edges()) {
    EXPECT_LT(e[0], k.corner_count());
    EXPECT_LT(e[1], k.corner_count());
    listed.insert(std::minmax(e[0], e[1]));
  }
  // The set drops repeats, so equal sizes prove that no edge is listed twice, in either direction.
  EXPECT_EQ(listed.size(), k.edges().size()) << "an edge is listed twice";
  const std::size_t dim = k.topological_dim();
  if (dim < 2) {
    EXPECT_EQ(k.edges().size(), dim == 1 ? 1u : 0u);
    return;
  }
  std::set<std::pair<std::size_t, std::size_t>> sides;
  for (const Facet& f : k.facets()) {
    const std::size_t corners = kind(f.type).corner_count();
    if (dim == 2) {
      sides.insert(std::minmax(f.nodes[0], f.nodes[1]));
      continue;
    }
    // Only the corners are walked, so mid-edge nodes of quadratic facets play no part. The modulo
    // closes the loop: a triangle gives 0-1, 1-2 and 2-0.
    for (std::size_t c = 0; c < corners; ++c) sides.insert(std::minmax(f.nodes[c], f.nodes[(c + 1) % corners]));
  }
  // In 3-D neighbouring facets contribute the same side and the set merges them: the 6 * 4 = 24
  // sides of HEX8 become its 12 edges.
  EXPECT_EQ(sides, listed);
}

// The reversal mirrors ξ ↔ η (segments: ξ → -ξ), so the reversed cell has
// the same nodes and the opposite orientation, and it is its own inverse.
TEST_P(ElementKindProperties, ReversalMirrorsTheReferenceCell) {
  const auto p = k.reversal_permutation();
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Must hold before the next line, which uses p[i] as an index.
    ASSERT_LT(p[i], p.size());
    EXPECT_EQ(p[p[i]], i);
    Point mirrored = at(k.ref_nodes(), i);
    if (mirrored.size() == 1) mirrored[0] = -mirrored[0];
    if (mirrored.size() >= 2) std::swap(mirrored[0], mirrored[1]);
    // For SEG3 the mirror exchanges the ends at -1 and 1 and leaves the middle at 0, so the
    // permutation is {1, 0, 2}. A point has no coordinate to mirror and maps to itself.
    EXPECT_EQ(at(k.ref_nodes(), p[i]), mirrored) << "node " << i;
  }
}

// The facet lists in their fixed order, each starting where the outward
// orientation is counted from (the geometric tests above accept any
// rotation or reordering of these lists).
TEST(ElementKindTable, FacetListsInTheirFixedOrder) {
  using T = ElementType;
  using Nodes = std::vector<std::size_t>;
  struct Row {
    T t;
    std::vector<std::pair<T, Nodes>> facets;
  };
  // A quadratic facet repeats its linear facet's corners and then gives the mid-edge nodes in the
  // order of the facet's own sides. The first HEX20 facet has corners 0, 3, 2, 1 and then 11, 10,
  // 9, 8: node 11 lies between 0 and 3, node 10 between 3 and 2. HEX27 appends the face centre,
  // here 24.
  const Row rows[] = {
      {T::SEG3, {}},
      {T::TRI3, {{T::SEG2, {0, 1}}, {T::SEG2, {1, 2}}, {T::SEG2, {2, 0}}}},
      {T::QUA4, {{T::SEG2, {0, 1}}, {T::SEG2, {1, 2}}, {T::SEG2, {2, 3}}, {T::SEG2, {3, 0}}}},
      {T::TET4, {{T::TRI3, {1, 2, 3}}, {T::TRI3, {0, 3, 2}}, {T::TRI3, {0, 1, 3}}, {T::TRI3, {0, 2, 1}}}},
      {T::PENTA6,
       {{T::TRI3, {0, 2, 1}},
        {T::TRI3, {3, 4, 5}},
        {T::QUA4, {0, 1, 4, 3}},
        {T::QUA4, {1, 2, 5, 4}},
        {T::QUA4, {2, 0, 3, 5}}}},
      {T::PYRA5,
       {{T::QUA4, {0, 3, 2, 1}},
        {T::TRI3, {0, 1, 4}},
        {T::TRI3, {1, 2, 4}},
        {T::TRI3, {2, 3, 4}},
        {T::TRI3, {3, 0, 4}}}},
      {T::HEX8,
       {{T::QUA4, {0, 3, 2, 1}},
        {T::QUA4, {4, 5, 6, 7}},
        {T::QUA4, {0, 1, 5, 4}},
        {T::QUA4, {1, 2, 6, 5}},
        {T::QUA4, {2, 3, 7, 6}},
        {T::QUA4, {0, 4, 7, 3}}}},
      {T::TRI6, {{T::SEG3, {0, 1, 3}}, {T::SEG3, {1, 2, 4}}, {T::SEG3, {2, 0, 5}}}},
      {T::QUA9, {{T::SEG3, {0, 1, 4}}, {T::SEG3, {1, 2, 5}}, {T::SEG3, {2, 3, 6}}, {T::SEG3, {3, 0, 7}}}},
      {T::TET10,
       {{T::TRI6, {1, 2, 3, 5, 9, 8}},
        {T::TRI6, {0, 3, 2, 7, 9, 6}},
        {T::TRI6, {0, 1, 3, 4, 8, 7}},
        {T::TRI6, {0, 2, 1, 6, 5, 4}}}},
      {T::PENTA15,
       {{T::TRI6, {0, 2, 1, 8, 7, 6}},
        {T::TRI6, {3, 4, 5, 9, 10, 11}},
        {T::QUA8, {0, 1, 4, 3, 6, 13, 9, 12}},
        {T::QUA8, {1, 2, 5, 4, 7, 14, 10, 13}},
        {T::QUA8, {2, 0, 3, 5, 8, 12, 11, 14}}}},
      {T::HEX20,
       {{T::QUA8, {0, 3, 2, 1, 11, 10, 9, 8}},
        {T::QUA8, {4, 5, 6, 7, 12, 13, 14, 15}},
        {T::QUA8, {0, 1, 5, 4, 8, 17, 12, 16}},
        {T::QUA8, {1, 2, 6, 5, 9, 18, 13, 17}},
        {T::QUA8, {2, 3, 7, 6, 10, 19, 14, 18}},
        {T::QUA8, {0, 4, 7, 3, 16, 15, 19, 11}}}},
      {T::HEX27,
       {{T::QUA9, {0, 3, 2, 1, 11, 10, 9, 8, 24}},
        {T::QUA9, {4, 5, 6, 7, 12, 13, 14, 15, 25}},
        {T::QUA9, {0, 1, 5, 4, 8, 17, 12, 16, 22}},
        {T::QUA9, {1, 2, 6, 5, 9, 18, 13, 17, 21}},
        {T::QUA9, {2, 3, 7, 6, 10, 19, 14, 18, 23}},
        {T::QUA9, {0, 4, 7, 3, 16, 15, 19, 11, 20}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(name(r.t));
    std::vector<std::pair<T, Nodes>> actual;
    for (const Facet& f : kind(r.t).facets()) actual.emplace_back(f.type, Nodes(f.nodes.begin(), f.nodes.end()));
    EXPECT_EQ(actual, r.facets);
  }
}

// The gmsh and MED orders are fixed by the outside formats; no property of
// the reference cell determines them. Kinds not listed use the identity
// for gmsh, and their reversal (3-D) or the identity (1-D, 2-D) for MED.
TEST(ElementKindTable, ExchangeOrdersOfTheExternalFormats) {
  using T = ElementType;
  using Order = std::vector<std::size_t>;
  // Entry i is the position in the external list from which our node i is read, as the round-trip
  // test below applies it: our node 9 comes from gmsh position 11.
  const Order hex20_gmsh = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 13, 9, 16, 18, 19, 17, 10, 12, 14, 15};
  Order hex27_gmsh = hex20_gmsh;
  // The first 20 nodes keep the HEX20 order; then come the six face centres, where our node 20 is
  // read from position 22, and the cell centre, which stays at 26.
  hex27_gmsh.insert(hex27_gmsh.end(), {22, 23, 21, 24, 20, 25, 26});
  struct Row {
    T t;
    Order gmsh, med;  // empty: the default described above
  };
  const Row rows[] = {
      {T::TET10, {0, 1, 2, 3, 4, 5, 6, 7, 9, 8}, {}},
      {T::PENTA15, {0, 1, 2, 3, 4, 5, 6, 9, 7, 12, 14, 13, 8, 10, 11}, {}},
      {T::HEX20, hex20_gmsh, {}},
      {T::HEX27, hex27_gmsh,
       {0, 3, 2, 1, 4, 7, 6, 5, 11, 10, 9, 8, 15, 14, 13, 12, 16, 19, 18, 17, 21, 23, 24, 22, 20, 25, 26}},
  };
  // Returns null for a kind with no row, which the caller treats like an empty list.
  auto listed = [&](T t) -> const Row* {
    for (const Row& r : rows)
      if (r.t == t) return &r;
    return nullptr;
  };
  for (T t : kAllElementTypes) {
    SCOPED_TRACE(name(t));
    const ElementKind& k = kind(t);
    Order identity(k.nodes_per_cell());
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = i;
    const Order reversal(k.reversal_permutation().begin(), k.reversal_permutation().end());
    const Row* r = listed(t);
    // Each order falls back on its own: PENTA15 has a gmsh list but an empty MED one, so its MED
    // order is its reversal, since it is 3-D.
    const Order gmsh = r && !r->gmsh.empty() ? r->gmsh : identity;
    const Order med = r && !r->med.empty() ? r->med : (k.topological_dim() == 3 ? reversal : identity);
    EXPECT_EQ(Order(k.gmsh_permutation().begin(), k.gmsh_permutation().end()), gmsh);
    EXPECT_EQ(Order(k.med_permutation().begin(), k.med_permutation().end()), med);
  }
}

// The exchange orders are permutations; reading a connectivity in the
// external order and writing it back gives the external list again.
TEST_P(ElementKindProperties, ExchangeOrdersArePermutationsThatRoundTrip) {
  for (auto p : {k.gmsh_permutation(), k.med_permutation()}) {
    std::vector<std::size_t> sorted(p.begin(), p.end());
    std::ranges::sort(sorted);
    // Sorted entries equal to 0, 1, 2 and so on prove that each index occurs exactly once. The
    // assertion also keeps the indexing below within bounds.
    for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
    std::vector<std::size_t> external(p.size()), ours(p.size()), back(p.size());
    // The made-up node ids 100, 107, 114 and so on are distinct and larger than any local index,
    // so a mix-up of ids and positions cannot pass unnoticed.
    for (std::size_t i = 0; i < p.size(); ++i) external[i] = 100 + 7 * i;
    // Reading gathers through p and writing scatters through the same p, so no inverse list is
    // needed. Gathering both times would return the original only for an order that is its own
    // inverse.
    for (std::size_t i = 0; i < p.size(); ++i) ours[i] = external[p[i]];
    for (std::size_t i = 0; i < p.size(); ++i) back[p[i]] = ours[i];
    EXPECT_EQ(back, external);
  }
}

// Exactly four exchange orders are not their own inverses, so applying
// them in the wrong direction would scramble nodes.
TEST(ElementKindTable, NonInvolutiveExchangeOrders) {
  auto involutive = [](std::span<const std::size_t> p) {
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[p[i]] != i) return false;
    return true;
  };
  std::set<std::string> found;
  for (ElementType t : kAllElementTypes) {
    if (!involutive(kind(t).gmsh_permutation())) found.insert("gmsh " + std::string(name(t)));
    if (!involutive(kind(t).med_permutation())) found.insert("med " + std::string(name(t)));
  }
  // The gmsh order of TET10 is absent because it only exchanges nodes 8 and 9, so applying it
  // twice changes nothing.
  EXPECT_EQ(found, (std::set<std::string>{"gmsh PENTA15", "gmsh HEX20", "gmsh HEX27", "med HEX27"}));
  // Spells out entries 20 to 26 of the MED order, the part that is not its own inverse: following
  // it from 20 gives 21, 23, 22, 24 and then 20 again, a cycle of five. The entries before it only
  // exchange pairs.
  const std::size_t med_hex27_faces[] = {21, 23, 24, 22, 20, 25, 26};
  EXPECT_TRUE(std::ranges::equal(kind(ElementType::HEX27).med_permutation().subspan(20), med_hex27_faces));
}

// QUA4 splits into two triangles and HEX8 into six tetrahedra, each keeping
// the orientation and together filling the cell; nothing else splits.
TEST_P(ElementKindProperties, SplitsFillTheCellWithTheSameOrientation) {
  // Tries every target, so an unsupported split must come back empty, including a split of a kind
  // into itself.
  for (ElementType target : kAllElementTypes) {
    auto cells = k.split_into(target);
    const bool expected = (GetParam() == ElementType::QUA4 && target == ElementType::TRI3) ||
                          (GetParam() == ElementType::HEX8 && target == ElementType::TET4);
    ASSERT_EQ(cells.has_value(), expected) << name(target);
    if (!cells) continue;
    EXPECT_EQ(cells->size(), target == ElementType::TRI3 ? 2u : 6u);
    double total = 0;
    for (auto cell : *cells) {
      ASSERT_EQ(cell.size(), kind(target).nodes_per_cell());
      std::vector<Point> p;
      for (std::size_t n : cell) p.push_back(at(k.ref_nodes(), n));
      // Half the cross product for a triangle, a sixth of the triple product for a tetrahedron.
      // The sign is kept, so a sub-cell with two nodes exchanged comes out negative.
      double signed_measure;
      if (target == ElementType::TRI3) {
        const Point a = sub(p[1], p[0]), b = sub(p[2], p[0]);
        signed_measure = (a[0] * b[1] - a[1] * b[0]) / 2;
      } else {
        signed_measure = dot(cross(sub(p[1], p[0]), sub(p[2], p[0])), sub(p[3], p[0])) / 6;
      }
      EXPECT_GT(signed_measure, 0.0);
      total += signed_measure;
    }
    // The parts must add up to the whole, 4 for QUA4 and 8 for HEX8. The comparison allows a few
    // units in the last place because the total is a running sum.
    EXPECT_DOUBLE_EQ(total, k.ref_measure());
  }
}

TEST_P(ElementKindProperties, ContainsItsNodesCentroidAndGaussPointsButNotNaN) {
  const std::size_t dim = k.topological_dim();
  if (dim == 0) {
    // A point cell contains nothing, even with an infinite tolerance.
    for (double tol : {0.0, 1.0, std::numeric_limits<double>::infinity()}) EXPECT_FALSE(k.contains_ref({}, tol));
    return;
  }
  // Nodes lie on the boundary, so passing with tolerance 0 means the cell is closed.
  for (std::size_t i = 0; i < k.nodes_per_cell(); ++i) EXPECT_TRUE(k.contains_ref(k.ref_nodes()[i], 0.0)) << i;
  EXPECT_TRUE(k.contains_ref(k.ref_centroid(), 0.0));
  const QuadraturePoints g = k.gauss();
  // The Gauss points are stored as one flat run with dim numbers each, so point q starts at q *
  // dim.
  for (std::size_t q = 0; q < g.size(); ++q)
    EXPECT_TRUE(k.contains_ref(std::span(g.points).subspan(q * dim, dim), 0.0)) << "Gauss point " << q;
  // Puts NaN in one coordinate at a time and leaves the others at the centroid, so only the NaN
  // can cause the refusal. Comparisons with NaN are false, so a test that merely looked for values
  // beyond a bound would let it in.
  for (std::size_t d = 0; d < dim; ++d) {
    Point p = centroid(k);
    p[d] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(k.contains_ref(p, 1.0));
  }
}

TEST(ElementKindContains, Cases) {
  struct Case {
    ElementType t;
    Point xi;
    double tol;
    bool inside;
  };
  // The tolerance widens each bound: (0.6, 0.45) sums to 1.05, outside the triangle's limit of 1
  // but within 1 + 0.06. The pyramid narrows towards its apex: at height 0.5 it reaches only to
  // 0.5, so 0.6 is outside, while 0.55 passes with a tolerance of 0.1.
  const Case cases[] = {
      {ElementType::SEG2, {1.05}, 0.0, false},
      {ElementType::SEG3, {1.05}, 0.1, true},
      {ElementType::TRI3, {0.6, 0.45}, 0.0, false},
      {ElementType::TRI6, {0.6, 0.45}, 0.06, true},
      {ElementType::TRI3, {-0.01, 0.5}, 0.0, false},
      {ElementType::QUA4, {-1.0, 1.0}, 0.0, true},
      {ElementType::QUA9, {-1.0, 1.2}, 0.1, false},
      {ElementType::TET4, {0, 0, 1}, 0.0, true},
      {ElementType::TET4, {1, 0, 0}, 0.0, true},
      {ElementType::TET4, {1.05, 0, 0}, 0.0, false},
      {ElementType::TET10, {1.05, 0, 0}, 0.1, true},
      {ElementType::TET4, {0.5, 0.5, 0.5}, 0.1, false},
      {ElementType::PENTA6, {0.5, 0.5, 1.0}, 0.0, true},
      {ElementType::PENTA15, {0.2, 0.2, -0.05}, 0.0, false},
      {ElementType::PENTA15, {0.2, 0.2, -0.05}, 0.1, true},
      {ElementType::PYRA5, {0, 0, 1}, 0.0, true},
      {ElementType::PYRA5, {1, -1, 0}, 0.0, true},
      {ElementType::PYRA5, {0.1, 0.1, 1.05}, 0.0, false},
      {ElementType::PYRA5, {0.6, 0, 0.5}, 0.0, false},
      {ElementType::PYRA5, {0.55, 0, 0.5}, 0.1, true},
      {ElementType::HEX8, {1, -1, 1}, 0.0, true},
      {ElementType::HEX27, {0, 0, -1.01}, 0.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(kind(c.t).contains_ref(c.xi, c.tol), c.inside) << name(c.t);
}

TEST(ElementKindClamp, Cases) {
  struct Case {
    ElementType t;
    Point xi;
    Point expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // On the triangle, (0.8, 0.6) exceeds the sum of 1 by 0.4 and gives up half of that in each
  // coordinate; the first result carries a rounding error, hence its last digit. When this would
  // leave the side, the point ends on a corner, as (1.5, -0.2) does on (1, 0). Quadrilaterals
  // bound each coordinate to -1 and 1 by itself. The 3-D cases come back unchanged, even far
  // outside the cell.
  const Case cases[] = {
      {ElementType::TRI3, {0.8, 0.6}, {0.6000000000000001, 0.4}},
      {ElementType::TRI3, {0.9, 0.9}, {0.5, 0.5}},
      {ElementType::TRI3, {1.5, -0.2}, {1, 0}},
      {ElementType::TRI6, {2, 0.5}, {1, 0}},
      {ElementType::TRI3, {-0.3, -0.4}, {0, 0}},
      {ElementType::TRI3, {0.2, 0.3}, {0.2, 0.3}},
      {ElementType::TRI3, {nan, 0.3}, {0, 0.3}},
      // Segments and quadrilaterals send NaN to the lower bound, as the
      // triangle sends it to 0.
      {ElementType::SEG2, {nan}, {-1}},
      {ElementType::SEG3, {nan}, {-1}},
      {ElementType::QUA4, {0.5, nan}, {0.5, -1}},
      {ElementType::QUA9, {nan, 2}, {-1, 1}},
      {ElementType::QUA4, {1.5, -3}, {1, -1}},
      {ElementType::QUA8, {0.25, -0.5}, {0.25, -0.5}},
      {ElementType::SEG2, {1.5}, {1}},
      {ElementType::SEG3, {-7}, {-1}},
      {ElementType::HEX8, {1.5, -3, 2}, {1.5, -3, 2}},
      {ElementType::TET4, {2, 2, 2}, {2, 2, 2}},
      {ElementType::PYRA5, {0, 0, 3}, {0, 0, 3}},
      {ElementType::POI1, {}, {}},
  };
  for (const auto& c : cases) {
    // The clamp works in place, so it gets a copy of the constant case.
    Point xi = c.xi;
    kind(c.t).clamp_ref(xi);
    EXPECT_EQ(xi, c.expected) << name(c.t);
  }
}

// A clamped 2-D point is always inside the closed cell, and a point inside
// does not move.
TEST(ElementKindClamp, LandsInsideTheCell) {
  for (ElementType t : {ElementType::SEG2, ElementType::TRI3, ElementType::TRI6, ElementType::QUA4, ElementType::QUA9}) {
    const ElementKind& k = kind(t);
    // A step of 0.25 is exact in binary, so the 21 values include both ends and hit the cell
    // bounds -1, 0 and 1 exactly. A segment ignores y and merely repeats the same check.
    for (double x = -2.5; x <= 2.5; x += 0.25)
      for (double y = -2.5; y <= 2.5; y += 0.25) {
        Point xi = k.topological_dim() == 1 ? Point{x} : Point{x, y};
        const Point before = xi;
        // Must be asked before the clamp, which overwrites xi.
        const bool inside = k.contains_ref(xi, 0.0);
        k.clamp_ref(xi);
        // The small tolerance leaves room for rounding when a point is moved onto the triangle's
        // slanted side.
        EXPECT_TRUE(k.contains_ref(xi, 1e-15)) << name(t) << " (" << x << ", " << y << ")";
        if (inside) {
          // Exact equality: a point already inside, even on the boundary, must not shift by a
          // single bit.
          EXPECT_EQ(xi, before);
        }
      }
  }
}

// The TEST_P bodies above run only through this line, once for each of the 16 types, and type_name
// ends each test's name with its element, so a failure shows which kind broke.
INSTANTIATE_TEST_SUITE_P(All, ElementKindProperties, testing::ValuesIn(kAllElementTypes), type_name);

}  // namespace
}  // namespace ror
