// Assembly of models into matrices: the greedy cell colouring, the pattern
// forms and slots, the pattern and colouring caches, the rebuild of a
// pattern that no longer fits, and values that do not depend on the
// number of worker threads.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "archive/roots.hpp"
#include "containers/element_field.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/matrix.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "ops/assembly/assemble.hpp"
#include "models/kernel/coloring.hpp"
#include "ops/assembly/pattern.hpp"

namespace ror {
namespace {

// Builds small meshes inside each test, runs them through greedy_color_nodes, build_pattern,
// assemble_kind or assemble_matrix, and checks the resulting classes, slots and CSR arrays. Most
// tests start from Plate, whose models share one finite element space. The sparsity pattern is
// kept on the model while the colouring is kept on the space, so a new model starts without a
// pattern but reuses a colouring an earlier assembly left behind. Expected values come from hand
// calculation, from a slow reference colouring, or from a second assembly route. The last tests
// cover a save and load round trip and interruption at each poll.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().payload();
}

using Classes = CellColoring;

TEST(Coloring, GreedyInCellOrder) {
  // A chain of segments 0-1, 1-2, 2-3.
  EXPECT_EQ(greedy_color_nodes(3, 2, std::vector<NodeId>{0, 1, 1, 2, 2, 3}, 0), (Classes{{0, 2}, {1}}));
  EXPECT_EQ(greedy_color_nodes(1, 3, std::vector<NodeId>{4, 5, 6}, 0), (Classes{{0}}));
  // Three disjoint segments share no node, so all of them take colour 0 and form one class.
  EXPECT_EQ(greedy_color_nodes(3, 2, std::vector<NodeId>{0, 1, 2, 3, 4, 5}, 100), (Classes{{0, 1, 2}}));
  // Without cells there are no classes at all, rather than one empty class.
  EXPECT_TRUE(greedy_color_nodes(0, 3, std::vector<NodeId>{}, 10).empty());
  // Cell 4 touches a cell of colour 2 (cell 2) and one of colour 0 (cell
  // 3): it takes colour 1.
  const std::vector<NodeId> conn{0, 1, 1, 2, 1, 3, 4, 5, 3, 4};
  // Cells 1 and 2 both share node 1 with cell 0 and with each other, which is what pushes cell 2
  // up to colour 2.
  EXPECT_EQ(greedy_color_nodes(5, 2, conn, 0), (Classes{{0, 3}, {1, 4}, {2}}));
}

// The greedy colouring the slow way: each cell takes the smallest colour
// that no earlier cell sharing one of its nodes holds.
Classes greedy_by_pairs(std::size_t n_cells, std::size_t n, const std::vector<NodeId>& conn) {
  // Colours start at 0, and the search below climbs from there past each taken one. With no cells
  // this function would still return one empty class, unlike greedy_color_nodes, so call it with
  // at least one cell.
  std::vector<std::size_t> colour(n_cells);
  std::size_t top = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    // At most c colours can be taken by the c earlier cells, so the search stops at index c or
    // before and stays inside the n_cells + 1 flags.
    std::vector<bool> taken(n_cells + 1, false);
    // Only earlier cells count, because the result of a greedy colouring depends on the visiting
    // order. Comparing all node pairs is quadratic in the cell count, which is affordable for the
    // 600 cells used here.
    for (std::size_t e = 0; e < c; ++e)
      for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
          if (conn[c * n + a] == conn[e * n + b]) taken[colour[e]] = true;
    while (taken[colour[c]]) ++colour[c];
    top = std::max(top, colour[c]);
  }
  Classes classes(top + 1);
  // Cells enter their class in ascending order. The tests compare the nested vectors exactly, so
  // this order is part of the expected result.
  for (std::size_t c = 0; c < n_cells; ++c) classes[colour[c]].push_back(c);
  return classes;
}

TEST(Coloring, ManyColoursAndRandomCellsMatchTheGreedyDefinition) {
  // A fan of 70 segments around node 0 needs 70 colours, past what one
  // 64-bit mask per node holds; cells after the fan reuse low colours.
  std::vector<NodeId> fan;
  // Segment (0, k) meets all earlier ones at node 0 and so takes colour k − 1.
  for (NodeId k = 1; k <= 70; ++k) fan.insert(fan.end(), {0, k});
  // Adds the segments (1, 2), (3, 71) and (72, 73), giving 73 cells. The first meets colours 0 and
  // 1 and takes 2; the second meets only colour 2 and takes 0; the third is isolated and takes 0.
  fan.insert(fan.end(), {1, 2, 3, 71, 72, 73});
  EXPECT_EQ(greedy_color_nodes(73, 2, fan, 0), greedy_by_pairs(73, 2, fan));
  EXPECT_EQ(greedy_color_nodes(73, 2, fan, 0).size(), 70u);
  // Random four-node cells on few nodes (many colours) and on many nodes
  // (few colours), repeated nodes within a cell included.
  std::uint64_t state = 12345;
  // A linear congruential generator with a fixed seed, so each run sees the same cells. The
  // multiplication wraps modulo 2^64, and the shift discards the low bits, which have short
  // periods in such a generator.
  auto next = [&](std::uint64_t m) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<NodeId>((state >> 33) % m);
  };
  // The 2400 node references average 60 per node on 40 nodes, but only 0.6 per node on 4000.
  for (std::uint64_t nodes : {40u, 400u, 4000u}) {
    std::vector<NodeId> conn(600 * 4);
    for (NodeId& id : conn) id = next(nodes);
    EXPECT_EQ(greedy_color_nodes(600, 4, conn, 0), greedy_by_pairs(600, 4, conn)) << nodes << " nodes";
  }
}

// An n × n grid of unit squares split into TRI3 cells, slightly distorted.
struct Plate {
  CoordsHandle coords;
  SubMeshHandle mesh;
  SubFiniteElementSpaceHandle space;

  // Creates (n + 1)² nodes, row by row, and 2n² triangles; n = 40 gives 1681 nodes and 3200 cells.
  static Plate make(std::size_t n) {
    Coords c = *Coords::create(2);
    std::vector<NodeId> id;
    for (std::size_t j = 0; j <= n; ++j)
      for (std::size_t i = 0; i <= n; ++i) {
        const double x = static_cast<double>(i), y = static_cast<double>(j);
        // The shifts stay within 0.1 of the unit spacing, so no triangle collapses or flips. They
        // vary over the grid, so cells differ in shape and mixed-up cell contributions can show in
        // the values.
        id.push_back(*c.add_node(std::vector<double>{x + 0.1 * std::sin(1.3 * y), y + 0.1 * std::sin(0.7 * x)}));
      }
    std::vector<NodeId> conn;
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        // Corners a and b lie on the lower edge, d and e above them. Writing b = a + 1 and e = d +
        // 1 relies on the new registry numbering nodes consecutively along a row. The triangles
        // (a, b, e) and (a, e, d) share the diagonal a–e and both run counter-clockwise.
        const NodeId a = id[j * (n + 1) + i], b = a + 1, d = id[(j + 1) * (n + 1) + i], e = d + 1;
        conn.insert(conn.end(), {a, b, e, a, e, d});
      }
    auto ch = CoordsHandle::adopt(std::move(c));
    auto m = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::TRI3, conn));
    auto s = SubFiniteElementSpaceHandle::adopt(
        *SubFiniteElementSpace::create(m, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
    return Plate{ch, m, s};
  }
  Model heat_model() const {
    return Model::single(SubModel(std::make_unique<HeatConduction>(*HeatConduction::with_symmetry(
        space, MaterialSymmetry::Isotropic))));
  }
  // Gives each named component one constant value over the whole space, so names and row must
  // match in length and order.
  ElementField materials(std::vector<std::string> names, std::vector<double> row) const {
    ElementField f;
    // The fatal ASSERT macros need a function returning void, so a failure here is recorded and
    // the test goes on.
    EXPECT_TRUE(f.add_sub(Handle<SubElementField>::adopt(
                             *SubElementField::from_uniform_per_component(space, std::move(names), row)))
                    .ok());
    return f;
  }
};

// Returns a copy, so later work on the matrix cannot alter a saved result. The matrix must already
// be assembled.
std::vector<double> values_of(const Matrix& m) { return m.assembled->csr.values; }

TEST(Assembly, ValuesAreBitIdenticalForAnyThreadCount) {
  const Plate p = Plate::make(40);
  const ElementField mat = p.materials({"k"}, {1.7});
  std::vector<std::vector<double>> runs;
  for (std::size_t threads : {1, 2, 8}) {
    // The limit lasts as long as this object. When several are alive the smallest wins, so it must
    // end with each iteration for the next, larger limit to take effect.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const Model model = p.heat_model();  // a fresh pattern each time
    auto k = assemble_kind(model, mat, MatrixKind::Stiffness, {});
    ASSERT_TRUE(k.ok()) << error_of(k);
    runs.push_back(values_of(*k));
  }
  // Equal lengths are required first, since memcmp below reads the first run's byte count from
  // both buffers.
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ASSERT_EQ(runs[0].size(), runs[2].size());
  // Comparing bytes is stricter than ==: it also tells 0.0 from −0.0.
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(runs[0].data(), runs[2].data(), runs[0].size() * sizeof(double)), 0);
}

TEST(Assembly, AgreesWithTheLiteralCellByCellBlock) {
  const Plate p = Plate::make(6);
  const ElementField mat = p.materials({"k"}, {2.5});
  const Model model = p.heat_model();
  auto k = assemble_kind(model, mat, MatrixKind::Stiffness, {});
  ASSERT_TRUE(k.ok()) << error_of(k);
  // The same sub-model's literal blocks, finalised the ordinary way.
  auto blocks = model.subs[0].read()->payload().build_stiffness_blocks(mat.subs[0]);
  ASSERT_TRUE(blocks.ok()) << error_of(blocks);
  Matrix lit;
  for (SubMatrix& b : *blocks) ASSERT_TRUE(lit.add_sub(SubMatrixHandle::adopt(std::move(b))).ok());
  ASSERT_TRUE(lit.finalize().ok());
  // The index arrays and row keys must agree exactly before values can be compared position by
  // position.
  EXPECT_EQ(*k->assembled->csr.row_offsets, *lit.assembled->csr.row_offsets);
  EXPECT_EQ(*k->assembled->csr.col_indices, *lit.assembled->csr.col_indices);
  EXPECT_EQ(*k->assembled->row_keys, *lit.assembled->row_keys);
  const auto a = values_of(*k), b = values_of(lit);
  // The two routes may round differently, hence a tolerance here, whereas reassembling the same
  // computed blocks below must reproduce the values exactly.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-13) << i;
  // Matrix::assemble on the computed blocks gives the same storage.
  Matrix again;
  ASSERT_TRUE(again.add_subs(*k).ok());
  ASSERT_TRUE(assemble_matrix(again).ok());
  EXPECT_EQ(values_of(again), a);
}

TEST(Assembly, PatternIsCachedPerKindAndColouringPerSubspace) {
  const Plate p = Plate::make(5);
  const ElementField mat = p.materials({"k", "rho", "cp"}, {1.0, 2.0, 3.0});
  const Model model = p.heat_model();
  EXPECT_EQ(p.space.read()->coloring().get(), nullptr);
  auto k1 = assemble_kind(model, mat, MatrixKind::Stiffness, {});
  ASSERT_TRUE(k1.ok()) << error_of(k1);
  // Kept as a raw address, so that the check after the mass assembly can tell a reused colouring
  // from an equal one computed again.
  const CellColoring* colouring = p.space.read()->coloring().get();
  ASSERT_NE(colouring, nullptr);
  ASSERT_NE(model.patterns[0].get(), nullptr);
  // Cell 0 belongs to the stiffness and cell 1 to the mass, which has not been assembled yet.
  EXPECT_EQ(model.patterns[1].get(), nullptr);
  auto k2 = assemble_kind(model, mat, MatrixKind::Stiffness, {});
  ASSERT_TRUE(k2.ok());
  // Equal addresses show that both matrices share the cached index arrays. The values must have
  // separate buffers, or one assembly would overwrite the other's result.
  EXPECT_EQ(k1->assembled->csr.row_offsets.get(), k2->assembled->csr.row_offsets.get());
  EXPECT_EQ(k1->assembled->csr.col_indices.get(), k2->assembled->csr.col_indices.get());
  EXPECT_EQ(k1->assembled->row_keys.get(), k2->assembled->row_keys.get());
  EXPECT_NE(k1->assembled->csr.values.data(), k2->assembled->csr.values.data());
  auto mass = assemble_kind(model, mat, MatrixKind::Mass, {});
  ASSERT_TRUE(mass.ok()) << error_of(mass);
  EXPECT_NE(model.patterns[1].get(), nullptr);
  EXPECT_EQ(p.space.read()->coloring().get(), colouring);
  // The colour classes really share no node.
  auto mg = p.mesh.read();
  for (const auto& cls : *colouring) {
    // A new counter array per class, sized by the registry's capacity because it is indexed by
    // node id. The post-increment yields the earlier count, so a second visit to a node within the
    // class fails.
    std::vector<int> used(p.coords.read()->capacity(), 0);
    for (std::size_t c : cls)
      for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(used[mg->connectivity()[c * 3 + a]]++, 0);
  }
}

TEST(Assembly, APatternThatNoLongerFitsIsRebuilt) {
  const Plate small = Plate::make(3), large = Plate::make(4);
  const ElementField mat_small = small.materials({"k"}, {1.0}), mat_large = large.materials({"k"}, {1.0});
  const Model a = small.heat_model(), b = large.heat_model();
  auto kb = assemble_kind(b, mat_large, MatrixKind::Stiffness, {});
  ASSERT_TRUE(kb.ok());
  // Model a's cell holds b's pattern: its blocks do not fit it.
  a.patterns[0].set(*b.patterns[0].get());
  auto ka = assemble_kind(a, mat_small, MatrixKind::Stiffness, {});
  ASSERT_TRUE(ka.ok()) << error_of(ka);
  const Model fresh = small.heat_model();
  auto kf = assemble_kind(fresh, mat_small, MatrixKind::Stiffness, {});
  ASSERT_TRUE(kf.ok());
  EXPECT_EQ(*ka->assembled->csr.col_indices, *kf->assembled->csr.col_indices);
  EXPECT_EQ(values_of(*ka), values_of(*kf));
}

TEST(Pattern, SlotFormsFollowTheBlockLayout) {
  // Two variables per node, node-major, consecutive columns: grouped.
  Coords c = *Coords::create(2);
  // Both bars have length 5 and directions (0.6, ±0.8), so with E = 100 and A = 5 each has
  // stiffness EA/L = 100.
  std::vector<NodeId> conn{*c.add_node(std::vector<double>{0, 0}), *c.add_node(std::vector<double>{3, 4}),
                           *c.add_node(std::vector<double>{6, 0})};
  // Turns the three nodes into the connectivity {0, 1, 1, 2}; conn[1] still names the shared node
  // in the checks below.
  conn.insert(conn.begin() + 2, conn[1]);  // bars 0-1 and 1-2
  auto ch = CoordsHandle::adopt(std::move(c));
  auto mesh = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::SEG2, conn));
  auto space = SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
  const Model model = Model::single(SubModel(std::make_unique<Truss>(*Truss::create(space))));
  ElementField mat;
  ASSERT_TRUE(mat.add_sub(Handle<SubElementField>::adopt(
                              *SubElementField::from_uniform_per_component(space, {"E", "A"}, std::vector<double>{100, 5})))
                  .ok());
  auto k = assemble_kind(model, mat, MatrixKind::Stiffness, {});
  ASSERT_TRUE(k.ok()) << error_of(k);
  const BlockSlots& slots = (*model.patterns[0].get())->block_slots.at(0);
  EXPECT_EQ(slots.form, BlockSlots::Form::Grouped);
  EXPECT_EQ(slots.group, 2u);
  // Each bar has a 4 × 4 block of 16 entries. Grouping the two column variables leaves 8 slots per
  // cell.
  EXPECT_EQ(slots.stride, 2u * 2u * 2u);  // row nodes × row vars × column nodes
  // The shared node 1 gets both bars: 100·(0.36 + 0.36) on (u_x, u_x).
  EXPECT_NEAR(k->get(conn[1], "f_x", conn[1], "u_x"), 72.0, 1e-12);
  // The bars slope in opposite directions, so their coupling terms cancel: 100·(0.48 − 0.48) = 0.
  EXPECT_NEAR(k->get(conn[1], "f_x", conn[1], "u_y"), 0.0, 1e-12);
  // Here both contributions add up: 100·(0.64 + 0.64) = 128.
  EXPECT_NEAR(k->get(conn[1], "f_y", conn[1], "u_y"), 128.0, 1e-12);

  // One variable per node: per entry.
  const Plate p = Plate::make(2);
  const Model heat = p.heat_model();
  ASSERT_TRUE(assemble_kind(heat, p.materials({"k"}, {1.0}), MatrixKind::Stiffness, {}).ok());
  EXPECT_EQ((*heat.patterns[0].get())->block_slots.at(0).form, BlockSlots::Form::PerEntry);
}

TEST(Pattern, EmptyMatrixAndRepeatedLiteralEntries) {
  Matrix none;
  auto e = build_pattern(none);
  ASSERT_TRUE(e.ok()) << error_of(e);
  // Row offsets hold one entry more than there are rows, so zero rows still leave the leading 0.
  EXPECT_EQ(*e->row_offsets, std::vector<std::size_t>{0});
  EXPECT_TRUE(e->block_slots.empty());

  Coords c = *Coords::create(1);
  const NodeId n0 = *c.add_node(std::vector<double>{0}), n1 = *c.add_node(std::vector<double>{1});
  auto ch = CoordsHandle::adopt(std::move(c));
  auto support = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::POI1, std::vector<NodeId>{n0, n1}));
  SubMatrix a = *SubMatrix::create(support, support, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none());
  ASSERT_TRUE(a.add_entry(n0, "f", n1, "u", 1.0).ok());
  ASSERT_TRUE(a.add_entry(n0, "f", n1, "u", 2.0).ok());
  ASSERT_TRUE(a.add_entry(n1, "f", n1, "u", 5.0).ok());
  SubMatrix b = *SubMatrix::create(support, support, {"f"}, {"u"}, DofOrdering::NodesThenVars, Symmetry::none());
  ASSERT_TRUE(b.add_entry(n0, "f", n1, "u", 4.0).ok());
  // The factor scales the block during assembly, so the stored 4.0 contributes 8.0.
  b.set_factor(2.0);
  Matrix m;
  ASSERT_TRUE(m.add_sub(SubMatrixHandle::adopt(std::move(a))).ok());
  ASSERT_TRUE(m.add_sub(SubMatrixHandle::adopt(std::move(b))).ok());
  auto pat = build_pattern(m);
  ASSERT_TRUE(pat.ok()) << error_of(pat);
  // Four entries in two blocks fall on only two distinct positions, (n0, n1) and (n1, n1).
  EXPECT_EQ(pat->nnz(), 2u);
  const auto& s0 = pat->block_slots[0].literal;
  // Each literal entry has its own slot number in insertion order, and repeated positions point to
  // the same slot, where their values are summed.
  EXPECT_EQ(s0[0], s0[1]);
  EXPECT_EQ(pat->block_slots[1].literal[0], s0[0]);
  ASSERT_TRUE(assemble_matrix(m).ok());
  EXPECT_EQ(m.get(n0, "f", n1, "u"), 1.0 + 2.0 + 8.0);
  EXPECT_EQ(m.get(n1, "f", n1, "u"), 5.0);
}

}  // namespace
}  // namespace ror

namespace ror {
namespace {

// A computed block whose recipe disagrees with its sub-model (here a heat
// block whose recipe names a truss) would run the truss kernel into the
// heat block's element buffer: the loader refuses it.
TEST(AssemblyArchive, ARecipeThatDoesNotMatchItsSubModelIsRefusedOnLoad) {
  const Plate p = Plate::make(2);
  const Model heat = p.heat_model();
  auto k = assemble_kind(heat, p.materials({"k"}, {1.0}), MatrixKind::Stiffness, {});
  ASSERT_TRUE(k.ok()) << error_of(k);

  Coords c = *Coords::create(2);
  std::vector<NodeId> conn{*c.add_node(std::vector<double>{0, 0}), *c.add_node(std::vector<double>{1, 0})};
  auto mesh = SubMeshHandle::adopt(*SubMesh::from_connectivity(CoordsHandle::adopt(std::move(c)), ElementType::SEG2,
                                                               conn));
  auto bar_space = SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
  const SubModelHandle bars = SubModelHandle::adopt(SubModel(std::make_unique<Truss>(*Truss::create(bar_space))));

  const auto path = std::filesystem::temp_directory_path() / "ror_recipe_mismatch.ror";
  // The unswapped pass is the control: it shows that the same block survives a round trip, so the
  // later refusal is due to the recipe alone.
  for (bool swap : {false, true}) {
    const SubMatrix& block = *k->subs[0].read();
    // Works on a copy, so exchanging the sub-model leaves the block in k unchanged.
    ComputedRecipe recipe = *block.recipe();
    if (swap) recipe.sub_model = bars;
    Matrix m;
    ASSERT_TRUE(m.add_sub(SubMatrixHandle::adopt(*SubMatrix::computed(block.row_support(), block.col_support(),
                                                                      block.dual_vars(), block.primal_vars(),
                                                                      block.ordering(), block.symmetry(),
                                                                      std::move(recipe))))
                    .ok());
    const archive::ContainerRoot<Matrix> root(m);
    const archive::NamedRoot named{"k", &root};
    ASSERT_TRUE(archive::save(path.string(), std::span<const archive::NamedRoot>(&named, 1)).ok());
    auto back = archive::load(path.string());
    if (!swap) {
      ASSERT_TRUE(back.ok()) << error_of(back);
      continue;
    }
    // Building and saving the mismatched block both succeeded above; the mismatch is reported on
    // load.
    ASSERT_FALSE(back.ok());
    EXPECT_NE(back.error().display().find("does not match the Truss sub-model's own layout — the file is damaged"),
              std::string::npos)
        << back.error().display();
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ror

namespace ror {
namespace {

// Interrupts on its k-th poll.
class InterruptAt final : public Cancel {
 public:
  explicit InterruptAt(int k) : left_(k) {}
  Status check() const override {
    // Fires only when the count reaches exactly zero; later polls go negative and pass. Each test
    // attempt therefore needs a new object.
    if (--left_ == 0) return Error::interrupted();
    return {};
  }
  int polls_left() const { return left_; }

 private:
  // Mutable because check() is const. It is a plain int, so polls must not run concurrently.
  mutable int left_;
};

TEST(AssemblyCancel, AnInterruptedAssembleLeavesTheMatrixAsItWas) {
  const Plate p = Plate::make(6);
  const Model heat = p.heat_model();
  auto k = assemble_kind(heat, p.materials({"k"}, {2.0}), MatrixKind::Stiffness, {});
  ASSERT_TRUE(k.ok()) << error_of(k);
  const std::vector<double> before = k->assembled->csr.values;
  const std::uint64_t stamp = k->assembled->stamp;
  // Polls: after the pattern, before the block, before each colour class.
  const std::size_t classes = p.space.read()->coloring().get()->size();
  // With two or more classes, at least one interruption falls after a class has already been
  // computed, when partial results exist.
  ASSERT_GE(classes, 2u);
  for (int at = 1; at <= static_cast<int>(classes) + 2; ++at) {
    const InterruptAt probe(at);
    const Status s = assemble_matrix(*k, probe);
    ASSERT_FALSE(s.ok()) << "poll " << at;
    EXPECT_EQ(s.error().kind(), ErrorKind::Interrupted);
    // An unchanged stamp, together with unchanged values, shows that the interrupted run did not
    // replace the assembled result.
    EXPECT_EQ(k->assembled->stamp, stamp);
    EXPECT_EQ(k->assembled->csr.values, before);
  }
  // One more than the classes + 2 polls expected. With 3 classes, 5 polls count 6 down to 1, so a
  // missing or additional poll would change the remainder checked below.
  const InterruptAt late(static_cast<int>(classes) + 3);
  ASSERT_TRUE(assemble_matrix(*k, late).ok());
  EXPECT_EQ(late.polls_left(), 1);  // every poll was made, none interrupted
  EXPECT_EQ(k->assembled->csr.values, before);
}

}  // namespace
}  // namespace ror
