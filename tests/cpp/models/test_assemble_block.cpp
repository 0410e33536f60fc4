// Literal element-block assembly: a two-bar truss assembled cell by cell
// against the hand-summed element matrices, both local orderings, and the
// refusals of the kernel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "core/format.hpp"
#include "models/kernel/assemble_block.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/truss/truss.hpp"
#include "one_cell.hpp"

namespace ror {
namespace {

using Names = std::vector<std::string>;

using testing::error_of;

// Two bars 0-1 and 1-2 with E·A = 5 and length 5: k = 1 each.
struct Frame {
  CoordsHandle coords;
  SubFiniteElementSpaceHandle space;
  Truss truss;
  Handle<SubElementField> material;
  // The handles are built in dependency order: coordinates, submesh, space, then the truss and its
  // material on that same space.
  static Frame make() {
    Coords c = *Coords::create(2);
    // Both bars span (3, ±4), so their length is 5 and their direction cosines are (0.6, ±0.8),
    // the numbers expected_frame works with. EXPECT_TRUE is used because the ASSERT macros need a
    // function that returns void.
    for (auto p : {std::vector<double>{0, 0}, {3, 4}, {6, 0}}) EXPECT_TRUE(c.add_node(p).ok());
    auto ch = CoordsHandle::adopt(std::move(c));
    // Flat connectivity, two nodes per SEG2 cell; node 1 stands in both cells, which gives the
    // assembly something to sum.
    auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::SEG2, {0, 1, 1, 2}));
    auto s = SubFiniteElementSpaceHandle::adopt(
        *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
    Truss t = *Truss::create(s);
    // E·A = 2.5 · 2.0 = 5 over a length of 5 gives k = 1, so an element matrix is just signed
    // products of cosines.
    auto mat = Handle<SubElementField>::adopt(
        *SubElementField::from_uniform_per_component(s, Names{"E", "A"}, std::vector<double>{2.5, 2.0}));
    return Frame{ch, s, std::move(t), mat};
  }
};

// The 6 × 6 stiffness of the frame, NodesThenVars (u_x, u_y per node).
std::vector<double> expected_frame() {
  const double c1[2] = {0.6, 0.8}, c2[2] = {0.6, -0.8};
  std::vector<double> k(36, 0.0);
  // Adds the bar a-b with cosines c. The local indices p and q run over (a_x, a_y, b_x, b_y):
  // below 2 means end a, and the remainder by 2 is the component.
  auto add = [&](std::size_t a, std::size_t b, const double* c) {
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t q = 0; q < 4; ++q) {
        const std::size_t np = (p < 2 ? a : b), nq = (q < 2 ? a : b);
        // Plus for the same end, minus for opposite ends, so that a rigid translation of the bar
        // yields no force.
        const double sign = (p < 2) == (q < 2) ? 1.0 : -1.0;
        // Accumulates because both bars reach node 1: its u_x diagonal k[14] is 0.36 + 0.36 =
        // 0.72, while its u_x/u_y coupling cancels as 0.48 − 0.48.
        k[(np * 2 + p % 2) * 6 + nq * 2 + q % 2] += sign * c[p % 2] * c[q % 2];
      }
  };
  add(0, 1, c1);
  add(1, 2, c2);
  return k;
}

TEST(AssembleBlock, TwoBarFrameThroughTheSharedStiffnessBlocks) {
  const Frame f = Frame::make();
  auto blocks = f.truss.build_stiffness_blocks(f.material);
  ASSERT_TRUE(blocks.ok()) << error_of(blocks);
  ASSERT_EQ(blocks->size(), 1u);
  const SubMatrix& b = (*blocks)[0];
  // The two contributions to node 1 are still separate triplets here; dense() has to add them to
  // match the hand sum.
  EXPECT_EQ(b.entry_count(), 32u);  // 16 per cell, zeros included
  EXPECT_TRUE(b.symmetry().is_full());
  const auto dense = b.dense();
  const auto want = expected_frame();
  ASSERT_EQ(dense.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(dense[i], want[i], 1e-14) << i;
}

TEST(AssembleBlock, VarsThenNodesPlacesRowsByVariable) {
  const Frame f = Frame::make();
  const SubMeshHandle support = *PhysicsKind::support_of(f.space);
  const auto layout = *f.truss.stiffness_layout();
  // The read access g ends with the lambda, while the layout is kept by value for the element
  // function below.
  auto el = [&] {
    auto g = f.material.read();
    return *f.truss.element_layout(MatrixKind::Stiffness, &*g, nullptr);
  }();
  // Has to stay alive through both assemblies, since fn dereferences it.
  auto zone = f.material.read();
  auto fn = [&](const CellSides& cells, std::span<double> out) {
    return f.truss.element_matrix(cells.rows, &*zone, el, out);
  };
  auto nt = assemble_block(layout.fespaces, support, support, layout.dual_vars, layout.primal_vars,
                           DofOrdering::NodesThenVars, Symmetry::full(), fn);
  auto vt = assemble_block(layout.fespaces, support, support, layout.dual_vars, layout.primal_vars,
                           DofOrdering::VarsThenNodes, Symmetry::full(), fn);
  ASSERT_TRUE(nt.ok() && vt.ok());
  // Entry k of both blocks is the same element value; only its place moves:
  // (node p, var v) is p·2 + v in one and v·3 + p in the other.
  ASSERT_EQ(nt->coo().size(), vt->coo().size());
  // Pairing by k relies on both orderings emitting their triplets in the same sequence. The values
  // are compared exactly because the same function computes them from the same inputs.
  for (std::size_t k = 0; k < nt->coo().size(); ++k) {
    EXPECT_EQ(nt->coo().values[k], vt->coo().values[k]);
    const std::size_t r = nt->coo().row_indices[k], c = nt->coo().col_indices[k];
    // For example r = 3 is node 1, variable 1, and moves to 1·3 + 1 = 4; the factor 3 is the
    // number of nodes.
    EXPECT_EQ(vt->coo().row_indices[k], (r % 2) * 3 + r / 2);
    EXPECT_EQ(vt->coo().col_indices[k], (c % 2) * 3 + c / 2);
  }
}

TEST(AssembleBlock, Refusals) {
  const Frame f = Frame::make();
  // Succeeds without writing, so the refusals that use it come from the checks of assemble_block
  // itself.
  auto fn = [](const CellSides&, std::span<double>) { return Status{}; };
  const SubMeshHandle support = *PhysicsKind::support_of(f.space);
  const Names v{"f_x"}, u{"u_x"};
  EXPECT_EQ(error_of(assemble_block({}, support, support, v, u, DofOrdering::NodesThenVars, Symmetry::full(), fn)),
            "element_block_triplets_per_cell: no FE subspace");
  // Same geometry as f but a submesh of its own: equal content does not count as a shared submesh.
  const Frame g = Frame::make();
  const std::vector<SubFiniteElementSpaceHandle> two{f.space, g.space};
  EXPECT_EQ(error_of(assemble_block(two, support, support, v, u, DofOrdering::NodesThenVars, Symmetry::full(), fn)),
            "element_block_triplets_per_cell: all FE subspaces of a block must share one submesh");
  // Holds nodes 0 and 1 only, while cell 1 needs node 2. It is passed once as row and once as
  // column support, to show that both sides are looked up.
  const auto partial = SubMeshHandle::adopt(*SubMesh::poi1_from_node_ids(f.coords, std::vector<NodeId>{0, 1}));
  const std::vector<SubFiniteElementSpaceHandle> one{f.space};
  EXPECT_EQ(error_of(assemble_block(one, partial, support, v, u, DofOrdering::NodesThenVars, Symmetry::full(), fn)),
            "element_block_triplets: node NodeId(2) not in row support");
  EXPECT_EQ(error_of(assemble_block(one, support, partial, v, u, DofOrdering::NodesThenVars, Symmetry::full(), fn)),
            "element_block_triplets: node NodeId(2) not in col support");
  // Cell 0 passes and cell 1 fails, so the error arises during the loop; its text must come back
  // without a prefix.
  auto failing = [](const CellSides& cells, std::span<double>) -> Status {
    if (cells.rows[0].cell() == 1) return fail("cell {} refused", cells.rows[0].cell());
    return {};
  };
  EXPECT_EQ(error_of(assemble_block(one, support, support, v, u, DofOrdering::NodesThenVars, Symmetry::full(), failing)),
            "cell 1 refused");
  EXPECT_EQ(error_of(Frame::make().truss.build_stiffness_blocks(
                Handle<SubElementField>::adopt(*SubElementField::from_uniform_per_component(
                    f.space, Names{"E"}, std::vector<double>{1.0})))).substr(0, 9),
            "material:");
}

}  // namespace
}  // namespace ror
