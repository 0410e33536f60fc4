// The byte forms of the shared kinds and containers, and the typed handle
// writer and reader every form uses.
//
// `Portable<T>` is the record of a shared kind T:
//   static Result<Bytes> to_bytes(const T&);   // T read-locked by the caller
//   static Result<T> from_bytes(ByteSpan);     // inside a load only
// A reader validates everything it rebuilds (sizes, indices, node ids,
// value counts) and fails with a serialization error rather than hand out
// an object that a later operation could read out of bounds.
//
// `Container<C>` is the inline form of an aggregate stored under a root:
//   static Result<Bytes> to_payload(const C&);
//   static Result<C> from_payload(ByteSpan);   // inside a load only
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec.hpp"
#include "codec/handle_ids.hpp"
#include "containers/coords.hpp"
#include "containers/element_field.hpp"
#include "containers/evolution.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/matrix.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"

namespace ror::archive {

template <class T>
struct Portable;

// The id of the object behind `h` in the running save, its record produced
// on first sight. Errors come back as they are; a record writer that meets
// one reports it through `write_handle`.
template <HandleTarget T>
Result<std::uint32_t> intern_handle(const Handle<T>& h) {
  return scope::intern(
      h.id(), T::kHandleName, [&] { return h.display(); },
      [&]() -> Result<Bytes> {
        auto g = h.read();
        return Portable<T>::to_bytes(*g);
      });
}

// Writes the id of `h` into a record being encoded. A failure of the
// interning becomes this record's own fault: a serialization error with
// the error's display text.
template <HandleTarget T>
Status write_handle(Writer& w, const Handle<T>& h) {
  Result<std::uint32_t> id = intern_handle(h);
  if (!id.ok()) return custom_fault(id.error());
  w.u32(*id);
  return {};
}

// Reads one object id and returns the registered object of kind T. A
// fault of the id itself is reported as such; an id not registered yet,
// or naming an object of another kind, is this record's custom fault.
template <HandleTarget T>
Result<Handle<T>> read_handle(Reader& r) {
  const std::uint32_t id = ROR_TRY(r.u32());
  Result<AnyHandle> any = scope::lookup(id);
  if (!any.ok()) return custom_fault(any.error());
  if (!any->is<T>())
    return custom_fault(Error::message("object #" + std::to_string(id) + " is not a " + T::kHandleName));
  return any->as<T>();
}

// A list field of handles: the count, then each id, in order, repeats
// kept.
template <class Handles>
Status write_handles(Writer& w, const Handles& handles) {
  w.u64(handles.size());
  for (const auto& h : handles) ROR_TRY(write_handle(w, h));
  return {};
}

// Reads such a list back, every id through the handle reader.
template <HandleTarget T>
Result<std::vector<Handle<T>>> read_handles(Reader& r) {
  const std::uint64_t n = ROR_TRY(r.u64());
  std::vector<Handle<T>> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(ROR_TRY(read_handle<T>(r)));
  return out;
}

// Writes the inline form of a container (an aggregate of zone handles):
// one field, the list of its zones' ids, in zone order, repeats kept.
template <class C>
Result<Bytes> write_zones(const C& c) {
  Writer w;
  ROR_TRY(write_handles(w, c.subs));
  return w.take();
}

template <class H>
struct HandleTargetOf;
template <class T>
struct HandleTargetOf<Handle<T>> {
  using type = T;
};

// Reads the inline form back: every id through the handle reader, every
// zone through the container's own admission test (a mesh's zones on one
// registry ...), whose refusal fails the load.
template <class C>
Result<C> read_zones(ByteSpan payload, const char* what) {
  using Part = typename HandleTargetOf<typename C::PartHandle>::type;
  Reader r(payload, what);
  const std::uint64_t n = ROR_TRY(r.u64());
  C c;
  for (std::uint64_t i = 0; i < n; ++i) {
    Handle<Part> h = ROR_TRY(read_handle<Part>(r));
    if (Status s = c.add_sub(std::move(h)); !s.ok())
      return Error::serialization(std::string(C::kName) + ": " + s.error().display());
  }
  return c;
}

// The shared kinds and containers this build stores. Each specialisation
// is defined with its kind's other records (archive/records_*.cpp); those
// of the models, which sit above this layer, are declared in
// archive/model_records.hpp.
#define ROR_ARCHIVE_PORTABLE(T)              \
  template <>                                \
  struct Portable<T> {                       \
    static Result<Bytes> to_bytes(const T&); \
    static Result<T> from_bytes(ByteSpan);   \
  };
#define ROR_ARCHIVE_CONTAINER(C)                \
  template <>                                   \
  struct Container<C> {                         \
    static Result<Bytes> to_payload(const C&);  \
    static Result<C> from_payload(ByteSpan);    \
  };

template <class C>
struct Container;

// The inline forms of field zones: a zone record's payload, and the
// payload of a field sample inside a curve record.
Status write_zone(Writer& w, const SubNodeField& z);
Status write_zone(Writer& w, const SubElementField& z);
Result<SubNodeField> read_node_zone(Reader& r);
Result<SubElementField> read_element_zone(Reader& r);

ROR_ARCHIVE_PORTABLE(Coords)
ROR_ARCHIVE_PORTABLE(SubMesh)
ROR_ARCHIVE_PORTABLE(SubFiniteElementSpace)
ROR_ARCHIVE_PORTABLE(SubNodeField)
ROR_ARCHIVE_PORTABLE(SubElementField)
ROR_ARCHIVE_PORTABLE(SubMatrix)
ROR_ARCHIVE_PORTABLE(SubEvolution)
ROR_ARCHIVE_CONTAINER(Mesh)
ROR_ARCHIVE_CONTAINER(FiniteElementSpace)
ROR_ARCHIVE_CONTAINER(NodeField)
ROR_ARCHIVE_CONTAINER(ElementField)
ROR_ARCHIVE_CONTAINER(Matrix)
ROR_ARCHIVE_CONTAINER(Evolution)


}  // namespace ror::archive
