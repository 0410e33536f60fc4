// Component names, value bands and the combination and fold functions
// shared by node and element fields.
#include <cmath>

#include "containers/field.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

// Resolves component names to positions and holds the band checks and value functions that go with
// them. The lookups all rest on this linear scan, which returns the first match. What differs is
// the treatment of an absent name: optional_component_indices keeps a kMissingComponent slot,
// present_component_indices skips it, and components_to_test gives up on the whole request.
// Band::create validates bounds, while Binary and the two folds work on plain doubles.
std::optional<std::size_t> find_component(std::span<const std::string> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

bool has_component(std::span<const std::string> names, std::string_view name) {
  return find_component(names, name).has_value();
}

// Compares every pair, so the cost is quadratic in the number of names. Distinct names make the
// first match of find_component the only one.
Status check_component_names(std::string_view type_name, std::span<const std::string> names) {
  if (names.empty()) return fail("{} requires at least one component", type_name);
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) return fail("duplicate component name: {}", names[i]);
  return {};
}

Error unknown_component(std::string_view name) { return fail("unknown component: {}", name); }

std::string quoted_names(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += dbg::quoted(names[i]);
  }
  out += ']';
  return out;
}

// The check reads `into` as it grows, so a repeat inside `names` is added once: [DX] with [DY, DX,
// DY] becomes [DX, DY].
void append_new_names(ComponentNames& into, std::span<const std::string> names) {
  for (const auto& n : names)
    if (!has_component(into, n)) into.push_back(n);
}

// Entry i answers requested[i], repeats included: names [DX, DY] with request [DY, T, DY] gives
// {1, kMissingComponent, 1}.
std::vector<std::uint32_t> optional_component_indices(std::span<const std::string> names,
                                                      std::span<const std::string> requested) {
  std::vector<std::uint32_t> out;
  out.reserve(requested.size());
  for (const auto& r : requested) {
    auto k = find_component(names, r);
    out.push_back(k ? static_cast<std::uint32_t>(*k) : kMissingComponent);
  }
  return out;
}

std::vector<std::uint32_t> present_component_indices(std::span<const std::string> names,
                                                     std::span<const std::string> requested) {
  std::vector<std::uint32_t> out;
  for (const auto& r : requested) {
    auto k = find_component(names, r);
    if (!k) continue;
    const auto idx = static_cast<std::uint32_t>(*k);
    // Positions stay distinct, in order of first request: names [DX, DY] with request [DY, T, DY]
    // gives {1}. zone_ops::xtx_components relies on this when it compares the list's size with the
    // component count.
    bool seen = false;
    for (auto o : out) seen = seen || o == idx;
    if (!seen) out.push_back(idx);
  }
  return out;
}

// An absent request selects every position, an empty one selects none, and nullopt means that at
// least one requested name is missing.
std::optional<std::vector<std::uint32_t>> components_to_test(std::span<const std::string> names,
                                                             const std::optional<ComponentNames>& requested) {
  std::vector<std::uint32_t> out;
  if (!requested) {
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  // Must precede the next test, so that an empty request on a zone without components yields an
  // empty list, not nullopt.
  if (requested->empty()) return out;
  if (names.empty()) return std::nullopt;
  out.reserve(requested->size());
  for (const auto& r : *requested) {
    auto k = find_component(names, r);
    if (!k) return std::nullopt;
    out.push_back(static_cast<std::uint32_t>(*k));
  }
  return out;
}

Result<Band> Band::create(std::optional<double> ge, std::optional<double> gt, std::optional<double> le,
                          std::optional<double> lt) {
  // Tests whether the bounds are present, not their values, so a bound of 0.0 counts as given.
  if (ge && gt) return fail("value band: give at most one lower bound (`ge` or `gt`, not both)");
  Band b;
  if (ge) {
    b.lower = ge;
  } else if (gt) {
    b.lower = gt;
    b.lower_strict = true;
  }
  if (le && lt) return fail("value band: give at most one upper bound (`le` or `lt`, not both)");
  if (le) {
    b.upper = le;
  } else if (lt) {
    b.upper = lt;
    b.upper_strict = true;
  }
  if (!b.lower && !b.upper) return fail("value band: at least one bound (`ge`/`gt`/`le`/`lt`) must be given");
  // Equal bounds pass: ge=2 with le=2 is accepted, ge=3 with le=2 is refused.
  if (b.lower && b.upper && *b.lower > *b.upper)
    return fail("value band: lower bound ({}) is greater than upper bound ({})", num(*b.lower), num(*b.upper));
  return b;
}

double Binary::operator()(double a, double b) const {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    case Op::Pow: return std::pow(a, b);
    case Op::Custom: return fn(a, b);
  }
  return 0.0;
}

// fmin and fmax return the other operand when one is NaN, so a fold of 3 and NaN gives 3; NaN
// comes out only when both are NaN.
double fold_min(double a, double b) { return std::fmin(a, b); }
double fold_max(double a, double b) { return std::fmax(a, b); }

}  // namespace ror
