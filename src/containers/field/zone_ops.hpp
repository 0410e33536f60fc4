// The zone operations of node and element fields, written once over the
// zone kind. Include only from .cpp files of the field containers: it
// pulls in fmt.
//
// A zone kind Z provides its names and flat values, a support identity
// test, and `derived(names, values)`, which builds a zone of the same kind
// on the same support with the same row layout.
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/field.hpp"
#include "core/format.hpp"

namespace ror::zone_ops {

template <class Z>
concept Zone = requires(const Z& z, Z& m, ComponentNames names, FieldValues values) {
  { z.components() } -> std::convertible_to<const ComponentNames&>;
  { z.component_count() } -> std::convertible_to<std::size_t>;
  { z.row_count() } -> std::convertible_to<std::size_t>;
  { z.values() } -> std::convertible_to<std::span<const double>>;
  { m.values_mut() } -> std::convertible_to<std::span<double>>;
  { z.same_support(z) } -> std::convertible_to<bool>;
  { z.derived(std::move(names), std::move(values)) } -> std::same_as<Z>;
};

template <Zone Z>
Status map_component(Z& z, std::string_view name, ScalarOp op, double v) {
  auto k = find_component(z.components(), name);
  if (!k) return unknown_component(name);
  field_kernels::apply_scalar(z.values_mut(), z.component_count(), *k, op, v);
  return {};
}

inline Status check_divisor(double v) {
  if (v == 0.0) return fail("div_to_component: division by zero");
  return {};
}

template <Zone Z>
Status div_to_component(Z& z, std::string_view name, double v) {
  ROR_TRY(check_divisor(v));
  return map_component(z, name, ScalarOp::Div, v);
}

// Keeps the zone's components that occur anywhere in `names`, in the
// zone's own order.
template <Zone Z>
Result<Z> select_components(const Z& z, std::span<const std::string> names) {
  std::vector<std::uint32_t> kept;
  ComponentNames out_names;
  for (std::size_t i = 0; i < z.component_count(); ++i)
    if (has_component(names, z.components()[i])) {
      kept.push_back(static_cast<std::uint32_t>(i));
      out_names.push_back(z.components()[i]);
    }
  if (kept.empty()) return fail("select_components: this sub-field carries none of {}", quoted_names(names));
  FieldValues values(z.row_count() * kept.size());
  field_kernels::select_columns(z.values(), z.component_count(), values, kept);
  return z.derived(std::move(out_names), std::move(values));
}

// A copy sharing the support, its values copied in parallel.
template <Zone Z>
Z copy(const Z& z) {
  return z.derived(z.components(), field_kernels::copy_values(z.values()));
}

template <Zone Z>
Z map_all(const Z& z, FunctionRef<double(double)> f) {
  FieldValues values(z.values().size());
  field_kernels::map_values(z.values(), values, f);
  return z.derived(z.components(), std::move(values));
}

template <Zone Z>
Z combine_scalar(const Z& z, Binary op, double s) {
  FieldValues values(z.values().size());
  field_kernels::combine_scalar(z.values(), values, op, s);
  return z.derived(z.components(), std::move(values));
}

// Whether two zones hold values at the same rows: the same support, or,
// for a zone kind that can tell (`same_points`: element zones on two
// sub-spaces of one sub-mesh with the same Gauss points), supports with
// equal rows. Its error (same cells, other points) is returned.
template <Zone Z>
Result<bool> same_rows(const Z& a, const Z& b) {
  if (a.same_support(b)) return true;
  if constexpr (requires(const Z& z) { z.same_points(z); }) return a.same_points(b);
  return false;
}

// The left components in order, then those only the right carries; f
// where both carry a component, the left value, or f.right_only(right).
// The result is on the left operand's support.
template <Zone Z>
Result<Z> merge_components(const Z& a, const Z& b, Binary f) {
  if (!ROR_TRY(same_rows(a, b))) return fail("merge_components: operands are not on the same support");
  ComponentNames names = a.components();
  append_new_names(names, b.components());
  std::vector<field_kernels::MergeEntry> plan;
  plan.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    auto l = find_component(a.components(), names[k]);
    auto r = find_component(b.components(), names[k]);
    plan.push_back({static_cast<std::uint32_t>(k), l ? static_cast<std::uint32_t>(*l) : kMissingComponent,
                    r ? static_cast<std::uint32_t>(*r) : kMissingComponent});
  }
  FieldValues values(a.row_count() * names.size());
  field_kernels::merge_rows(a.values(), a.component_count(), b.values(), b.component_count(), values, names.size(),
                            plan, f);
  return a.derived(std::move(names), std::move(values));
}

template <Zone Z>
Result<Z> rename_component(const Z& z, std::string_view old_name, std::string_view new_name) {
  auto k = find_component(z.components(), old_name);
  if (!k) return unknown_component(old_name);
  if (new_name != old_name && has_component(z.components(), new_name))
    return fail("rename_component: target `{}` already names another component", new_name);
  ComponentNames names = z.components();
  names[*k] = std::string(new_name);
  return z.derived(std::move(names), field_kernels::copy_values(z.values()));
}

template <Zone Z>
std::vector<field_kernels::ComponentPair> common_pairs(const Z& a, const Z& b) {
  std::vector<field_kernels::ComponentPair> pairs;
  for (std::size_t i = 0; i < a.component_count(); ++i)
    if (auto j = find_component(b.components(), a.components()[i]))
      pairs.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(*j)});
  return pairs;
}

template <Zone Z>
Result<double> dot(const Z& a, const Z& b) {
  if (!ROR_TRY(same_rows(a, b))) return fail("dot: operands are not on the same support");
  const auto pairs = common_pairs(a, b);
  return field_kernels::dot_rows(a.values(), a.component_count(), b.values(), b.component_count(), pairs);
}

template <Zone Z>
Result<Z> pscal(const Z& a, const Z& b) {
  if (!ROR_TRY(same_rows(a, b))) return fail("pscal: operands are not on the same support");
  const auto pairs = common_pairs(a, b);
  FieldValues values(a.row_count());
  field_kernels::pscal_rows(a.values(), a.component_count(), b.values(), b.component_count(), pairs, values);
  return a.derived(ComponentNames{"psca"}, std::move(values));
}

template <Zone Z>
Result<double> sum(const Z& z, std::string_view name) {
  auto k = find_component(z.components(), name);
  if (!k) return unknown_component(name);
  return field_kernels::sum_column(z.values(), z.component_count(), *k);
}

template <Zone Z>
double xtx(const Z& z) {
  return field_kernels::sum_squares(z.values());
}

// A name listed twice counts once: the resolved positions are distinct, so
// a request naming every component (in any order, with repeats) takes the
// flat path and any other request the row path.
template <Zone Z>
Result<double> xtx_components(const Z& z, std::span<const std::string> names) {
  const auto idx = present_component_indices(z.components(), names);
  if (idx.empty()) return fail("xtx_components: none of {} present in this sub-field", quoted_names(names));
  if (idx.size() == z.component_count()) return field_kernels::sum_squares(z.values());
  return field_kernels::sum_squares_columns(z.values(), z.component_count(), idx);
}

template <Zone Z>
Result<double> fold_component(const Z& z, const std::optional<std::string>& component, std::string_view op,
                              FoldFn f) {
  if (component) {
    auto k = find_component(z.components(), *component);
    if (!k) return unknown_component(*component);
    auto r = field_kernels::fold_column(z.values(), z.component_count(), *k, f);
    if (!r) return fail("{}: no value for component {} (empty support)", op, *component);
    return *r;
  }
  auto r = field_kernels::fold_values(z.values(), f);
  if (!r) return fail("{}: the field holds no value", op);
  return *r;
}

// A copy of the zone whose tested values become 1.0 inside the band and
// 0.0 outside; untested components, and every component of a zone that
// lacks a requested name, become 1.0.
template <Zone Z>
Z mask_zone(const Z& z, const Band& band, const std::optional<ComponentNames>& components) {
  std::vector<std::uint8_t> tested(z.component_count(), 0);
  if (auto idx = components_to_test(z.components(), components))
    for (auto k : *idx) tested[k] = 1;
  FieldValues values(z.values().size());
  field_kernels::mask_values(z.values(), z.component_count(), tested, band, values);
  return z.derived(z.components(), std::move(values));
}

}  // namespace ror::zone_ops
