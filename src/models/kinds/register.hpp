// The one registration line of a sub-model kind: it registers the kind's
// archive writer and reader, both generated from the kind's one record
// description, so a field added to the record is written and read alike.
//
// A kind K provides
//   using Record = KRecord;                  // a described record with a kName
//                                            // (codec/describe.hpp)
//   Record record() const;                   // the object's fields
//   static Result<K> from_record(Record r);  // the object back, checked on load
// and its source file says once
//   ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Truss, Truss);
//
// from_record is the only place a kind's load checks live: a crafted file
// must never hand a kernel indices it would read out of bounds, so it
// checks what the kind's routines rely on and fails with "{...} — the
// file is damaged". Its plain errors become the record's custom fault.
//
// A new kind therefore touches: its folder models/kinds/<kind>/ (the
// class, its record and this line), its Python constructor in
// py/ops/physics_models.cpp or constraint_models.cpp, the module test's
// list of built functions, and one sample line in
// tests/cpp/models/test_kind_records.cpp (whose coverage test fails for
// a registered kind without one). The kind enumeration already lists
// every kind, the archive reaches kinds only through this registry, and
// the build takes sources by folder.
//
// Only a kind's own source file includes this header.
#pragma once

#include <concepts>
#include <memory>
#include <span>
#include <string>

#include "codec/record.hpp"
#include "models/sub_model.hpp"

namespace ror {

template <class K>
concept RecordedKind =
    std::derived_from<K, SubModelKind> && std::move_constructible<K> && archive::NamedRecord<typename K::Record> &&
    requires(const K& k, typename K::Record r) {
      { k.record() } -> std::same_as<typename K::Record>;
      { K::from_record(std::move(r)) } -> std::same_as<Result<K>>;
    };

template <RecordedKind K>
Status write_kind_record(const SubModelKind& kind, archive::Writer& w) {
  const K* k = dynamic_cast<const K*>(&kind);
  if (!k)
    return Error::message(std::string(kind.label()) +
                          ": its archive writer was registered under another kind's index — internal error");
  return archive::write_record(w, k->record());
}

template <RecordedKind K>
Result<std::unique_ptr<SubModelKind>> read_kind_record(std::span<const std::uint8_t> bytes) {
  typename K::Record r = ROR_TRY(archive::read_record<typename K::Record>(bytes));
  Result<K> k = K::from_record(std::move(r));
  if (!k.ok()) {
    if (k.error().kind() == ErrorKind::Serialization) return std::move(k).error();
    return archive::custom_fault(k.error());
  }
  return std::unique_ptr<SubModelKind>(std::make_unique<K>(std::move(k).value()));
}

#define ROR_SUB_MODEL_CAT2(a, b) a##b
#define ROR_SUB_MODEL_CAT(a, b) ROR_SUB_MODEL_CAT2(a, b)
// One line in a kind's source file: its index and its class.
#define ROR_REGISTER_SUB_MODEL_KIND(index, Kind)                                                            \
  [[maybe_unused]] static const bool ROR_SUB_MODEL_CAT(ror_sub_model_kind_registered_, __COUNTER__) = \
      ::ror::register_sub_model_kind(index, ::ror::SubModelRecordCodec{&::ror::write_kind_record<Kind>,  \
                                                                       &::ror::read_kind_record<Kind>})

}  // namespace ror
