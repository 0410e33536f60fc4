#include "archive/scope.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "codec/portable.hpp"
#include "core/format.hpp"

namespace ror::archive::scope {

namespace {

// ---- the two per-thread slots ------------------------------------------

struct Slot {
  const char* type_name;         // while pending
  std::optional<Record> record;  // once finished
};

struct WriteScope {
  boost::unordered_flat_map<const void*, std::uint32_t> ids;
  std::vector<Slot> slots;  // indexed by id
  std::vector<std::uint32_t> done_order;
};

struct ReadScope {
  boost::unordered_flat_map<std::uint32_t, std::pair<std::string, AnyHandle>> by_id;
};

thread_local std::unique_ptr<WriteScope> t_write;
thread_local std::unique_ptr<ReadScope> t_read;

// Fills a slot for the length of one save or load; empties it on every
// way out, a scope left behind by an earlier run being replaced.
template <class S>
class Installed {
 public:
  explicit Installed(std::unique_ptr<S>& slot) : slot_(slot) { slot_ = std::make_unique<S>(); }
  ~Installed() { slot_.reset(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  std::unique_ptr<S>& slot_;
};

constexpr std::uint64_t kMaxObjects = std::uint64_t{1} << 32;

// ---- the kinds a load can rebuild ----------------------------------------

template <class T>
Result<AnyHandle> rebuild_object(ByteSpan payload) {
  T object = ROR_TRY(Portable<T>::from_bytes(payload));
  return AnyHandle(Handle<T>::adopt(std::move(object)));
}

template <class T>
bool holds(const AnyHandle& h) {
  return h.is<T>();
}

template <class T>
Root root_of(const AnyHandle& h) {
  return Root(h.as<T>());
}

struct RecordKind {
  std::string_view name;
  // Null for a kind this build cannot store yet: such a record is refused
  // like an unknown type.
  Result<AnyHandle> (*rebuild)(ByteSpan);
  bool (*holds)(const AnyHandle&);
  Root (*root)(const AnyHandle&);
};

template <class T>
constexpr RecordKind record_kind() {
  return {T::kHandleName, &rebuild_object<T>, &holds<T>, &root_of<T>};
}

constexpr RecordKind kRecordKinds[] = {
    record_kind<Coords>(),
    record_kind<SubMesh>(),
    record_kind<SubFiniteElementSpace>(),
    record_kind<SubNodeField>(),
    record_kind<SubElementField>(),
    record_kind<SubModel>(),
    record_kind<SubMatrix>(),
    record_kind<SubEvolution>(),
};

const RecordKind* record_kind_named(std::string_view name) {
  for (const RecordKind& k : kRecordKinds)
    if (k.name == name && k.rebuild) return &k;
  return nullptr;
}

template <class C>
Result<Root> rebuild_container(ByteSpan payload) {
  return Root(ROR_TRY(Container<C>::from_payload(payload)));
}

struct InlineKind {
  std::string_view tag;
  Result<Root> (*rebuild)(ByteSpan);
};

constexpr InlineKind kInlineKinds[] = {
    {Mesh::kName, &rebuild_container<Mesh>},
    {FiniteElementSpace::kName, &rebuild_container<FiniteElementSpace>},
    {NodeField::kName, &rebuild_container<NodeField>},
    {ElementField::kName, &rebuild_container<ElementField>},
    {Evolution::kName, &rebuild_container<Evolution>},
    {Model::kName, &rebuild_container<Model>},
    {Matrix::kName, &rebuild_container<Matrix>},
};

Error unknown_type(std::string_view name) {
  return fail("archive: unknown object type \"{}\" — the file was written by a build that knows a type this one does not",
              name);
}

Result<Root> build_root(const EntryView& entry) {
  if (const auto* o = std::get_if<ObjectRef>(&entry)) {
    auto it = t_read->by_id.find(o->id);
    if (it == t_read->by_id.end()) return fail("archive: root points at unknown object #{}", o->id);
    const auto& [type_name, object] = it->second;
    const RecordKind* k = record_kind_named(type_name);
    if (!k || !k->holds(object))
      return fail("archive: a record tagged \"{}\" does not hold a {} — the file is damaged", type_name, type_name);
    return k->root(object);
  }
  if (const auto* in = std::get_if<InlineView>(&entry)) {
    for (const InlineKind& k : kInlineKinds)
      if (k.tag == in->tag && k.rebuild) return k.rebuild(in->payload);
    return unknown_type(in->tag);
  }
  return Root(std::get<Value>(entry));
}

}  // namespace

Error no_scope_error() {
  return Error::message(
      "a Handle can only be serialized inside an archive: its value is an address, which means nothing outside "
      "this process. Use archive::save / archive::load.");
}

// ---- write side ------------------------------------------------------------

Result<std::uint32_t> intern(const void* address, const char* type_name, FunctionRef<std::string()> display,
                             FunctionRef<Result<Bytes>()> produce) {
  WriteScope* s = t_write.get();
  if (!s) return no_scope_error();
  if (auto it = s->ids.find(address); it != s->ids.end()) {
    const Slot& slot = s->slots[it->second];
    if (!slot.record)
      return fail(
          "the object graph has a cycle: {} refers back to itself through its own contents. Only recomputable "
          "caches may point backwards, and caches are not written.",
          display());
    return it->second;
  }
  if (s->slots.size() >= kMaxObjects) return Error::message("more than 4 billion objects in one archive");
  const auto id = static_cast<std::uint32_t>(s->slots.size());
  s->ids.emplace(address, id);
  s->slots.push_back(Slot{type_name, std::nullopt});

  // No reference into the scope is kept while the bytes are produced: the
  // object's writer interns its own handles through this same scope.
  Result<Bytes> bytes = produce();
  if (!bytes.ok()) return std::move(bytes).error();  // the slot stays pending; the save fails

  s = t_write.get();
  s->slots[id].record = Record{std::move(bytes).value(), type_name, id};
  s->done_order.push_back(id);
  return id;
}

Result<Written> with_write(std::span<const NamedRoot> roots) {
  Installed<WriteScope> installed(t_write);

  std::vector<const NamedRoot*> order;
  order.reserve(roots.size());
  for (const NamedRoot& r : roots) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(),
                   [](const NamedRoot* a, const NamedRoot* b) { return a->name < b->name; });

  Written out;
  for (const NamedRoot* r : order) {
    if (out.roots.contains(r->name)) return fail("archive: \"{}\" is given twice", r->name);
    Entry e = ROR_TRY(r->root->to_entry());
    out.roots.emplace(r->name, std::move(e));
  }
  WriteScope& s = *t_write;
  out.records.reserve(s.done_order.size());
  for (std::uint32_t id : s.done_order) out.records.push_back(std::move(*s.slots[id].record));
  return out;
}

// ---- read side -------------------------------------------------------------

Status publish(std::uint32_t id, std::string type_name, AnyHandle object) {
  ReadScope* s = t_read.get();
  if (!s) return no_scope_error();
  s->by_id.insert_or_assign(id, std::make_pair(std::move(type_name), std::move(object)));
  return {};
}

Result<AnyHandle> lookup(std::uint32_t id) {
  const ReadScope* s = t_read.get();
  if (!s) return no_scope_error();
  auto it = s->by_id.find(id);
  if (it == s->by_id.end())
    return fail(
        "archive: object #{} is referenced before it is defined — the file is damaged or was written by another "
        "tool",
        id);
  return it->second.second;
}

Result<Objects> with_read(std::span<const RecordView> records, const EntryViewMap& roots) {
  Installed<ReadScope> installed(t_read);
  for (const RecordView& rec : records) {
    const RecordKind* k = record_kind_named(rec.type_name);
    if (!k) return unknown_type(rec.type_name);
    // Registries come back with every use count at 0 and each sub-mesh
    // counts its own cells as it is rebuilt (its records come later), so
    // the counts after a load are the loaded cells' node occurrences.
    AnyHandle object = ROR_TRY(k->rebuild(rec.payload));
    ROR_TRY(publish(rec.id, rec.type_name, std::move(object)));
  }
  Objects out;
  for (const auto& [name, entry] : roots) out.emplace(name, ROR_TRY(build_root(entry)));
  return out;
}

}  // namespace ror::archive::scope
