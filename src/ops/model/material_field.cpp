#include "ops/model/material_field.hpp"

#include <algorithm>

#include "core/format.hpp"

namespace ror {

namespace {

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

const std::pair<std::string, double>* find(std::span<const std::pair<std::string, double>> pairs,
                                           const std::string& name) {
  const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
  return it == pairs.end() ? nullptr : &*it;
}

Result<Handle<SubElementField>> zone_of(const SubModelHandle& h, std::span<const std::pair<std::string, double>> pairs) {
  auto g = h.read();
  return Handle<SubElementField>::adopt(ROR_TRY(sub_material_field(*g, pairs)));
}

}  // namespace

Result<SubElementField> sub_material_field(const SubModel& sub, std::span<const std::pair<std::string, double>> pairs) {
  const Domain* d = sub.payload().as_domain();
  if (!d) return fail("material_field: this sub-model does not need material data");
  const std::vector<std::string> required = d->material_components();
  ComponentNames names;
  std::vector<double> values;
  for (const std::string& r : required) {
    const auto* p = find(pairs, r);
    if (!p)
      return fail("material_field: missing required component '{}' (this physics expects: {})", r,
                  quoted_names(required));
    names.push_back(r);
    values.push_back(p->second);
  }
  for (const std::string& o : d->optional_material_components())
    if (const auto* p = find(pairs, o)) {
      names.push_back(o);
      values.push_back(p->second);
    }
  return SubElementField::from_uniform_per_component(d->material_fespace(), std::move(names), values);
}

Result<ElementField> material_field(const Model& model, std::span<const std::pair<std::string, double>> pairs) {
  ElementField out;
  for (const auto& h : model.subs) {
    if (!h.read()->payload().as_domain()) continue;
    ROR_TRY(out.add_sub(ROR_TRY(zone_of(h, pairs))));
  }
  return out;
}

Result<ElementField> material_field_per_sub_model(const Model& model, std::span<const MaterialPairs> lists) {
  if (lists.size() != model.size())
    return fail("material_field_per_sub_model: {} list(s) supplied for {} sub-model(s)", lists.size(), model.size());
  ElementField out;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].empty()) continue;
    ROR_TRY(out.add_sub(ROR_TRY(zone_of(model.subs[i], lists[i]))));
  }
  return out;
}

}  // namespace ror
