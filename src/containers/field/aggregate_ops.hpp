// The field-wide operations of node and element fields, written once over
// the field kind. Include only from .cpp files of the field containers.
//
// A field kind F is an aggregate of Handle<F::Zone> with `add_sub` (node
// fields test the registry there, element fields append). Zone work is
// delegated to zone_ops.hpp.
//
// Locking: an operation takes one zone lock at a time, in field order,
// except the zone-parallel ones (map_subs, sum, fold_subs), whose pool
// tasks each lock their own zone. Parallel loops run isolated (see
// parallel.hpp), so a thread waiting inside one never picks up another
// zone's task and never takes a lock twice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/field.hpp"
#include "containers/field/zone_ops.hpp"
#include "core/dump.hpp"
#include "core/format.hpp"
#include "core/handle.hpp"
#include "core/parallel.hpp"

namespace ror::field_ops {

template <class Z>
using Handles = std::vector<Handle<Z>>;

// The handles in field order with later repeats of one handle removed.
template <class Z>
Handles<Z> distinct(const Handles<Z>& subs) {
  Handles<Z> out;
  out.reserve(subs.size());
  for (const auto& h : subs) {
    bool seen = false;
    for (const auto& o : out) seen = seen || same(o, h);
    if (!seen) out.push_back(h);
  }
  return out;
}

// Runs f(i) for every zone index on the pool (at least one zone per task);
// the first error recorded wins and the others are dropped.
inline Status for_each_zone(std::size_t n, FunctionRef<Status(std::size_t)> f) {
  return par::try_for_each_piece(n, 1, [&](std::size_t b, std::size_t e) -> Status {
    for (std::size_t i = b; i < e; ++i) ROR_TRY(f(i));
    return {};
  });
}

template <class F>
ComponentNames components(const F& field) {
  ComponentNames out;
  for (const auto& h : field.subs) append_new_names(out, h.read()->components());
  return out;
}

// In-place scalar operation on one component of every zone that carries
// it, one zone lock at a time, in field order. A zone listed twice changes
// once. When no zone carries the component nothing has changed, and the
// call fails.
template <class F>
Status map_component(const F& field, std::string_view name, ScalarOp op, double v) {
  if (op == ScalarOp::Div) ROR_TRY(zone_ops::check_divisor(v));
  const auto& subs = field.subs;
  bool any = false;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    bool repeat = false;
    for (std::size_t j = 0; j < i && !repeat; ++j) repeat = same(subs[j], subs[i]);
    if (repeat) continue;
    auto g = subs[i].write();
    if (auto k = find_component(g->components(), name)) {
      field_kernels::apply_scalar(g->values_mut(), g->component_count(), *k, op, v);
      any = true;
    }
  }
  if (!any) return fail("no sub-field defines component {}", name);
  return {};
}

template <class F>
Result<F> filter_components(const F& field, std::span<const std::string> names) {
  using Z = typename F::Zone;
  F out;
  for (const auto& h : field.subs) {
    std::optional<Handle<Z>> next;
    {
      auto g = h.read();
      std::size_t carried = 0;
      for (const auto& c : g->components()) carried += has_component(names, c);
      if (carried == 0) continue;
      if (carried == g->component_count())
        next = h;
      else
        next = Handle<Z>::adopt(ROR_TRY(zone_ops::select_components(*g, names)));
    }
    ROR_TRY(out.add_sub(std::move(*next)));
  }
  if (out.subs.empty()) return fail("filter_components: no zone carries any of {}", quoted_names(names));
  return out;
}

// f on every zone in parallel, each under its read lock; the new zones in
// new handles, in zone order.
template <class F>
Result<F> map_subs(const F& field, FunctionRef<Result<typename F::Zone>(const typename F::Zone&)> f) {
  using Z = typename F::Zone;
  const Handles<Z> zones = field.subs;
  std::vector<std::optional<Z>> made(zones.size());
  ROR_TRY(for_each_zone(zones.size(), [&](std::size_t i) -> Status {
    auto g = zones[i].read();
    made[i].emplace(ROR_TRY(f(*g)));
    return {};
  }));
  F out;
  for (auto& z : made) ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*z))));
  return out;
}

// Copies of the right operand's zones, each taken under its own read lock,
// so a field can be combined with itself without locking a zone twice.
template <class Z>
std::vector<Z> snapshot(const Handles<Z>& zones) {
  std::vector<Z> out;
  out.reserve(zones.size());
  for (const auto& h : zones) out.push_back(zone_ops::copy(*h.read()));
  return out;
}

// The right zone that pairs with `left` value by value: the first on the
// same support, else (element zones on two sub-spaces of one sub-mesh) the
// first whose rows are the same points. Same cells at other Gauss points
// are refused (`same_points`), never passed over: every product, sum and
// evolution of element fields pairs its zones through this one rule.
template <class Z>
Result<std::optional<std::size_t>> pair_of(const Z& left, const std::vector<Z>& right) {
  for (std::size_t j = 0; j < right.size(); ++j)
    if (left.same_support(right[j])) return std::optional<std::size_t>(j);
  for (std::size_t j = 0; j < right.size(); ++j)
    if (ROR_TRY(zone_ops::same_rows(left, right[j]))) return std::optional<std::size_t>(j);
  return std::optional<std::size_t>();
}
// One zone per left zone (merged with the first right zone on its support,
// or copied), then the right zones never paired, copied. Where only the
// right side has a zone, the result holds f.right_only of its values (its
// negation for a subtraction).
//
// The right zones are read where they are, not copied first (a copy is a
// whole extra pass over the right operand): a paired right zone is
// read-locked while the left zone's read lock is held, and a zone that is
// its own partner (`f + f`) is read through the one lock already held.
// Holding two shared locks cannot deadlock: the in-place operations hold
// one zone lock at a time, shared locks do not wait for each other, and a
// writer that waits does not hold back a new shared lock (std::shared_mutex
// on glibc prefers readers).
template <class F>
Result<F> merge_field(const F& left, const F& right, Binary f) {
  using Z = typename F::Zone;
  const Handles<Z> rights = right.subs;
  std::vector<const void*> right_support(rights.size());
  for (std::size_t j = 0; j < rights.size(); ++j) right_support[j] = rights[j].read()->support().id();
  std::vector<std::uint8_t> used(rights.size(), 0);
  F out;
  for (const auto& h : left.subs) {
    std::optional<Z> next;
    {
      auto g = h.read();
      const void* support = g->support().id();
      std::size_t j = 0;
      while (j < rights.size() && right_support[j] != support) ++j;
      // Otherwise, for a zone kind whose zones on other supports may hold
      // the same rows, the first right zone with the same rows.
      if constexpr (requires(const Z& z) { z.same_points(z); }) {
        if (j == rights.size())
          for (j = 0; j < rights.size(); ++j) {
            if (same(rights[j], h)) break;
            auto r = rights[j].read();
            if (ROR_TRY(g->same_points(*r))) break;
          }
      }
      if (j < rights.size()) {
        if (same(rights[j], h)) {
          next.emplace(ROR_TRY(zone_ops::merge_components(*g, *g, f)));
        } else {
          auto r = rights[j].read();
          next.emplace(ROR_TRY(zone_ops::merge_components(*g, *r, f)));
        }
        used[j] = 1;
      } else {
        next.emplace(zone_ops::copy(*g));
      }
    }
    ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*next))));
  }
  for (std::size_t j = 0; j < rights.size(); ++j) {
    if (used[j]) continue;
    std::optional<Z> z;
    {
      auto r = rights[j].read();
      if (f.op == Binary::Op::Sub) z.emplace(zone_ops::map_all(*r, [](double x) { return -x; }));
      else z.emplace(zone_ops::copy(*r));
    }
    ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*z))));
  }
  return out;
}

template <class F>
Result<F> merge_subfield(const F& field, const typename F::Zone& sub, Binary f) {
  using Z = typename F::Zone;
  F out;
  bool any = false;
  for (const auto& h : field.subs) {
    std::optional<Z> next;
    {
      auto g = h.read();
      if (ROR_TRY(zone_ops::same_rows(*g, sub))) {
        next.emplace(ROR_TRY(zone_ops::merge_components(*g, sub, f)));
        any = true;
      } else {
        next.emplace(zone_ops::copy(*g));
      }
    }
    ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*next))));
  }
  if (!any) return fail("merge_subfield: no zone shares the sub-field's support");
  return out;
}

template <class F>
Result<F> pscal_field(const F& left, const F& right) {
  using Z = typename F::Zone;
  const std::vector<Z> rights = snapshot(right.subs);
  F out;
  for (const auto& h : left.subs) {
    std::optional<Z> next;
    {
      auto g = h.read();
      auto j = ROR_TRY(pair_of(*g, rights));
      if (!j) continue;
      next.emplace(ROR_TRY(zone_ops::pscal(*g, rights[*j])));
    }
    ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*next))));
  }
  // Operands with zones that pair nowhere give no product at all: refused
  // rather than answered with an empty field.
  if (out.subs.empty() && !left.subs.empty())
    return fail("psca: no zone of y lies on the support of a zone of x (x has {} zone(s), y {}); zones are paired "
                "by support",
                left.subs.size(), right.subs.size());
  return out;
}

template <class F>
Result<double> dot_field(const F& left, const F& right) {
  using Z = typename F::Zone;
  const std::vector<Z> rights = snapshot(right.subs);
  double total = 0.0;
  for (const auto& h : left.subs) {
    auto g = h.read();
    if (auto j = ROR_TRY(pair_of(*g, rights))) total += ROR_TRY(zone_ops::dot(*g, rights[*j]));
  }
  return total;
}

// Zone sums in parallel (a zone without the component gives none), added in
// zone order from -0.0. A zone listed twice counts twice.
template <class F>
Result<double> sum(const F& field, std::string_view name) {
  const auto& zones = field.subs;
  std::vector<std::optional<double>> parts(zones.size());
  ROR_TRY(for_each_zone(zones.size(), [&](std::size_t i) -> Status {
    auto g = zones[i].read();
    if (has_component(g->components(), name)) parts[i] = ROR_TRY(zone_ops::sum(*g, name));
    return {};
  }));
  double total = -0.0;
  bool any = false;
  for (const auto& p : parts)
    if (p) {
      total += *p;
      any = true;
    }
  if (!any) return fail("sum: no sub-field defines component {}", name);
  return total;
}

template <class F>
double xtx(const F& field) {
  double total = 0.0;
  for (const auto& h : field.subs) total += zone_ops::xtx(*h.read());
  return total;
}

template <class F>
Result<double> xtx_components(const F& field, std::span<const std::string> names) {
  double total = 0.0;
  bool any = false;
  for (const auto& h : field.subs) {
    auto g = h.read();
    if (present_component_indices(g->components(), names).empty()) continue;
    total += ROR_TRY(zone_ops::xtx_components(*g, names));
    any = true;
  }
  if (!any) return fail("xtx_components: no zone defines any of {}", quoted_names(names));
  return total;
}

template <class F>
Result<F> rename_component(const F& field, std::string_view old_name, std::string_view new_name) {
  using Z = typename F::Zone;
  F out;
  bool any = false;
  for (const auto& h : field.subs) {
    std::optional<Handle<Z>> next;
    {
      auto g = h.read();
      if (has_component(g->components(), old_name)) {
        next = Handle<Z>::adopt(ROR_TRY(zone_ops::rename_component(*g, old_name, new_name)));
        any = true;
      } else {
        next = h;
      }
    }
    ROR_TRY(out.add_sub(std::move(*next)));
  }
  if (!any) return fail("rename_component: no zone carries component `{}`", old_name);
  return out;
}

// Per-zone folds in parallel, combined with f in zone order.
template <class F>
Result<double> fold_subs(const F& field, const std::optional<std::string>& component, std::string_view op, FoldFn f) {
  const auto& zones = field.subs;
  std::vector<std::optional<double>> parts(zones.size());
  ROR_TRY(for_each_zone(zones.size(), [&](std::size_t i) -> Status {
    auto g = zones[i].read();
    if (component ? !has_component(g->components(), *component) : g->values().empty()) return {};
    parts[i] = ROR_TRY(zone_ops::fold_component(*g, component, op, f));
    return {};
  }));
  std::optional<double> acc;
  for (const auto& p : parts)
    if (p) acc = acc ? f(*acc, *p) : *p;
  if (!acc) {
    if (component) return fail("{}: no sub-field defines component {}", op, *component);
    return fail("{}: the field holds no value", op);
  }
  return *acc;
}

// The zones at the given indices, shared, each through add_sub.
template <class F>
Result<F> pick(const F& field, std::span<const std::size_t> indices) {
  F out;
  for (std::size_t i : indices) {
    if (i >= field.subs.size()) return fail("index {} out of bounds (len={})", i, field.subs.size());
    ROR_TRY(out.add_sub(field.subs[i]));
  }
  return out;
}

template <class F>
Result<F> mask(const F& field, const Band& band, const std::optional<ComponentNames>& components) {
  using Z = typename F::Zone;
  return map_subs(field, [&](const Z& z) -> Result<Z> { return zone_ops::mask_zone(z, band, components); });
}

// Fuses the zones that lie on one support (identity) into one new zone
// carrying the union of their names, each name taking the values of the
// first zone carrying it and later zones having to agree (`report` words
// the first disagreement). A zone alone on its support stays the same
// handle; a zone listed twice counts once (fusing it with itself would
// only report its NaN values). Groups keep the order of their first zone;
// a group's zones are read-locked together, in group order.
template <class F>
Result<F> fuse_shared_supports(
    const F& field,
    FunctionRef<Error(const typename F::Zone&, const field_kernels::Disagreement&, const ComponentNames&)> report) {
  using Z = typename F::Zone;
  const auto zones = distinct(field.subs);
  std::vector<Handles<Z>> groups;
  std::vector<const void*> group_support;
  for (const auto& h : zones) {
    const void* support = h.read()->support().id();
    std::size_t g = 0;
    while (g < groups.size() && group_support[g] != support) ++g;
    // A zone kind whose zones on other supports may hold the same rows
    // (element zones on two sub-spaces of one sub-mesh with the same Gauss
    // points) joins the first group laid out alike.
    if constexpr (requires(const Z& z) { Z::alike_spaces(z.support(), z.support()); }) {
      if (g == groups.size()) {
        const auto mine = h.read()->support();
        for (g = 0; g < groups.size(); ++g)
          if (Z::alike_spaces(groups[g].front().read()->support(), mine)) break;
      }
    }
    if (g == groups.size()) {
      groups.emplace_back();
      group_support.push_back(support);
    }
    groups[g].push_back(h);
  }
  F out;
  for (const auto& group : groups) {
    if (group.size() == 1) {
      ROR_TRY(out.add_sub(group.front()));
      continue;
    }
    std::optional<Z> fused;
    {
      std::vector<ReadGuard<Z>> guards;
      std::vector<const ComponentNames*> names;
      guards.reserve(group.size());
      for (const auto& h : group) {
        guards.push_back(h.read());
        names.push_back(&guards.back()->components());
      }
      ComponentNames union_names;
      std::vector<std::vector<field_kernels::ColumnPlan>> plans;
      field_kernels::plan_fusion(names, union_names, plans);
      const Z& first = *guards.front();
      const std::size_t nu = union_names.size();
      FieldValues values = zero_values(first.row_count() * nu);
      // Zone after zone: a disagreement stops before any later zone is read.
      for (std::size_t z = 0; z < guards.size(); ++z)
        if (auto bad = field_kernels::fuse_rows(guards[z]->values(), guards[z]->component_count(), plans[z], values, nu))
          return report(first, *bad, union_names);
      fused.emplace(first.derived(std::move(union_names), std::move(values)));
    }
    ROR_TRY(out.add_sub(Handle<Z>::adopt(std::move(*fused))));
  }
  return out;
}

// "F: 5 subfield(s) [#a1b2c3, #d4e5f6, #789abc, … +2]"
template <class F>
std::string display(const F& field) {
  return field.display_head();
}

// The display line, then each zone's dump under "── [i] <Zone #..> ──",
// every line of it indented by two spaces.
template <class F>
std::string dump(const F& field, const DumpOptions& o) {
  std::string out = display(field);
  out += '\n';
  for (std::size_t i = 0; i < field.subs.size(); ++i) {
    const std::string part = field.subs[i].read()->dump(o);
    out += fmt::format("── [{}] {} ──\n", i, field.subs[i].display());
    std::size_t pos = 0;
    while (pos < part.size()) {
      std::size_t end = part.find('\n', pos);
      if (end == std::string::npos) end = part.size();
      std::size_t stop = end;
      if (stop > pos && part[stop - 1] == '\r') --stop;
      out += "  ";
      out.append(part, pos, stop - pos);
      out += '\n';
      pos = end + 1;
    }
  }
  return out;
}

}  // namespace ror::field_ops
