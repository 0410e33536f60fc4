// Aggregates: the multi-zone containers (Mesh, FiniteElementSpace,
// NodeField, ElementField, Matrix, Model, Evolution), each an ordered list
// of handles to single-zone parts. Parts are shared, never copied:
// combining aggregates produces fresh lists of handles to the same parts.
//
// A container derives from Aggregate<Part, Self> and may define
//   static constexpr const char* kName;      // "Mesh"
//   static constexpr const char* kPartNoun;  // "submesh(es)"
//   Status check_push(const Handle<Part>&) const;   // admission test
//   std::optional<std::string> display_extra() const;  // ", 7 cell(s) total"
//   void parts_added();                      // drop caches derived from parts
// Parts render their debug form with `std::string debug(bool pretty) const`.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/debug.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"

namespace ror {

// Indices of the offered identities that are not yet present, in order,
// skipping repeats within the offer too (linear scan for small lists, a
// hash set from 17 entries on).
std::vector<std::size_t> new_identities(std::span<const void* const> present, std::span<const void* const> offered);

std::string index_out_of_bounds(std::size_t i, std::size_t len);
// "{name}: {n} {noun}", then for a non-empty list " [#id, #id, #id]" with
// the short identities of the first three parts and ", … +{k}" for the rest.
std::string list_display(const char* name, const char* noun, std::span<const void* const> ids);
// Appends "── [i] {handle} ──\n", then `text` line by line, each line
// indented by two spaces (a carriage return before a line feed dropped).
void append_framed_part(std::string& out, std::size_t i, const std::string& handle, std::string_view text);
// "expected a unitary {} (exactly one {}), found {}"
std::string not_unitary(const char* name, const char* noun, std::size_t count);

template <class Part, class Self>
class Aggregate {
 public:
  using PartHandle = Handle<Part>;

  std::vector<PartHandle> subs;

  std::size_t size() const { return subs.size(); }
  bool empty() const { return subs.empty(); }

  Status check_push(const PartHandle&) const { return {}; }
  std::optional<std::string> display_extra() const { return std::nullopt; }
  void parts_added() {}

  Status add_sub(PartHandle p) {
    ROR_TRY(self().check_push(p));
    subs.push_back(std::move(p));
    return {};
  }

  Status add_subs(const Self& other) {
    // Copy first: `other` may be this very aggregate.
    std::vector<PartHandle> parts = other.subs;
    self().parts_added();
    for (auto& p : parts) ROR_TRY(add_sub(std::move(p)));
    return {};
  }

  Result<PartHandle> get(std::size_t i) const {
    if (i >= subs.size()) return Error::message(index_out_of_bounds(i, subs.size()));
    return subs[i];
  }

  Status try_extend_from(std::span<const PartHandle> parts) {
    if (parts.empty()) return {};
    ROR_TRY(self().check_push(parts.front()));
    std::vector<const void*> present, offered;
    present.reserve(subs.size());
    offered.reserve(parts.size());
    for (const auto& s : subs) present.push_back(s.id());
    for (const auto& p : parts) offered.push_back(p.id());
    for (std::size_t i : new_identities(present, offered)) subs.push_back(parts[i]);
    return {};
  }

  static Result<Self> merge(const Self& a, const Self& b) {
    Self out;
    ROR_TRY(out.try_extend_from(a.subs));
    ROR_TRY(out.try_extend_from(b.subs));
    return out;
  }

  Result<Self> subset(std::span<const std::size_t> indices) const {
    Self out;
    for (std::size_t i : indices) {
      if (i >= subs.size()) return Error::message(index_out_of_bounds(i, subs.size()));
      ROR_TRY(out.add_sub(subs[i]));
    }
    return out;
  }

  static Result<Self> union_sub(const Self& agg, const PartHandle& part) {
    Self out;
    ROR_TRY(out.try_extend_from(agg.subs));
    for (const auto& s : out.subs)
      if (same(s, part)) return out;
    ROR_TRY(out.add_sub(part));
    return out;
  }

  static Result<Self> union_sub_first(const PartHandle& part, const Self& agg) {
    Self out;
    ROR_TRY(out.add_sub(part));
    ROR_TRY(out.try_extend_from(agg.subs));
    return out;
  }

  // The head of the display line (list_display over the parts).
  std::string display_head() const {
    std::vector<const void*> ids;
    ids.reserve(subs.size());
    for (const auto& h : subs) ids.push_back(h.id());
    return list_display(Self::kName, Self::kPartNoun, ids);
  }

  // The display line, then each part's dump framed by append_framed_part
  // (one part lock at a time).
  std::string dump_parts(const DumpOptions& o) const {
    std::string out = self().display();
    out += '\n';
    for (std::size_t i = 0; i < subs.size(); ++i) {
      const std::string text = subs[i].read()->dump(o);
      append_framed_part(out, i, subs[i].display(), text);
    }
    return out;
  }

  // The one part of a one-part aggregate.
  Result<PartHandle> unit() const {
    if (subs.size() != 1) return Error::message(not_unitary(Self::kName, Self::kPartNoun, subs.size()));
    return subs.front();
  }

  // Name { count: n, summary: ..., items: {<Part #id>: Part {...}, ...} }
  std::string debug(bool pretty) const {
    dbg::Struct s(Self::kName, pretty);
    s.field("count", std::to_string(subs.size()));
    if (auto extra = self().display_extra()) {
      std::string_view t = *extra;
      auto comma = t.find(", ");
      s.field("summary", comma == std::string_view::npos ? t : t.substr(comma + 2));
    }
    dbg::Map items(pretty);
    for (const auto& h : subs) {
      auto g = h.read();
      items.entry(h.display(), g->debug(pretty));
    }
    s.field("items", items.finish());
    return s.finish();
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace ror
