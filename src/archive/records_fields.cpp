// Records of field zones and the inline forms of fields.
//
//   SubNodeField     support: SubMesh id | components: list of text |
//                    values: list of f64 (node-major)
//   SubElementField  support: SubFiniteElementSpace id | components: list
//                    of text | n_cells: u64 | n_gauss: u64 | values: list
//                    of f64 (cell, then Gauss point, then component)
//   NodeField, ElementField  subs: list of zone ids
#include "codec/portable.hpp"
#include "core/format.hpp"

namespace ror::archive {

namespace {

// A zone's own refusal (names, sizes) as a load failure.
template <class T>
Result<T> as_load_error(Result<T> r) {
  if (r.ok()) return r;
  if (r.error().kind() == ErrorKind::Serialization) return r;
  return Error::serialization(r.error().display());
}

}  // namespace

Status write_zone(Writer& w, const SubNodeField& z) {
  ROR_TRY(write_handle(w, z.support()));
  w.texts(z.components());
  w.f64s(z.values());
  return {};
}

Result<SubNodeField> read_node_zone(Reader& r) {
  SubMeshHandle support = ROR_TRY(read_handle<SubMesh>(r));
  ComponentNames components = ROR_TRY(r.texts());
  FieldValues values = ROR_TRY(r.f64s<FieldValues>());
  // from_parts checks the names, the POI1 support and rows × components
  // values, and seals the support again.
  return as_load_error(SubNodeField::from_parts(std::move(support), std::move(components), std::move(values)));
}

Status write_zone(Writer& w, const SubElementField& z) {
  ROR_TRY(write_handle(w, z.support()));
  w.texts(z.components());
  w.u64(z.n_cells());
  w.u64(z.n_gauss());
  w.f64s(z.values());
  return {};
}

Result<SubElementField> read_element_zone(Reader& r) {
  SubFiniteElementSpaceHandle support = ROR_TRY(read_handle<SubFiniteElementSpace>(r));
  ComponentNames components = ROR_TRY(r.texts());
  const std::uint64_t n_cells = ROR_TRY(r.u64());
  const std::uint64_t n_gauss = ROR_TRY(r.u64());
  FieldValues values = ROR_TRY(r.f64s<FieldValues>());
  // from_parts checks the names and the counts against the sub-space (the
  // sub-space's own record sealed its sub-mesh).
  return as_load_error(SubElementField::from_parts(std::move(support), std::move(components),
                                                   static_cast<std::size_t>(n_cells),
                                                   static_cast<std::size_t>(n_gauss), std::move(values)));
}

Result<Bytes> Portable<SubNodeField>::to_bytes(const SubNodeField& z) {
  Writer w;
  ROR_TRY(write_zone(w, z));
  return w.take();
}

Result<SubNodeField> Portable<SubNodeField>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubNodeField with 3 elements");
  return read_node_zone(r);
}

Result<Bytes> Portable<SubElementField>::to_bytes(const SubElementField& z) {
  Writer w;
  ROR_TRY(write_zone(w, z));
  return w.take();
}

Result<SubElementField> Portable<SubElementField>::from_bytes(ByteSpan payload) {
  Reader r(payload, "struct SubElementField with 5 elements");
  return read_element_zone(r);
}

Result<Bytes> Container<NodeField>::to_payload(const NodeField& f) { return write_zones(f); }

Result<NodeField> Container<NodeField>::from_payload(ByteSpan payload) {
  return read_zones<NodeField>(payload, "struct NodeField with 1 element");
}

Result<Bytes> Container<ElementField>::to_payload(const ElementField& f) { return write_zones(f); }

// Zones are taken as listed, repeats included: add_sub builds such fields
// too, and every one that can be saved must load again.
Result<ElementField> Container<ElementField>::from_payload(ByteSpan payload) {
  return read_zones<ElementField>(payload, "struct ElementField with 1 element");
}

}  // namespace ror::archive
