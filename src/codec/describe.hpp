// The vocabulary a record uses to describe its fields once, for both the
// writer and the reader of its archive form (record.hpp walks it).
//
// A record is a plain struct whose fields are listed, in archive order, by
// one static member template:
//
//   struct TrussRecord {
//     static constexpr std::string_view kName = "Truss";  // "struct Truss with 3 elements"
//     SpaceRecord space;           // spliced: its two fields are this record's first two
//     std::uint64_t space_dim = 0;
//     template <class Self, class V>
//     static Status describe(Self& r, V& v) {
//       ROR_TRY(SpaceRecord::describe(r.space, v));
//       return v(r.space_dim);
//     }
//   };
//
// `Self` is the record, const while it is written; `v(fields...)` takes
// the next fields in order, each encoded by its type (record.hpp lists
// the types); `v.check(fn)` runs fn (a Status-returning check) when the
// record is read, at that point of the reading, and nothing when it is
// written. The field count in the record's name is counted from the same
// description. A field of a described type is a nested record: inline in
// its parent, or read by a reader of its own (naming it in a cut-short
// fault) when it has a kName.
//
// This header is light on purpose: record declarations include it, only
// the .cpp files that write or read records include record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/handle.hpp"

namespace ror::archive {

// An enumeration field (or an integer with a fixed range), encoded as its
// variant index below `count`; a larger index fails the read.
template <class E>
struct VariantField {
  E& value;
  std::uint32_t count;
};

template <class E>
VariantField<E> as_variant(E& value, std::size_t count) {
  return {value, static_cast<std::uint32_t>(count)};
}

// A handle field: the id of the shared object in the running save or
// load. Empty only while the record that holds it is being read (a
// handle has no empty state of its own).
template <HandleTarget T>
class Ref {
 public:
  Ref() = default;
  Ref(Handle<T> h) : h_(std::move(h)) {}  // implicit: records are filled from handles

  const Handle<T>& operator*() const { return *h_; }
  const Handle<T>* operator->() const { return &*h_; }

 private:
  std::optional<Handle<T>> h_;
};

// A list field of a possibly large array: a record being written borrows
// the object's own array (no copy), a record being read owns the list it
// read.
template <class T, class Vec = std::vector<T>>
class List {
 public:
  List() = default;
  List(std::span<const T> borrowed) : view_(borrowed) {}  // implicit, as Ref

  std::span<const T> view() const { return owned_.empty() ? view_ : std::span<const T>(owned_); }
  void set(Vec read) { owned_ = std::move(read); }
  // The list read, moved out of the record.
  Vec take() { return std::move(owned_); }

 private:
  std::span<const T> view_;
  Vec owned_;
};

}  // namespace ror::archive
