// The write scope's numbering and refusals (cycles, names given twice,
// interning outside a save or on another thread, the wrapping of nested
// errors) and a matrix block's record with physics tags, which Python
// cannot set.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/roots.hpp"
#include "archive/scope.hpp"
#include "containers/matrix.hpp"
#include "containers/mesh.hpp"

using namespace ror;
using namespace ror::archive;

namespace {

// A root whose entry is whatever the test's function does inside the scope.
class CustomRoot final : public ArchiveRoot {
 public:
  explicit CustomRoot(std::function<Result<Entry>()> f) : f_(std::move(f)) {}
  Result<Entry> to_entry() const override { return f_(); }

 private:
  std::function<Result<Entry>()> f_;
};

int kA = 0, kB = 1;  // two addresses standing for two objects

Result<std::uint32_t> intern_raw(const void* address, std::function<Result<Bytes>()> produce) {
  return scope::intern(
      address, "Thing", [] { return std::string("<Thing #1>"); }, [&] { return produce(); });
}

Result<Entry> as_entry(Result<std::uint32_t> id) {
  if (!id.ok()) return std::move(id).error();
  return Entry(ObjectRef{*id});
}

TEST(ArchiveScope, InterningOutsideASaveFails) {
  const std::string message =
      "a Handle can only be serialized inside an archive: its value is an address, which means nothing outside "
      "this process. Use archive::save / archive::load.";
  Coords c = std::move(Coords::create(2)).value();
  Result<std::uint32_t> r = intern_handle(CoordsHandle::adopt(std::move(c)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), message);

  // A save running on one thread is not seen by another.
  std::string other;
  CustomRoot root([&]() -> Result<Entry> {
    std::thread t([&] {
      Result<std::uint32_t> id = intern_raw(&kA, [] { return Bytes{}; });
      other = id.ok() ? "interned" : id.error().display();
    });
    t.join();
    return Entry(Value(true));
  });
  NamedRoot named[] = {{"r", &root}};
  ASSERT_TRUE(scope::with_write(named).ok());
  EXPECT_EQ(other, message);
}

TEST(ArchiveScope, AnObjectReachedWhileItsBytesAreProducedIsACycle) {
  CustomRoot root([] {
    return as_entry(intern_raw(&kA, []() -> Result<Bytes> {
      Writer w;
      Result<std::uint32_t> again = intern_raw(&kA, [] { return Bytes{}; });
      if (!again.ok()) return again.error();
      w.u32(*again);
      return w.take();
    }));
  });
  NamedRoot named[] = {{"r", &root}};
  Result<scope::Written> r = scope::with_write(named);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "the object graph has a cycle: <Thing #1> refers back to itself through its own contents. Only "
            "recomputable caches may point backwards, and caches are not written.");
}

TEST(ArchiveScope, NestedErrorsKeepTheInnerText) {
  // The inner object fails; the outer record writer reports it as its own
  // custom fault (the text unchanged, not escaped or wrapped), and the root
  // hands that on unchanged.
  CustomRoot root([] {
    return as_entry(intern_raw(&kA, []() -> Result<Bytes> {
      Result<std::uint32_t> inner = intern_raw(&kB, []() -> Result<Bytes> { return Error::message("say \"no\""); });
      if (!inner.ok()) return custom_fault(inner.error());
      return Bytes{};
    }));
  });
  NamedRoot named[] = {{"r", &root}};
  Result<scope::Written> r = scope::with_write(named);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "serialization error: say \"no\"");
}

TEST(ArchiveScope, RootsAreTakenInByteOrderAndANameTwiceIsRefused) {
  std::vector<std::string> seen;
  auto recorder = [&](std::string tag) {
    return CustomRoot([&seen, tag] {
      seen.push_back(tag);
      return Result<Entry>(Entry(Value(true)));
    });
  };
  CustomRoot a = recorder("a"), upper = recorder("B"), b1 = recorder("b1"), b2 = recorder("b2");
  NamedRoot named[] = {{"a", &a}, {"b", &b1}, {"B", &upper}};
  Result<scope::Written> r = scope::with_write(named);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"B", "a", "b1"}));

  seen.clear();
  NamedRoot twice[] = {{"x", &b1}, {"x", &b2}};
  Result<scope::Written> dup = scope::with_write(twice);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().display(), "archive: \"x\" is given twice");
  EXPECT_EQ(seen, (std::vector<std::string>{"b1"}));  // the first of equal names is the first given
}

TEST(ArchiveScope, AFailedSaveLeavesNothingForTheNext) {
  CustomRoot failing([] {
    return as_entry(intern_raw(&kA, []() -> Result<Bytes> { return Error::message("stop"); }));
  });
  NamedRoot bad[] = {{"r", &failing}};
  ASSERT_FALSE(scope::with_write(bad).ok());

  CustomRoot fine([] { return as_entry(intern_raw(&kB, [] { return Bytes{7}; })); });
  NamedRoot good[] = {{"r", &fine}};
  Result<scope::Written> r = scope::with_write(good);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0].id, 0u);
  EXPECT_EQ(r->records[0].payload, Bytes{7});
}

// A fresh registry with one node at the origin and a POI1 sub-mesh on it.
SubMeshHandle point_support(const CoordsHandle& c) {
  {
    auto g = c.write();
    EXPECT_TRUE(g->add_node(std::vector<double>{0.0, 0.0}).ok());
  }
  return SubMeshHandle::adopt(std::move(SubMesh::poi1_from_node_ids(c, std::vector<NodeId>{0})).value());
}

CoordsHandle registry() { return CoordsHandle::adopt(std::move(Coords::create(2)).value()); }

TEST(ArchiveRecords, LiteralBlockRecordBytes) {
  CoordsHandle a = registry(), b = registry(), c = registry();
  SubMeshHandle support = point_support(c);
  Coo coo{1, 1, {0}, {0}, {2.0}};
  SubMatrix block = std::move(SubMatrix::from_coo(support, support, {"f_x"}, {"u_x"}, DofOrdering::NodesThenVars,
                                                  Symmetry::full(), coo))
                        .value();
  block.set_physics({Physics::Mechanical});
  SubMatrixHandle h = SubMatrixHandle::adopt(std::move(block));

  // Three registries first, so the support is object 3 and the block 4.
  HandleRoot<Coords> ra(a), rb(b), rc(c);
  HandleRoot<SubMesh> rd(support);
  HandleRoot<SubMatrix> re(h);
  NamedRoot named[] = {{"a", &ra}, {"b", &rb}, {"c", &rc}, {"d", &rd}, {"e", &re}};
  Result<scope::Written> r = scope::with_write(named);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const Record& rec = r->records.back();
  EXPECT_EQ(rec.id, 4u);
  EXPECT_EQ(rec.type_name, "SubMatrix");
  EXPECT_EQ(rec.payload, (Bytes{3, 3,  1,  3, 102, 95, 120, 1, 3, 117, 95, 120, 1, 1, 1, 1, 0, 1, 0, 1,
                                0, 0,  0,  0, 0,   0,  0,   64, 0, 0,  1,  0,   0, 0, 0, 0, 0, 0, 240, 63}));
}

TEST(ArchiveRecords, HalfSymmetryStoresItsPairId) {
  CoordsHandle c = registry();
  SubMeshHandle support = point_support(c);
  SubMatrixHandle h = SubMatrixHandle::adopt(std::move(SubMatrix::create(support, support, {"f"}, {"u"},
                                                                         DofOrdering::VarsThenNodes,
                                                                         Symmetry::half(300)))
                                                 .value());
  HandleRoot<SubMatrix> root(h);
  NamedRoot named[] = {{"m", &root}};
  Result<scope::Written> r = scope::with_write(named);
  ASSERT_TRUE(r.ok());
  const Bytes& p = r->records.back().payload;
  // supports (1 1), "f", "u", ordering 0, sizes 1 1, three empty lists,
  // then the symmetry: Half and 300.
  const Bytes head = {1, 1, 1, 1, 'f', 1, 1, 'u', 0, 1, 1, 0, 0, 0, 1, 0xFB, 0x2C, 0x01};
  ASSERT_GE(p.size(), head.size());
  EXPECT_EQ(Bytes(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
}

}  // namespace
