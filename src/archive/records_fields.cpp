// Records of field zones and the inline forms of fields.
//
//   SubNodeField     support: SubMesh id | components: list of text |
//                    values: list of f64 (node-major)
//   SubElementField  support: SubFiniteElementSpace id | components: list
//                    of text | n_cells: u64 | n_gauss: u64 | values: list
//                    of f64 (cell, then Gauss point, then component)
//   NodeField, ElementField  subs: list of zone ids
#include "codec/portable.hpp"
#include "codec/record.hpp"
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

struct NodeZoneRecord {
  static constexpr std::string_view kName = "SubNodeField";
  Ref<SubMesh> support;
  ComponentNames components;
  List<double, FieldValues> values;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.support, r.components, r.values);
  }
};

struct ElementZoneRecord {
  static constexpr std::string_view kName = "SubElementField";
  Ref<SubFiniteElementSpace> support;
  ComponentNames components;
  std::uint64_t n_cells = 0;
  std::uint64_t n_gauss = 0;
  List<double, FieldValues> values;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    return v(r.support, r.components, r.n_cells, r.n_gauss, r.values);
  }
};

NodeZoneRecord record_of(const SubNodeField& z) { return {z.support(), z.components(), z.values()}; }
ElementZoneRecord record_of(const SubElementField& z) {
  return {z.support(), z.components(), z.n_cells(), z.n_gauss(), z.values()};
}

// from_parts checks the names, the POI1 support and rows × components
// values, and seals the support again.
Result<SubNodeField> zone_of(NodeZoneRecord r) {
  return as_load_error(SubNodeField::from_parts(*r.support, std::move(r.components), r.values.take()));
}

// from_parts checks the names and the counts against the sub-space (the
// sub-space's own record sealed its sub-mesh).
Result<SubElementField> zone_of(ElementZoneRecord r) {
  return as_load_error(SubElementField::from_parts(*r.support, std::move(r.components),
                                                   static_cast<std::size_t>(r.n_cells),
                                                   static_cast<std::size_t>(r.n_gauss), r.values.take()));
}

}  // namespace

Status write_zone(Writer& w, const SubNodeField& z) { return write_record(w, record_of(z)); }

Result<SubNodeField> read_node_zone(Reader& r) {
  NodeZoneRecord z;
  ROR_TRY(read_fields(r, z));
  return zone_of(std::move(z));
}

Status write_zone(Writer& w, const SubElementField& z) { return write_record(w, record_of(z)); }

Result<SubElementField> read_element_zone(Reader& r) {
  ElementZoneRecord z;
  ROR_TRY(read_fields(r, z));
  return zone_of(std::move(z));
}

Result<Bytes> Portable<SubNodeField>::to_bytes(const SubNodeField& z) { return record_bytes(record_of(z)); }

Result<SubNodeField> Portable<SubNodeField>::from_bytes(ByteSpan payload) {
  return zone_of(ROR_TRY(read_record<NodeZoneRecord>(payload)));
}

Result<Bytes> Portable<SubElementField>::to_bytes(const SubElementField& z) { return record_bytes(record_of(z)); }

Result<SubElementField> Portable<SubElementField>::from_bytes(ByteSpan payload) {
  return zone_of(ROR_TRY(read_record<ElementZoneRecord>(payload)));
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
