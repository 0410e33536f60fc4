// A scalar curve used as a transfer function: every value of one component
// of a field (named by the curve's abscissa type) is looked up on the
// curve, and the results form a new one-component zone on the same
// support, named by the ordinate type or "value".
#include <algorithm>

#include "containers/evolution/evolution.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

template <class Zone>
Result<Zone> map_zone(const SubEvolution& curve, const Zone& field, OutOfRange policy) {
  if (curve.kind() != ValueKind::Scalar)
    return fail("evolution: a field can only be mapped through a scalar-valued evolution");
  if (!curve.abscissa_type())
    return fail("evolution: set the abscissa type to map a field (it selects which field component to look up)");
  const auto column = find_component(field.components(), *curve.abscissa_type());
  if (!column) return fail("evolution: the field has no component '{}' matching the abscissa type", *curve.abscissa_type());
  ComponentNames out_names{curve.ordinate_type().value_or("value")};

  const std::size_t nc = field.component_count();
  const std::size_t rows = field.row_count();
  const std::span<const double> in = field.values();
  FieldValues out(rows);
  ROR_TRY(par::try_for_each_piece(rows, par::row_grain(nc), [&](std::size_t b, std::size_t e) -> Status {
    for (std::size_t r = b; r < e; ++r) out[r] = ROR_TRY(curve.eval_scalar(in[r * nc + *column], policy));
    return {};
  }));
  return field.derived(std::move(out_names), std::move(out));
}

// The copy of the evolution's only curve, refused unless it holds numbers.
Result<SubEvolution> single_scalar_curve(const std::vector<SubEvolutionHandle>& subs) {
  if (subs.size() != 1)
    return fail("evolution: mapping a field needs a single-curve evolution, but this one has {} curve(s)", subs.size());
  auto g = subs.front().read();
  if (g->kind() != ValueKind::Scalar)
    return fail("evolution: a field can only be mapped through a scalar-valued evolution");
  return SubEvolution(*g);
}

// Every zone mapped in parallel (one zone per task at least), each under
// its own shared lock; the results in zone order, each in a new handle.
template <class Zone>
Result<std::vector<Handle<Zone>>> map_zones(const SubEvolution& curve, const std::vector<Handle<Zone>>& zones,
                                            OutOfRange policy) {
  std::vector<std::optional<Zone>> mapped(zones.size());
  ROR_TRY(par::try_for_each_piece(zones.size(), 1, [&](std::size_t b, std::size_t e) -> Status {
    for (std::size_t i = b; i < e; ++i) {
      auto g = zones[i].read();
      mapped[i].emplace(ROR_TRY(map_zone(curve, *g, policy)));
    }
    return {};
  }));
  std::vector<Handle<Zone>> out;
  out.reserve(zones.size());
  for (auto& m : mapped) out.push_back(Handle<Zone>::adopt(std::move(*m)));
  return out;
}

}  // namespace

Result<SubNodeField> SubEvolution::interpolate_field(const SubNodeField& field, std::optional<OutOfRange> policy) const {
  return map_zone(*this, field, policy.value_or(policy_));
}

Result<SubElementField> SubEvolution::interpolate_field(const SubElementField& field,
                                                        std::optional<OutOfRange> policy) const {
  return map_zone(*this, field, policy.value_or(policy_));
}

Result<NodeField> Evolution::interpolate_node_field(const NodeField& field, std::optional<OutOfRange> policy) const {
  const SubEvolution curve = ROR_TRY(single_scalar_curve(subs));
  const auto zones = ROR_TRY(map_zones(curve, field.subs, policy.value_or(out_of_range)));
  NodeField out;
  for (const auto& z : zones) ROR_TRY(out.add_sub(z));
  return out;
}

Result<ElementField> Evolution::interpolate_element_field(const ElementField& field,
                                                          std::optional<OutOfRange> policy) const {
  const SubEvolution curve = ROR_TRY(single_scalar_curve(subs));
  ElementField out;
  out.subs = ROR_TRY(map_zones(curve, field.subs, policy.value_or(out_of_range)));
  return out;
}

}  // namespace ror
