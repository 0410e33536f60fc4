// The archive record of every registered sub-model kind, through a whole
// save and load: writing the loaded sub-model again gives the same file,
// byte for byte, and the same text; a record cut short anywhere is refused
// (never read as a smaller object). A kind registered without a sample
// here fails the coverage test, so a new kind comes with one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../containers/test_matrix_fixtures.hpp"
#include "archive/archive.hpp"
#include "archive/file_format.hpp"
#include "archive/roots.hpp"
#include "archive/scope.hpp"
#include "containers/finite_element_space.hpp"
#include "models/kinds/contact/contact.hpp"
#include "models/kinds/damage/damage.hpp"
#include "models/kinds/dirichlet/dirichlet.hpp"
#include "models/kinds/bernoulli/bernoulli.hpp"
#include "models/kinds/elasticity/elasticity.hpp"
#include "models/kinds/embedded/embedded.hpp"
#include "models/kinds/boundary_transfer/boundary_transfer.hpp"
#include "models/kinds/fick/fick.hpp"
#include "models/kinds/flux/flux.hpp"
#include "models/kinds/heat_conduction/heat_conduction.hpp"
#include "models/kinds/interface_transfer/interface_transfer.hpp"
#include "models/kinds/radiation/radiation.hpp"
#include "models/kinds/mpc/mpc.hpp"
#include "models/kinds/plasticity/plasticity.hpp"
#include "models/kinds/shell/shell.hpp"
#include "models/kinds/timoshenko/timoshenko.hpp"
#include "models/kinds/truss/truss.hpp"
#include "models/model.hpp"
#include "geometry/barycenter.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;
using namespace ror::testing;

namespace {

// Nodes 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1): two triangles and a diagonal
// bar; node 4 (0.25, 0.25) lies inside the first triangle, node 5
// (0.25, 1.5) above the top edge; nodes 6 (0,0) and 7 (1,0) double 0 and
// 1, the other side of an interface along the bottom edge, on a second
// triangle 6, 7, 5 of the heat model.
CoordsHandle scene_coords() {
  Coords c = ok(Coords::create(2));
  ok(c.add_nodes(std::vector<double>{0, 0, 1, 0, 0, 1, 1, 1, 0.25, 0.25, 0.25, 1.5, 0, 0, 1, 0}));
  return CoordsHandle::adopt(std::move(c));
}

struct Scene {
  CoordsHandle coords = scene_coords();
  SubFiniteElementSpaceHandle plane = space(ElementType::TRI3, {0, 1, 2, 2, 1, 3});
  SubFiniteElementSpaceHandle bar = space(ElementType::SEG2, {0, 3});
  // Supplies u_x, u_y to the constraints.
  Model bars = Model::single(SubModel(std::make_unique<Truss>(ok(Truss::create(bar)))));
  // Supplies T, q to the exchange terms.
  SubFiniteElementSpaceHandle other_side = space(ElementType::TRI3, {6, 7, 5});
  Model heat = [this] {
    Model m = Model::single(
        SubModel(std::make_unique<HeatConduction>(ok(HeatConduction::with_symmetry(plane, MaterialSymmetry::Isotropic)))));
    ok(m.add_sub(SubModelHandle::adopt(SubModel(
        std::make_unique<HeatConduction>(ok(HeatConduction::with_symmetry(other_side, MaterialSymmetry::Isotropic)))))));
    return m;
  }();
  SubFiniteElementSpaceHandle edge = space(ElementType::SEG2, {0, 1});
  SubFiniteElementSpaceHandle facing_edge = space(ElementType::SEG2, {6, 7});
  // Supplies u_x, u_y on the triangles: the host of the embedded ties, the
  // body under the film and under the contact's master edge 3–2.
  Model plate = Model::single(SubModel(
      std::make_unique<Elasticity>(ok(Elasticity::create(plane, Kinematics::PlaneStress, MaterialSymmetry::Isotropic)))));

  SubFiniteElementSpaceHandle space(ElementType t, std::vector<NodeId> conn) const {
    auto mesh = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, t, std::move(conn))));
    return SubFiniteElementSpaceHandle::adopt(
        ok(SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
  }
  // The bar again, as the beam kinds' sub-spaces (the frame_2d model).
  SubFiniteElementSpaceHandle beam(Interpolation i) const {
    auto mesh = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::SEG2, {0, 3})));
    return SubFiniteElementSpaceHandle::adopt(ok(SubFiniteElementSpace::create(mesh, i, QuadratureRule::GAUSS)));
  }
  Mesh at(std::vector<NodeId> ids) const { return Mesh::of(points(coords, std::move(ids))); }
};

// A folded QUA4 surface in 3-D, for the shell.
SubFiniteElementSpaceHandle surface() {
  Coords c = ok(Coords::create(3));
  ok(c.add_nodes(std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 1, 2, 1, 1}));
  auto coords = CoordsHandle::adopt(std::move(c));
  auto mesh = SubMeshHandle::adopt(ok(SubMesh::from_connectivity(coords, ElementType::QUA4, {0, 1, 2, 3, 1, 4, 5, 2})));
  return SubFiniteElementSpaceHandle::adopt(
      ok(SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS)));
}

template <class K>
SubModelHandle handle_of(K k) {
  return SubModelHandle::adopt(SubModel(std::make_unique<K>(std::move(k))));
}

// One sample per kind, with fields away from their defaults where the
// kind has a choice (symmetry, kinematics, sense, coefficients).
using Sample = std::function<SubModelHandle(const Scene&)>;
const std::vector<std::pair<SubModelKindIndex, Sample>>& samples() {
  static const std::vector<std::pair<SubModelKindIndex, Sample>> table = {
      {SubModelKindIndex::HeatConduction,
       [](const Scene& s) {
         return handle_of(ok(HeatConduction::with_symmetry(s.plane, MaterialSymmetry::Orthotropic)));
       }},
      {SubModelKindIndex::Truss, [](const Scene& s) { return handle_of(ok(Truss::create(s.bar))); }},
      {SubModelKindIndex::Fick,
       [](const Scene& s) {
         return handle_of(ok(Fick::with_symmetry(s.plane, MaterialSymmetry::Anisotropic, "H2 gas")));
       }},
      {SubModelKindIndex::Radiation, [](const Scene& s) { return handle_of(ok(Radiation::create(s.edge, s.heat))); }},
      {SubModelKindIndex::BoundaryTransfer,
       [](const Scene& s) {
         return handle_of(ok(BoundaryTransfer::create(s.edge, s.plate, {{"u_x", "f_x"}, {"u_y", "f_y"}})));
       }},
      {SubModelKindIndex::Flux,
       [](const Scene& s) {
         FiniteElementSpace one;
         one.subs.push_back(s.edge);
         return ok(Flux::build(one, s.heat, "q")).subs.front();
       }},
      {SubModelKindIndex::InterfaceTransfer,
       [](const Scene& s) {
         return handle_of(ok(InterfaceTransfer::create(s.edge, s.facing_edge, s.heat, {{"T", "q"}}, 1e-9)));
       }},
      {SubModelKindIndex::Bernoulli,
       [](const Scene& s) { return handle_of(ok(Bernoulli::create(s.beam(Interpolation::HERMITE3)))); }},
      {SubModelKindIndex::Timoshenko,
       [](const Scene& s) { return handle_of(ok(Timoshenko::create(s.beam(Interpolation::MODEL_EMBEDDED)))); }},
      {SubModelKindIndex::Elasticity,
       [](const Scene& s) {
         return handle_of(ok(Elasticity::create(s.plane, Kinematics::PlaneStrain, MaterialSymmetry::Anisotropic)));
       }},
      {SubModelKindIndex::Plasticity,
       [](const Scene& s) { return handle_of(ok(Plasticity::create(s.plane, Kinematics::PlaneStress, PlasticLaw::Isotropic))); }},
      {SubModelKindIndex::Damage,
       [](const Scene& s) { return handle_of(ok(Damage::create(s.plane, Kinematics::PlaneStrain, DamageLaw::SicSic))); }},
      {SubModelKindIndex::Dirichlet,
       [](const Scene& s) {
         const Mesh fixed = s.at({0, 3});
         return handle_of(ok(Dirichlet::create(s.bars, "u_y", fixed, ok(ops::mesh::barycenter(fixed)),
                                               RelationSense::Ge)));
       }},
      {SubModelKindIndex::Mpc,
       [](const Scene& s) {
         std::vector<MpcTerm> terms;
         terms.push_back(ok(MpcTerm::create(s.bars, s.at({0}), "u_x", 1.0)));
         terms.push_back(ok(MpcTerm::create(s.bars, s.at({3}), "u_y", -0.5)));
         return handle_of(ok(Mpc::create(std::move(terms), ok(ops::mesh::barycenter(s.at({0}))), RelationSense::Le)));
       }},
      {SubModelKindIndex::Embedded,
       [](const Scene& s) {
         const std::vector<std::string> uv{"u_x", "u_y"};
         const Mesh host = Mesh::of(s.plane.read()->submesh());
         return handle_of(ok(Embedded::create(s.plate, s.at({4}), host, uv, 1e-9)));
       }},
      {SubModelKindIndex::Contact,
       [](const Scene& s) {
         const std::vector<std::string> uv{"u_x", "u_y"};
         const Mesh top = Mesh::of(SubMeshHandle::adopt(ok(SubMesh::from_connectivity(s.coords, ElementType::SEG2, {3, 2}))));
         return handle_of(ok(Contact::create(s.plate, s.at({5}), top, uv)));
       }},
      // Thick: its record carries the optional shear sub-space.
      {SubModelKindIndex::Shell, [](const Scene&) { return handle_of(ok(Shell::create(surface(), ShellModel::Thick))); }},
  };
  return table;
}

archive::Bytes save_one(const SubModelHandle& h) {
  const archive::HandleRoot<SubModel> root(h);
  const archive::NamedRoot named[] = {{"s", &root}};
  archive::scope::Written w = ok(archive::scope::with_write(named));
  return archive::encode_file(w.records, w.roots);
}

std::string kind_name(SubModelKindIndex k) { return std::string(sub_model_kind_name(k)); }

TEST(KindRecords, EveryRegisteredKindHasASample) {
  for (std::size_t i = 0; i < kSubModelKindCount; ++i) {
    const auto k = static_cast<SubModelKindIndex>(i);
    const SubModelRecordCodec codec = sub_model_record_codec(k);
    const bool registered = codec.write != nullptr;
    EXPECT_EQ(registered, codec.read != nullptr) << kind_name(k);
    const bool sampled = std::any_of(samples().begin(), samples().end(), [&](const auto& s) { return s.first == k; });
    EXPECT_EQ(registered, sampled) << kind_name(k) << (registered ? " is registered without a sample in this test"
                                                                  : " has a sample but no registration");
  }
}

class KindRecord : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KindRecord, SavingTheLoadedSubModelGivesTheSameBytesAndText) {
  const auto& [kind, make] = samples()[GetParam()];
  const Scene scene;
  const SubModelHandle original = make(scene);
  ASSERT_EQ(original.read()->kind(), kind);
  const archive::Bytes file = save_one(original);
  archive::Objects objects = ok(archive::load_bytes(file, "memory"));
  const SubModelHandle back = std::get<SubModelHandle>(objects.at("s"));
  EXPECT_EQ(back.read()->kind(), kind);
  EXPECT_EQ(save_one(back), file);
  EXPECT_EQ(back.read()->dump(DumpOptions{}), original.read()->dump(DumpOptions{}));
}

TEST_P(KindRecord, ARecordCutShortIsRefused) {
  const Scene scene;
  const archive::Bytes file = save_one(samples()[GetParam()].second(scene));
  archive::BodyView body =
      ok(archive::decode_file(file, "memory", [](std::string_view t) { return archive::scope::check_record_type(t); }));
  // Records follow what they refer to: the sub-model's is the last.
  ASSERT_EQ(body.records.back().type_name, "SubModel");
  const archive::ByteSpan whole = body.records.back().payload;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    body.records.back().payload = whole.first(n);
    Result<archive::Objects> r = archive::scope::with_read(body.records, body.roots);
    ASSERT_FALSE(r.ok()) << n << " of " << whole.size() << " bytes were read as a sub-model";
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialization) << r.error().display();
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KindRecord, ::testing::Range<std::size_t>(0, samples().size()),
                         [](const auto& info) { return kind_name(samples()[info.param].first); });

}  // namespace

}  // namespace ROR_UNITY_ID
}  // namespace
