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


// The names a sub-model reads, required then optional (none without a
// domain).
std::vector<std::string> accepted_names(const SubModel& sub) {
  const Domain* d = sub.payload().as_domain();
  if (!d) return {};
  std::vector<std::string> names = d->material_components();
  for (std::string& o : d->optional_material_components()) names.push_back(std::move(o));
  return names;
}

// Refuses the first pair whose name is not in `accepted`: a misspelt
// optional component would otherwise be dropped without a word and its
// term run with the default.
Status check_names(std::span<const std::pair<std::string, double>> pairs, const std::vector<std::string>& accepted,
                   std::string_view op, std::string_view whom) {
  for (const auto& p : pairs)
    if (std::find(accepted.begin(), accepted.end(), p.first) == accepted.end())
      return fail("{}: '{}' is not a material component of {} — it reads {}", op, p.first, whom,
                  accepted.empty() ? std::string("none") : quoted_names(accepted));
  return {};
}

Result<SubElementField> build_zone(const SubModel& sub, std::span<const std::pair<std::string, double>> pairs);

}  // namespace

Result<SubElementField> sub_material_field(const SubModel& sub, std::span<const std::pair<std::string, double>> pairs) {
  if (!sub.payload().as_domain()) return fail("material_field: this sub-model does not need material data");
  ROR_TRY(check_names(pairs, accepted_names(sub), "material_field", "this sub-model"));
  return build_zone(sub, pairs);
}

namespace {

Result<SubElementField> build_zone(const SubModel& sub, std::span<const std::pair<std::string, double>> pairs) {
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

}  // namespace

namespace {

Result<Handle<SubElementField>> zone_of(const SubModelHandle& h, std::span<const std::pair<std::string, double>> pairs) {
  auto g = h.read();
  return Handle<SubElementField>::adopt(ROR_TRY(build_zone(*g, pairs)));
}

}  // namespace

Result<ElementField> material_field(const Model& model, std::span<const std::pair<std::string, double>> pairs) {
  // A name is accepted when some sub-model of the model reads it: one list
  // serves a model of several kinds.
  std::vector<std::string> accepted;
  for (const auto& h : model.subs)
    for (std::string& n : accepted_names(*h.read()))
      if (std::find(accepted.begin(), accepted.end(), n) == accepted.end()) accepted.push_back(std::move(n));
  ROR_TRY(check_names(pairs, accepted, "material_field", "this model (any of its sub-models)"));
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
    {
      auto g = model.subs[i].read();
      if (g->payload().as_domain())
        ROR_TRY(check_names(lists[i], accepted_names(*g), "material_field_per_sub_model",
                            fmt::format("sub-model {} ({} {})", i, g->payload().label(),
                                        short_identity(model.subs[i].id()))));
    }
    ROR_TRY(out.add_sub(ROR_TRY(zone_of(model.subs[i], lists[i]))));
  }
  return out;
}

}  // namespace ror
