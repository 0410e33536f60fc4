#include "ops/model/material_field.hpp"

#include <algorithm>
#include <limits>

#include "core/format.hpp"
#include "models/damage/law.hpp"
#include "models/kinds/beam/beam.hpp"
#include "models/plasticity/law.hpp"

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

// Every material component some law or physics of the library reads,
// whatever the model at hand: one list may serve several models (the
// elastic predictor built from a plastic model's list, one section list for
// a 2-D and a 3-D beam), so a name another law reads is ignored, not
// refused. The law tables are walked; the kinds whose names are fixed
// are listed here.
const std::vector<std::string>& library_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    auto add = [&](std::string_view n) {
      if (std::find(v.begin(), v.end(), n) == v.end()) v.emplace_back(n);
    };
    // Continua: isotropic, orthotropic and anisotropic elasticity, the
    // orientation vectors, expansion and density.
    for (const char* n : {"E", "nu", "E_1", "E_2", "E_3", "nu_12", "nu_13", "nu_23", "G_12", "G_13", "G_23", "V1X",
                          "V1Y", "V1Z", "V2X", "V2Y", "V2Z", "alpha", "rho"})
      add(n);
    for (int i = 1; i <= 6; ++i)
      for (int j = i; j <= 6; ++j) add(fmt::format("C_{}{}", i, j));
    for (std::size_t l = 0; l < kPlasticLawCount; ++l)
      if (const ReturnMapLaw* law = plastic_law(static_cast<PlasticLaw>(l))) {
        for (std::string_view n : law->material_components) add(n);
        for (std::string_view n : law->optional_components) add(n);
      }
    for (std::size_t l = 0; l < kDamageLawCount; ++l)
      for (std::size_t dim : {2, 3})
        for (std::string_view n : damage_law(static_cast<DamageLaw>(l)).material_components(dim)) add(n);
    // Heat conduction (the diffusivities of Fick carry the species name:
    // see known()).
    for (const char* n : {"k", "k_1", "k_2", "k_3", "k_11", "k_12", "k_13", "k_22", "k_23", "k_33", "cp", "poro"})
      add(n);
    // Structures: beams of every model, with and without shear, bars,
    // shells; radiation.
    for (std::size_t m = 0; m < kBeamModelCount; ++m)
      for (bool shear : {false, true})
        for (const std::string& n : beam::material_components(static_cast<BeamModel>(m), shear)) add(n);
    for (const char* n : {"A", "h", "k_s", "emis", "T_inf", "sigma"}) add(n);
    return v;
  }();
  return names;
}

// Whether some law or physics of the library reads `name`: a fixed name,
// or one of the families named after the user's own variables (the
// diffusivities D_<species>, D_1_<species>…, flux values phi_<dual>,
// exchange coefficients h_<primal> and exterior values a_ext_<primal>).
bool known(const std::string& name) {
  const auto& v = library_names();
  if (std::find(v.begin(), v.end(), name) != v.end()) return true;
  for (std::string_view prefix : {"D_", "phi_", "h_", "a_ext_"})
    if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
  return false;
}

// Edit distance (insertions, deletions, substitutions, a transposition of
// neighbours), for the name the user most likely meant.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known name nearest to `name`: the model's own names first, so that a
// tie goes to a name the model reads.
std::string nearest(const std::string& name, const std::vector<std::string>& accepted) {
  std::string best;
  std::size_t best_d = std::numeric_limits<std::size_t>::max();
  for (const auto* list : {&accepted, &library_names()})
    for (const std::string& n : *list)
      if (const std::size_t dd = distance(name, n); dd < best_d) {
        best_d = dd;
        best = n;
      }
  return best;
}

// A pair whose name is in `accepted` is used; one that another law or
// physics of the library reads is ignored; any other is refused, naming the
// nearest known name: a misspelt optional component would otherwise be
// dropped without a word and its term run with the default.
Status check_names(std::span<const std::pair<std::string, double>> pairs, const std::vector<std::string>& accepted,
                   std::string_view op, std::string_view whom) {
  for (const auto& p : pairs) {
    if (std::find(accepted.begin(), accepted.end(), p.first) != accepted.end() || known(p.first)) continue;
    return fail("{}: '{}' is not a material component of {}, which reads {}, nor of any other law or physics — did "
                "you mean '{}'?",
                op, p.first, whom, accepted.empty() ? std::string("none") : quoted_names(accepted),
                nearest(p.first, accepted));
  }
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
