// Unilateral contact below the Python layer: a slave node on a grounded
// spring above a stiff two-node master segment, the contact's own blocks
// joined to a hand-written diagonal stiffness and solved by the active-set
// loop in both modes against the closed-form answer; the refusal of a
// slave node that lies on its own master facet; the blocks of the
// stiffness only, with a stable pair id.
#include <gtest/gtest.h>

#include <cmath>

#include "../containers/test_matrix_fixtures.hpp"
#include "containers/finite_element_space.hpp"
#include "models/constraint_load.hpp"
#include "models/kinds/contact/contact.hpp"
#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "ops/solver/active_set.hpp"

using namespace ror;
using namespace ror::testing;

namespace {

// Nodes: A (0,0), B (1,0), S (0.25, 0.5), one spare. The master segment
// runs B → A, so its normal (the tangent turned clockwise) points up, to
// S: gap 0.5, foot weights A 0.75, B 0.25.
CoordsHandle scene_coords() {
  Coords c = std::move(Coords::create(2)).value();
  EXPECT_TRUE(c.add_nodes(std::vector<double>{0.0, 0.0, 1.0, 0.0, 0.25, 0.5, 3.0, 3.0}).ok());
  return CoordsHandle::adopt(std::move(c));
}

struct Scene {
  CoordsHandle coords = scene_coords();
  Model target;
  Mesh master;
  Mesh slave;

  Scene() {
    // A truss bar only supplies the displacement variables u_x, u_y.
    auto bar = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::SEG2, {2, 3})));
    auto space = SubFiniteElementSpaceHandle::adopt(
        ok(SubFiniteElementSpace::create(bar, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
    target = Model::single(SubModel(std::make_unique<Truss>(ok(Truss::create(space)))));
    master = Mesh::of(SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::SEG2, {1, 0}))));
    slave = Mesh::of(points(coords, {2}));
  }
};

const std::vector<std::string> kUV{"u_x", "u_y"};

std::size_t node_count(const CoordsHandle& c) {
  auto g = c.read();
  return g->capacity();
}

TEST(Contact, PairingRelationAndGaps) {
  Scene s;
  Contact c = ok(Contact::create(s.target, s.slave, s.master, kUV));
  ASSERT_EQ(c.pairings().size(), 1u);
  const ContactPairing& p = c.pairings()[0];
  EXPECT_EQ(p.nodes, (std::vector<NodeId>{1, 0}));
  EXPECT_NEAR(p.weights[0], 0.25, 1e-14);
  EXPECT_NEAR(p.weights[1], 0.75, 1e-14);
  EXPECT_NEAR(p.normal[0], 0.0, 1e-14);
  EXPECT_NEAR(p.normal[1], 1.0, 1e-14);
  EXPECT_NEAR(p.gap, 0.5, 1e-14);
  // One multiplier node, new, at the slave's position.
  EXPECT_EQ(node_count(s.coords), 5u);
  const NodeId m = ok(c.multiplier_node(0));
  EXPECT_EQ(m, 4u);
  // Terms per component: the slave, then the facet nodes; a zero normal
  // component keeps its (zero) terms.
  std::vector<Relation> rels = ok(c.relations());
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].node, m);
  EXPECT_EQ(rels[0].rhs, "contact_gap");
  EXPECT_EQ(rels[0].sense, RelationSense::Ge);
  ASSERT_EQ(rels[0].terms.size(), 6u);
  EXPECT_EQ(rels[0].terms[3].node, 2u);
  EXPECT_EQ(rels[0].terms[3].variable, "u_y");
  EXPECT_EQ(rels[0].terms[3].dual, "f_y");
  EXPECT_NEAR(rels[0].terms[4].coefficient, -0.25, 1e-14);
  EXPECT_NEAR(rels[0].terms[5].coefficient, -0.75, 1e-14);
  // The blocks: stiffness only, a Half pair whose id is the same twice.
  Model model = Model::single(SubModel(std::make_unique<Contact>(c)));
  auto mass = ok(c.contributions(MatrixKind::Mass, std::nullopt));
  EXPECT_TRUE(mass.empty());
  std::vector<SubMatrix> b1 = ok(c.stiffness_blocks());
  std::vector<SubMatrix> b2 = ok(c.stiffness_blocks());
  ASSERT_EQ(b1.size(), 2u);
  EXPECT_EQ(b1[0].symmetry().pair, b2[0].symmetry().pair);
  EXPECT_EQ(b1[0].symmetry().pair | 1u, b1[1].symmetry().pair);
  EXPECT_NEAR(b1[0].get(m, "contact_gap", 0, "u_y"), -0.75, 1e-14);
  EXPECT_NEAR(b1[1].get(1, "f_y", m, "lambda_contact"), -0.25, 1e-14);
  // The gap load carries minus the gap.
  NodeField g = ok(contact_gaps(model));
  EXPECT_NEAR(ok(g.value(m, "contact_gap")), -0.5, 1e-14);
}

// The contact's blocks plus diag(k) on the three nodes' u_x, u_y: S on a
// unit spring, A and B on stiff ones. Load f_y at S.
struct Pressed {
  Scene s;
  Model model;
  Matrix m;
  NodeId lam = 0;

  Pressed() {
    Contact c = ok(Contact::create(s.target, s.slave, s.master, kUV));
    lam = ok(c.multiplier_node(0));
    std::vector<SubMatrix> cs = ok(c.stiffness_blocks());
    model = Model::single(SubModel(std::make_unique<Contact>(std::move(c))));
    SubMeshHandle nodes = points(s.coords, {0, 1, 2});
    SubMatrixHandle k = block(nodes, nodes, {"f_x", "f_y"}, {"u_x", "u_y"}, Symmetry::full());
    std::vector<double> d(36, 0.0);
    const double diag[] = {1000, 1000, 1000, 1000, 1, 1};
    for (int i = 0; i < 6; ++i) d[i * 6 + i] = diag[i];
    fill_dense(k, d);
    std::vector<SubMatrixHandle> blocks{k};
    for (auto& b : cs) blocks.push_back(SubMatrixHandle::adopt(std::move(b)));
    m = matrix_of(blocks);
    ok(m.finalize());
  }

  NodeField load(double fy) {
    NodeField f = field_on(points(s.coords, {2}), {"f_y"}, [&](std::size_t, std::size_t) { return fy; });
    NodeField g = ok(contact_gaps(model));
    for (const auto& z : g.subs) ok(f.add_sub(z));
    return f;
  }
};

TEST(Contact, PressedAndReleasedInBothModes) {
  Pressed p;
  for (bool refactorize : {false, true}) {
    UnilateralOptions o;
    o.refactorize = refactorize;
    o.cache = false;
    // Pressed down by 2 against a gap of 0.5: in contact, the relation
    // holds as an equality; λ = −1.5 / (1 + 0.75²/1000 + 0.25²/1000).
    NodeField x = ok(solve_unilateral_cancellable_with_options(p.m, p.model, p.load(-2.0), o, NoCancel{}));
    const double lam = ok(x.value(p.lam, "lambda_contact"));
    EXPECT_NEAR(lam, -1.5 / 1.000625, 1e-12);
    const double us = ok(x.value(2, "u_y")), ua = ok(x.value(0, "u_y")), ub = ok(x.value(1, "u_y"));
    EXPECT_NEAR(0.5 + us - 0.75 * ua - 0.25 * ub, 0.0, 1e-12);
    EXPECT_NEAR(us, -2.0 - lam, 1e-12);
    // Pulled up: released, multiplier exactly 0, the spring alone.
    NodeField y = ok(solve_unilateral_cancellable_with_options(p.m, p.model, p.load(1.0), o, NoCancel{}));
    EXPECT_EQ(ok(y.value(p.lam, "lambda_contact")), 0.0);
    EXPECT_NEAR(ok(y.value(2, "u_y")), 1.0, 1e-12);
  }
}

TEST(Contact, ASlaveNodeOnItsOwnMasterFacetIsRefusedBeforeAnyNodeIsAdded) {
  Scene s;
  Mesh slave = Mesh::of(points(s.coords, {0}));  // A itself
  auto r = Contact::create(s.target, slave, s.master, kUV);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().payload(),
            "Contact: the relation of slave node 0 has no term left once its terms on the same degree of freedom are "
            "merged — the node is a node of the master facet it is paired with, so its coefficients cancel; take it "
            "out of the slave mesh or of the master surface");
  EXPECT_EQ(node_count(s.coords), 4u);
}

}  // namespace
