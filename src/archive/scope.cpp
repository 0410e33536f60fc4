/*
 * Turns named roots into records and entries on a save, and rebuilds live roots from them on a
 * load. On the write side an id table stays alive while each root builds its entry, and the
 * records gathered on the way are taken out at the end. On the read side each record's type name
 * selects a row of function pointers, and the rebuilt handle is published under its id. Roots are
 * resolved after that, by id for shared objects, by container tag for inline payloads, or as the
 * plain value itself.
 */
#include "archive/scope.hpp"

#include <algorithm>

#include "archive/model_records.hpp"
#include "core/format.hpp"

namespace ror::archive::scope {

namespace {

// ---- the kinds a load can rebuild ----------------------------------------

template <class T>
Result<AnyHandle> rebuild_object(ByteSpan payload) {
  // A decoding error returns here, so a handle only ever adopts a completely rebuilt object.
  T object = ROR_TRY(Portable<T>::from_bytes(payload));
  return AnyHandle(Handle<T>::adopt(std::move(object)));
}

template <class T>
bool holds(const AnyHandle& h) {
  return h.is<T>();
}

// Call only after `holds<T>` has accepted the handle, as `build_root` does.
template <class T>
Root root_of(const AnyHandle& h) {
  return Root(h.as<T>());
}

// One row of type-erased operations. T is fixed when the row is instantiated, so the loader can
// work from the type name read in the file.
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

// A kind becomes loadable by getting a row here. The names must differ, because the lookup stops
// at the first match.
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

// The result points into the constant table, so it stays valid for the whole program; null means
// the name cannot be rebuilt.
const RecordKind* record_kind_named(std::string_view name) {
  for (const RecordKind& k : kRecordKinds)
    if (k.name == name && k.rebuild) return &k;
  return nullptr;
}

template <class C>
Result<Root> rebuild_container(ByteSpan payload) {
  return Root(ROR_TRY(Container<C>::from_payload(payload)));
}

// Needs no `holds` or `root` step, since `rebuild` goes straight from payload to finished root.
struct InlineKind {
  std::string_view tag;
  Result<Root> (*rebuild)(ByteSpan);
};

// The tags are the same `kName` constants that `ContainerRoot` writes, which is what makes a saved
// container find its row again.
constexpr InlineKind kInlineKinds[] = {
    {Mesh::kName, &rebuild_container<Mesh>},
    {FiniteElementSpace::kName, &rebuild_container<FiniteElementSpace>},
    {NodeField::kName, &rebuild_container<NodeField>},
    {ElementField::kName, &rebuild_container<ElementField>},
    {Evolution::kName, &rebuild_container<Evolution>},
    {Model::kName, &rebuild_container<Model>},
    {Matrix::kName, &rebuild_container<Matrix>},
};

// Where a fault lies, for the loader's message.
std::string root_place(std::string_view name, const EntryView& entry) {
  if (const auto* in = std::get_if<InlineView>(&entry)) return fmt::format("root \"{}\" ({})", name, in->tag);
  return fmt::format("root \"{}\"", name);
}

Result<Root> build_root(const ReadIds& ids, const EntryView& entry, std::string_view writer_version) {
  if (const auto* o = std::get_if<ObjectRef>(&entry)) {
    const auto* found = ids.find(o->id);
    if (!found) return Error::serialization(fmt::format("it points at object #{}, which no record defines", o->id));
    const auto& [type_name, object] = *found;
    const RecordKind* k = record_kind_named(type_name);
    // The name only selects the row; `holds` then confirms that the published handle really has
    // that type before `root` converts it.
    if (!k || !k->holds(object))
      return Error::serialization(fmt::format("record #{} tagged \"{}\" does not hold a {}", o->id, type_name, type_name));
    return k->root(object);
  }
  if (const auto* in = std::get_if<InlineView>(&entry)) {
    for (const InlineKind& k : kInlineKinds)
      if (k.tag == in->tag && k.rebuild) return k.rebuild(in->payload);
    return unknown_type(in->tag, writer_version);
  }
  // The other two alternatives have returned above, so the entry must hold a Value here.
  return Root(std::get<Value>(entry));
}

}  // namespace

// ---- write side ------------------------------------------------------------

Result<Written> with_write(std::span<const NamedRoot> roots, const Cancel& cancel) {
  // Must exist before the first `to_entry`: handle roots intern without being passed a table.
  // Early returns below destroy it too.
  WriteIds ids;

  // Sorts pointers because the caller's roots are borrowed and const. Ids then do not depend on
  // the order given: roots passed as "b", "a" are numbered from "a" first.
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
    ROR_TRY(cancel.check());
  }
  // Taken after the last root, as any root may still add records.
  out.records = ids.take_records();
  return out;
}

// ---- read side -------------------------------------------------------------

Status check_record_type(std::string_view type_name) {
  if (!record_kind_named(type_name)) return unknown_type(type_name, kWriterVersion);
  return {};
}

Result<Objects> with_read(std::span<const RecordView> records, const EntryViewMap& roots,
                          std::string_view writer_version, const Cancel& cancel) {
  ReadIds ids;
  for (const RecordView& rec : records) {
    ROR_TRY(cancel.check());
    const RecordKind* k = record_kind_named(rec.type_name);
    if (!k) return located(unknown_type(rec.type_name, writer_version), record_place(rec.id, rec.type_name));
    // Registries come back with every use count at 0 and each sub-mesh
    // counts its own cells as it is rebuilt (its records come later), so
    // the counts after a load are the loaded cells' node occurrences.
    Result<AnyHandle> object = k->rebuild(rec.payload);
    if (!object.ok()) return located(std::move(object).error(), record_place(rec.id, rec.type_name));
    // Published only once rebuilt, so a payload can refer only to records earlier in the file. The
    // writer's completion order provides this.
    ROR_TRY(publish(rec.id, rec.type_name, std::move(*object)));
  }
  Objects out;
  // Runs after all records are published, because container payloads such as a Model's list of
  // sub-model ids refer to them. A failing root discards the whole result.
  for (const auto& [name, entry] : roots) {
    Result<Root> root = build_root(ids, entry, writer_version);
    if (!root.ok()) return located(std::move(root).error(), root_place(name, entry));
    out.emplace(name, std::move(*root));
  }
  return out;
}

}  // namespace ror::archive::scope
