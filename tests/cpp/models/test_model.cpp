// The model core with a small test kind: variable lists, duals, filters,
// spaces, unions and their identity rules, the registry check, the pattern
// cells, the text forms, and the archive round trip with its refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "codec/codec.hpp"
#include "codec/portable.hpp"
#include "archive/roots.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/mesh.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/physics.hpp"
#include "models/kinds/register.hpp"
#include "models/model.hpp"

namespace ror {
// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

// The test kind's archive record; the tags are variant indices.
struct TestKindRecord {
  static constexpr std::string_view kName = "TestKind";
  // from_record dereferences both the sub-space and the support taken from here, so the reader
  // must have filled them before it builds the kind.
  SpaceRecord space;
  std::vector<std::string> primals, duals;
  std::vector<std::uint32_t> tags;
  bool law = false;

  // The order of the visits is the order of the fields in the record: the space first, then the
  // two name lists, the tags and the law. Moving one changes the layout for writing and reading
  // alike. Self is deduced, so the one listing serves const and mutable records.
  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.primals, r.duals, r.tags, r.law);
  }
};

// A physics kind whose names, tags, index and law are chosen by the test.
class TestKind final : public PhysicsKind {
 public:
  // Nothing here checks that the lists fit together, and the tests rely on that: mechanical()
  // passes three primals against two duals. The tail is extra text for render() and is not part of
  // the record.
  TestKind(SubFiniteElementSpaceHandle s, SubMeshHandle support, SubModelKindIndex index,
           std::vector<std::string> primals, std::vector<std::string> duals, std::vector<Physics> tags, bool law,
           std::string render_tail = {})
      : PhysicsKind(std::move(s), std::move(support)),
        index_(index),
        primals_(std::move(primals)),
        duals_(std::move(duals)),
        tags_(std::move(tags)),
        law_(law),
        tail_(std::move(render_tail)) {}

  // The index is chosen per object, so this one class can pose as heat conduction, elasticity or
  // flux, and the texts then show that kind's name.
  SubModelKindIndex kind() const override { return index_; }
  std::vector<std::string> primal_vars() const override { return primals_; }
  std::vector<std::string> dual_vars() const override { return duals_; }
  std::vector<Physics> physics() const override { return tags_; }
  // Decides whether the sub-model counts as a behaviour: without a law, as_behavior() is null and
  // Model::fespace() passes the sub-model over.
  bool has_law() const override { return law_; }
  std::vector<std::string> material_components() const override { return {"k"}; }
  std::vector<std::string> behavior_output_components() const override { return {"s"}; }
  std::vector<std::string> deformation_reads() const override { return {"e"}; }
  std::string render(const DumpOptions& o) const override { return PhysicsKind::render(o) + tail_; }
  // s = k · e + g; a negative k is refused at the point.
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& l, std::span<const double> d,
                         std::span<const double>, std::span<const double> m, std::span<double> out,
                         std::optional<double>) const override {
    // The layout gives the place of the first declared component, "k", in the material values; the
    // deformation "e" is found the same way below.
    const double k = m[l.material[0]];
    if (k < 0) return fail("TestKind: negative k at cell {}", cell.cell());
    // The point number is added so that the points of a cell give different results under equal
    // input. With k = 2 and e = 3, point 0 gives 6 and point 1 gives 7.
    out[0] = k * d[l.deformation[0]] + static_cast<double>(g);
    return {};
  }
  using Record = TestKindRecord;
  // Stores the tags as plain integers in their own order. The kind index and the render tail are
  // left out, so a kind read back takes its index from decoded_index and has an empty tail.
  Record record() const {
    Record r{space_record(), primals_, duals_, {}, law_};
    for (Physics p : tags_) r.tags.push_back(static_cast<std::uint32_t>(p));
    return r;
  }
  // Stands in for the index that the record does not carry. It is shared by all objects of the
  // class and must be set before a load; KindSlot does this when it is built.
  static SubModelKindIndex decoded_index;
  static Result<TestKind> from_record(Record r) {
    std::vector<Physics> tags;
    for (std::uint32_t t : r.tags) {
      // The range is checked before the cast, so a number that is no Physics value becomes an
      // error rather than an invalid enum value.
      if (t >= kPhysicsCount) return fail("TestKind: tag {} — the file is damaged", t);
      tags.push_back(static_cast<Physics>(t));
    }
    // The name lists are moved out of the record, which was taken by value and is not used again.
    return TestKind(*r.space.fespace, *r.space.support, decoded_index, std::move(r.primals), std::move(r.duals),
                    std::move(tags), r.law);
  }

 private:
  SubModelKindIndex index_;
  std::vector<std::string> primals_, duals_;
  std::vector<Physics> tags_;
  bool law_;
  std::string tail_;
};
SubModelKindIndex TestKind::decoded_index = SubModelKindIndex::HeatConduction;

// A constraint of no relation on no node.
class TestConstraint final : public SubModelKind, public Constraint {
 public:
  // The archive looks up the codec by this index, so a test that wants to control how this
  // constraint is written must fill the Dirichlet slot.
  SubModelKindIndex kind() const override { return SubModelKindIndex::Dirichlet; }
  std::vector<std::string> primal_vars() const override { return {"lambda_T"}; }
  // constraint_components() returns these names as the second part of its result, which the
  // SoleConstraint test checks.
  std::vector<std::string> dual_vars() const override { return {"imposed_T"}; }
  std::vector<Physics> physics() const override { return {Physics::Constraint}; }
  // This is what makes the model see a constraint here; the sub-models built from TestKind are
  // refused by constraint_components().
  const Constraint* as_constraint() const override { return this; }
  const Mesh& multiplier_mesh() const override { return mesh_; }
  Result<std::vector<Relation>> relations() const override { return std::vector<Relation>{}; }
  std::string display() const override { return "SubModel<Dirichlet>"; }
  std::string render(const DumpOptions&) const override { return "SubModel<Dirichlet>"; }
  // With no registry to compare, this sub-model can stand beside sub-models of any registry, and a
  // registry check has to look past it to the others.
  std::optional<CoordsHandle> coords() const override { return std::nullopt; }

 private:
  Mesh mesh_;
};

// Sub-models built from one fixture share its registry, sub-space and support. Two fixtures have
// equal coordinates but separate registries, which is enough for their sub-models to be refused in
// one model.
struct Fixture {
  CoordsHandle coords;
  SubFiniteElementSpaceHandle space;  // two QUA4 cells, 2 × 2 Gauss points each
  SubMeshHandle support;
};

Fixture make_fixture() {
  Coords c = *Coords::create(2);
  // y is the outer loop, so node x + 3y sits at (x, y): nodes 0 to 2 form the bottom row and 3 to
  // 5 the top row.
  for (double y : {0.0, 1.0})
    for (double x : {0.0, 1.0, 2.0}) EXPECT_TRUE(c.add_node(std::vector<double>{x, y}).ok());
  CoordsHandle ch = CoordsHandle::adopt(std::move(c));
  // Both cells run counter-clockwise: 0, 1, 4, 3 is the left unit square and 1, 2, 5, 4 the right
  // one. They share the edge 1–4, so the support has 6 nodes, as the dumps show.
  auto mesh = SubMeshHandle::adopt(*SubMesh::from_connectivity(ch, ElementType::QUA4, {0, 1, 4, 3, 1, 2, 5, 4}));
  auto space = SubFiniteElementSpaceHandle::adopt(
      *SubFiniteElementSpace::create(mesh, Interpolation::LAGRANGE1, QuadratureRule::GAUSS));
  auto support = *PhysicsKind::support_of(space);
  return {ch, space, support};
}

// Each call adopts a new object, so two results with equal content still differ in identity. The
// union tests depend on this.
SubModelHandle thermal(const Fixture& f, std::string render_tail = {}) {
  return SubModelHandle::make(std::make_unique<TestKind>(f.space, f.support, SubModelKindIndex::HeatConduction,
                                                         std::vector<std::string>{"T"}, std::vector<std::string>{"q"},
                                                         std::vector<Physics>{Physics::Thermal}, true,
                                                         std::move(render_tail)));
}

// T is the third primal while there are two duals, so it has no partner here. The tag is
// Mechanical alone, so a Thermal filter leaves this sub-model out although it knows T.
SubModelHandle mechanical(const Fixture& f) {
  return SubModelHandle::make(std::make_unique<TestKind>(
      f.space, f.support, SubModelKindIndex::Elasticity, std::vector<std::string>{"u_x", "u_y", "T"},
      std::vector<std::string>{"f_x", "f_y"}, std::vector<Physics>{Physics::Mechanical}, true));
}

// No primal, no law and two tags: it adds a dual name without a primal, passes two different
// filters and gives no space to integrate on.
SubModelHandle radiating(const Fixture& f) {
  return SubModelHandle::make(std::make_unique<TestKind>(f.space, f.support, SubModelKindIndex::Flux,
                                                         std::vector<std::string>{}, std::vector<std::string>{"q"},
                                                         std::vector<Physics>{Physics::Thermal, Physics::Radiation},
                                                         false));
}

SubModelHandle constraint() { return SubModelHandle::make(std::make_unique<TestConstraint>()); }

// Appends with add_sub, which keeps repeats, so {a, a} gives a model of size 2. A refused
// sub-model marks the test as failed but does not stop it.
Model model_of(std::initializer_list<SubModelHandle> subs) {
  Model m;
  for (const auto& s : subs) EXPECT_TRUE(m.add_sub(s).ok());
  return m;
}

// The addresses are compared and not dereferenced, so a temporary model may be passed as long as
// the test still holds the handles.
std::vector<const void*> ids(const Model& m) {
  std::vector<const void*> v;
  for (const auto& h : m.subs) v.push_back(h.id());
  return v;
}

// A success gives "(ok)", so a comparison with an expected message fails with readable text
// instead of reading an error that is not there.
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().display();
}
std::string error_of(const Status& s) { return s.ok() ? "(ok)" : s.error().display(); }

using Names = std::vector<std::string>;

TEST(Model, VariablesDualsAndFilters) {
  const Fixture f = make_fixture();
  const auto th = thermal(f), me = mechanical(f), ra = radiating(f);
  const Model m = model_of({th, me, th, ra});
  // Names come in order of first appearance, without repeats: the first sub-model gives T, the
  // second adds u_x and u_y, and the rest add nothing new.
  EXPECT_EQ(m.primal_vars(), (Names{"T", "u_x", "u_y"}));
  EXPECT_EQ(m.dual_vars(), (Names{"q", "f_x", "f_y"}));
  EXPECT_EQ(m.dual_of("T"), "q");
  // Primal and dual are matched by position within one sub-model: u_y is at position 1, and so is
  // f_y.
  EXPECT_EQ(m.dual_of("u_y"), "f_y");
  EXPECT_EQ(m.dual_of("w"), std::nullopt);
  // The first sub-model knows T without a dual at its position: the search
  // goes on to the next one.
  EXPECT_EQ(model_of({me, th}).dual_of("T"), "q");
  // A filter keeps both the order and the repeats of the model, so the sub-model added twice
  // appears twice.
  EXPECT_EQ(ids(m.filter(Physics::Thermal)), (std::vector<const void*>{th.id(), th.id(), ra.id()}));
  EXPECT_EQ(ids(m.filter(Physics::Radiation)), (std::vector<const void*>{ra.id()}));
  EXPECT_TRUE(m.filter(Physics::Diffusion).empty());
}

TEST(Model, FespaceListsEveryBehaviourInOrder) {
  const Fixture f = make_fixture();
  const Model m = model_of({thermal(f), radiating(f), mechanical(f)});
  const FiniteElementSpace s = *m.fespace();
  // Two of the three sub-models have a law. Both use the same sub-space, and it is listed once for
  // each of them rather than merged.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(same(s.subs[0], f.space) && same(s.subs[1], f.space));
  const std::string none = "Model.fespace: the model has no domain sub-model to integrate on";
  EXPECT_EQ(error_of(model_of({radiating(f), constraint()}).fespace()), none);
  EXPECT_EQ(error_of(Model().fespace()), none);
}

TEST(Model, SoleConstraint) {
  const Fixture f = make_fixture();
  const auto c = constraint();
  EXPECT_TRUE(same(*model_of({thermal(f), c}).sole_constraint(), c));
  EXPECT_EQ(error_of(model_of({thermal(f)}).sole_constraint()), "constraint_rhs: model holds no constraint sub-model");
  // The two constraints stand apart with a thermal sub-model between them, so the search must go
  // on after the first one it finds.
  EXPECT_EQ(error_of(model_of({c, thermal(f), constraint()}).sole_constraint()),
            "constraint_rhs: model holds several constraint sub-models; call it on a single-constraint model (e.g. the "
            "`dirichlet` / `mpc` object)");
  const auto comps = c.read()->constraint_components();
  ASSERT_TRUE(comps.ok());
  EXPECT_EQ(comps->second, (Names{"imposed_T"}));
  EXPECT_EQ(error_of(thermal(f).read()->constraint_components()),
            "constraint_rhs: sub-model HeatConduction is not a constraint (it has no multipliers)");
}

TEST(Model, UnionsDeduplicateByIdentityAndAppendsDoNot) {
  const Fixture f = make_fixture();
  const auto a = thermal(f), b = mechanical(f), c = thermal(f);
  const Model twice = model_of({a, a});
  EXPECT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice.primal_vars(), (Names{"T"}));
  // The union also removes repeats already present in the model it starts from: [a, a] joined with
  // a gives [a].
  EXPECT_EQ(ids(*Model::union_sub(twice, a)), (std::vector<const void*>{a.id()}));
  EXPECT_EQ(ids(*Model::union_sub(twice, b)), (std::vector<const void*>{a.id(), b.id()}));
  // The single sub-model goes first and the model follows without repeats: b, then a, b, a, c
  // gives b, a, c.
  EXPECT_EQ(ids(*Model::union_sub_first(b, model_of({a, b, a, c}))),
            (std::vector<const void*>{b.id(), a.id(), c.id()}));
  EXPECT_EQ(ids(*Model::union_subs(a, a)), (std::vector<const void*>{a.id()}));
  // a and c have the same content but are different objects, so both stay.
  EXPECT_EQ(ids(*Model::union_subs(a, c)), (std::vector<const void*>{a.id(), c.id()}));
  const Model abc = model_of({a, b, c});
  EXPECT_EQ(ids(*Model::merge(abc, abc)), ids(abc));
  // A subset follows the index list as given, so it can reorder and repeat: 2, 0, 0 gives c, a, a.
  EXPECT_EQ(ids(*abc.subset(std::vector<std::size_t>{2, 0, 0})), (std::vector<const void*>{c.id(), a.id(), a.id()}));
  EXPECT_EQ(error_of(abc.subset(std::vector<std::size_t>{0, 3})), "index 3 out of bounds (len=3)");
  // More than 16 handles together switches the identity test to a hash set.
  Model big;
  // Twenty distinct handles are appended twice, so the model holds 40. Merged with the three of
  // abc, the repeats drop out and 20 + 3 = 23 remain.
  std::vector<SubModelHandle> many;
  for (int i = 0; i < 20; ++i) many.push_back(thermal(f));
  for (const auto& h : many) ASSERT_TRUE(big.add_sub(h).ok());
  for (const auto& h : many) ASSERT_TRUE(big.add_sub(h).ok());
  EXPECT_EQ(Model::merge(big, abc)->size(), 23u);
  Model self = abc;
  // The source and the target are the same object, so the append must not be upset by its own
  // growing list: 3 + 3 = 6.
  ASSERT_TRUE(self.add_subs(self).ok());
  EXPECT_EQ(self.size(), 6u);
}

TEST(Model, SubModelsOnAnotherRegistryAreRefused) {
  const Fixture f = make_fixture(), g = make_fixture();
  const auto a = thermal(f), b = thermal(g);
  // The constraint comes first and has no registry, so the check must find the registry of the
  // second sub-model to refuse b.
  Model m = model_of({constraint(), a});
  EXPECT_EQ(error_of(m.add_sub(b)), "mismatched Coords");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(error_of(Model::union_subs(a, b)), "mismatched Coords");
  EXPECT_EQ(error_of(Model::merge(m, model_of({b}))), "mismatched Coords");
  // The constraint alone would be accepted, but b is refused, and the size below shows that
  // nothing of the batch was added.
  EXPECT_EQ(error_of(m.add_subs(model_of({constraint(), b}))), "mismatched Coords");
  EXPECT_EQ(m.size(), 2u);
  // A sub-model on no registry joins any model.
  EXPECT_TRUE(model_of({b}).add_sub(constraint()).ok());
}

TEST(Model, AppendsEmptyEveryPatternCell) {
  const Fixture f = make_fixture();
  Model m = model_of({thermal(f)});
  // A cell set to a null pattern counts as filled: get() then returns non-null, while an empty
  // cell gives null. The test can therefore mark cells without building a pattern.
  for (auto& cell : m.patterns) cell.set(nullptr);
  EXPECT_NE(m.patterns[0].get(), nullptr);
  EXPECT_EQ(m.filter(Physics::Thermal).patterns[0].get(), nullptr);
  // Merging a model with itself gives the same sub-models, yet the result is a new model and
  // starts with empty cells.
  EXPECT_EQ(Model::merge(m, m)->patterns[2].get(), nullptr);
  ASSERT_TRUE(m.add_sub(thermal(f)).ok());
  for (auto& cell : m.patterns) EXPECT_EQ(cell.get(), nullptr);
  for (auto& cell : m.patterns) cell.set(nullptr);
  ASSERT_TRUE(m.try_extend_from(std::vector<SubModelHandle>(m.subs)).ok());  // nothing new: kept
  EXPECT_NE(m.patterns[3].get(), nullptr);
  // An append empties the cells even when it adds nothing, unlike the extension above, which found
  // its sub-models already present and left the cells alone.
  ASSERT_TRUE(m.add_subs(Model()).ok());
  EXPECT_EQ(m.patterns[3].get(), nullptr);
}

TEST(Model, TextForms) {
  const Fixture f = make_fixture();
  EXPECT_EQ(Model().display(), "Model: 0 sub-model(s)");
  // The line "extra" must survive in the dump, while the blank lines and the tab after it must go.
  const auto a = thermal(f, "\n  extra\n\n \t\n");
  const std::string id = short_identity(a.id());
  EXPECT_EQ(model_of({a}).display(), "Model: 1 sub-model(s) [" + id + "]");
  // At most three identities are written and the remainder is counted. A repeat counts as an
  // entry, so four entries with one handle twice still end in "+1".
  const std::regex four(R"(Model: 4 sub-model\(s\) \[#[0-9a-f]+, #[0-9a-f]+, #[0-9a-f]+, … \+1\])");
  EXPECT_TRUE(std::regex_match(model_of({a, thermal(f), a, thermal(f)}).display(), four));

  EXPECT_EQ(a.read()->display(), "SubModel<HeatConduction>");
  EXPECT_EQ(a.read()->debug(false), "SubModel { kind: \"HeatConduction\", physics: [Thermal] }");
  EXPECT_EQ(radiating(f).read()->debug(false), "SubModel { kind: \"Flux\", physics: [Thermal, Radiation] }");
  // Trailing white space of the kind's text goes before the physics line.
  const std::string sub_dump =
      "SubModel<HeatConduction>\n  primal var(s): T\n  dual var(s):   q\n  support: 6 node(s)\n  extra\n  physics: [Thermal]";
  EXPECT_EQ(a.read()->dump(DumpOptions{}), sub_dump);
  const auto b = mechanical(f);
  const std::string model_dump = model_of({a, b}).dump(DumpOptions{});
  // Each sub-model gets a header with its position and identity, then its own dump moved two
  // spaces to the right. The identities change from run to run, so they are taken from the
  // handles.
  const std::string expected = model_of({a, b}).display() + "\n── [0] " + a.display() +
                               " ──\n  SubModel<HeatConduction>\n    primal var(s): T\n    dual var(s):   q\n    support: 6 "
                               "node(s)\n    extra\n    physics: [Thermal]\n── [1] " +
                               b.display() +
                               " ──\n  SubModel<Elasticity>\n    primal var(s): u_x, u_y, T\n    dual var(s):   f_x, "
                               "f_y\n    support: 6 node(s)\n    physics: [Mechanical]\n";
  EXPECT_EQ(model_dump, expected);
  EXPECT_EQ(Model().dump(DumpOptions{}), "Model: 0 sub-model(s)\n");
  const std::string debug = model_of({a}).debug(false);
  EXPECT_EQ(debug, "Model { count: 1, items: {" + a.display() +
                       ": SubModel { kind: \"HeatConduction\", physics: [Thermal] }} }");
}

// ---- archive --------------------------------------------------------------------

// Puts a codec in one slot for the test's duration.
class CodecSlot {
 public:
  // The old codec is read in the initializer list, before the body replaces it, so the destructor
  // has the right one to put back.
  CodecSlot(SubModelKindIndex k, SubModelRecordCodec codec) : k_(k), prev_(sub_model_record_codec(k)) {
    register_sub_model_kind(k, codec);
  }
  // Runs also when an ASSERT leaves the test early, so the replaced codec does not reach the tests
  // that follow.
  ~CodecSlot() { register_sub_model_kind(k_, prev_); }

 private:
  SubModelKindIndex k_;
  SubModelRecordCodec prev_;
};

// The test kind's writer and reader in one slot.
class KindSlot : public CodecSlot {
 public:
  explicit KindSlot(SubModelKindIndex k)
      : CodecSlot(k, {&write_kind_record<TestKind>, &read_kind_record<TestKind>}) {
    // Must agree with the slot: the record does not name its kind, so this makes a loaded TestKind
    // report the index under which it was saved.
    TestKind::decoded_index = k;
  }
};

std::string temp_path() {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal. The open descriptor is closed at once because only the path is needed.
  char name[] = "/tmp/ror_model_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  return name;
}

Result<archive::Objects> round_trip(const Model& m) {
  const std::string path = temp_path();
  archive::ContainerRoot<Model> root(m);
  const archive::NamedRoot named[] = {{"m", &root}};
  Status s = archive::save(path, named);
  // A failed save is returned as the result, so a caller sees errors of saving and of loading in
  // the same way.
  if (!s.ok()) return std::move(s).error();
  auto out = archive::load(path);
  // The file is removed whether the load succeeded or not; the result is handed on unchecked.
  std::remove(path.c_str());
  return out;
}

TEST(ModelArchive, RoundTripKeepsSharingAndOrder) {
  // Both sub-models below report this index, so one slot covers them. It takes the place of the
  // usual codec until the test ends.
  const KindSlot slot(SubModelKindIndex::HeatConduction);
  const Fixture f = make_fixture();
  const auto a = thermal(f);
  // Shares the sub-space and support with the first sub-model but differs in tags and law, so
  // mixing up the two records would show.
  const auto b = SubModelHandle::make(std::make_unique<TestKind>(
      f.space, f.support, SubModelKindIndex::HeatConduction, Names{"T"}, Names{"q"},
      std::vector<Physics>{Physics::Thermal, Physics::Radiation}, false));
  auto objects = round_trip(model_of({a, b, a}));
  ASSERT_TRUE(objects.ok()) << objects.error().display();
  const Model& back = std::get<Model>(objects->at("m"));
  ASSERT_EQ(back.size(), 3u);
  // The first and third entries were one object when saved and must come back as one, not as two
  // equal copies.
  EXPECT_TRUE(same(back.subs[0], back.subs[2]));
  EXPECT_FALSE(same(back.subs[0], back.subs[1]));
  for (const auto& cell : back.patterns) EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(back.subs[1].read()->debug(false), "SubModel { kind: \"HeatConduction\", physics: [Thermal, Radiation] }");
  EXPECT_EQ(back.primal_vars(), (Names{"T"}));
  // Both sub-models share one sub-space and one support again.
  const FiniteElementSpace s = *back.fespace();
  // The middle sub-model has no law, so the two entries come from positions 0 and 2.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(same(s.subs[0], s.subs[1]));
  EXPECT_EQ(back.subs[1].read()->payload().as_behavior(), nullptr);
  auto empty = round_trip(Model());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::get<Model>(empty->at("m")).empty());
}

TEST(ModelArchive, DamagedRecordsFailTheLoad) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // Valid kind indices run from 0 to 16. The cases take the first number past the end, one far
  // beyond it, and no bytes at all, where the read fails before there is an index to check.
  const std::vector<Case> cases = {
      {{17}, "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {{200, 1}, "invalid value: integer `200`, expected variant index 0 <= i < 17"},
      {{}, "cut short: 1 more byte expected"},
  };
  for (const Case& c : cases) {
    auto r = SubModel::from_bytes(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Serialization);
    EXPECT_EQ(r.error().payload(), c.message);
  }
  // A kind this build has no reader for.
  Result<SubModel> r = [] {
    // An empty codec has neither writer nor reader. The enclosing lambda ends its life before the
    // checks, so the Shell slot is restored by then.
    const CodecSlot none(SubModelKindIndex::Shell, {});
    // 15 is within the valid range, so the range check lets it pass and the refusal comes from the
    // empty slot.
    return SubModel::from_bytes(std::vector<std::uint8_t>{15});
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Serialization);
  EXPECT_NE(r.error().payload().find("kind 15 (Shell)"), std::string::npos);
}

TEST(ModelArchive, AConstraintThatCannotBeWrittenFailsTheSave) {
  // The writer fails at once and the reader is null, which is enough because the test ends at the
  // save. The lambda captures nothing, so it can serve as a plain function pointer.
  const CodecSlot failing(SubModelKindIndex::Dirichlet,
                          {[](const SubModelKind&, archive::Writer&) -> Status { return fail("not archived in this test"); },
                           nullptr});
  const Model m = model_of({constraint()});
  auto r = round_trip(m);
  ASSERT_FALSE(r.ok());
  // The writer's message is searched for within the text, so context added around it on the way up
  // does not matter.
  EXPECT_NE(r.error().display().find("not archived in this test"), std::string::npos);
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror
