#include "containers/evolution/evolution.hpp"

#include "containers/field/aggregate_ops.hpp"
#include "core/format.hpp"
#include "core/num.hpp"

#include <type_traits>

namespace ror {

ValueKind part_kind(const SubEvolutionHandle& part) { return part.read()->kind(); }

Status Evolution::check_push(const SubEvolutionHandle& part) const {
  if (subs.empty()) return {};
  // One lock at a time: the candidate may be the first part itself.
  const ValueKind first = part_kind(subs.front());
  const ValueKind other = part_kind(part);
  if (first != other) return fail("Evolution: cannot mix {} and {} sub-evolutions", kind_name(first), kind_name(other));
  return {};
}

Result<Evolution> Evolution::union_subs(const SubEvolutionHandle& s1, const SubEvolutionHandle& s2) {
  Evolution out;
  ROR_TRY(out.add_sub(s1));
  if (!same(s1, s2)) ROR_TRY(out.add_sub(s2));
  return out;
}

Result<Evolution> Evolution::from_scalars(std::span<const std::pair<double, double>> steps, OutOfRange policy) {
  Evolution out;
  out.out_of_range = policy;
  out.subs.push_back(SubEvolutionHandle::adopt(
      ROR_TRY(SubEvolution::create_scalars(std::vector<std::pair<double, double>>(steps.begin(), steps.end()), policy))));
  return out;
}

namespace {

// The name refusals give: the Python constructor `Evolution(steps)` that
// reaches both builders.
template <class Field>
struct FieldNames;
template <>
struct FieldNames<NodeField> {
  static constexpr const char* op = "Evolution";
};
template <>
struct FieldNames<ElementField> {
  static constexpr const char* op = "Evolution";
};

// The support identity of a zone (its sub-mesh or sub-space handle).
template <class Zone>
const void* support_id(const Handle<Zone>& z) {
  return z.read()->support().id();
}

// The sample of a step for a zone of the first step that the step holds
// on no zone of the same support: the template zone's rows (its support's
// nodes) and components, each value read from the step's field as `value`
// reads it. A (node, component) the step does not define is refused.
Result<SubNodeField> gather_zone(const SubNodeFieldHandle& first_zone, const NodeField& step, double at,
                                 const char* op) {
  // Copies first, each under its own lock: the step may list the very
  // zone (or support) of the template, and locks are not re-entrant.
  const SubNodeField shape = first_zone.read()->clone();
  std::vector<NodeId> nodes;
  {
    auto support = shape.support().read();
    const auto conn = support->connectivity();
    nodes.assign(conn.begin(), conn.end());
  }
  const ComponentNames& names = shape.components();
  FieldValues values(nodes.size() * names.size());
  const NodeFieldView view(step);
  for (std::size_t r = 0; r < nodes.size(); ++r)
    for (std::size_t k = 0; k < names.size(); ++k) {
      const auto v = view.value_opt(nodes[r], names[k]);
      if (!v)
        return fail("{}: the step at {} has no value at node {} for component {}, which the first step holds", op,
                    num(at), nodes[r], names[k]);
      values[r * names.size() + k] = *v;
    }
  return shape.derived(names, std::move(values));
}

// The zone of `zones` that holds the values of zone z of the first step at
// the same points when none lies on its very support: the k-th zone whose
// rows are the same points, k being the rank of z among the first step's
// zones on those points. Its values are copied onto z's sub-space.
Result<SubElementField> same_points_zone(const std::vector<SubElementFieldHandle>& first, std::size_t z,
                                         const std::vector<SubElementFieldHandle>& zones, double at, const char* op) {
  // Two read locks at a time, never the same zone's twice (not re-entrant).
  auto rows_match = [&](const SubElementFieldHandle& a, const SubElementFieldHandle& b) -> Result<bool> {
    if (same(a, b)) return true;
    auto ga = a.read();
    auto gb = b.read();
    return zone_ops::same_rows(*ga, *gb);
  };
  std::size_t rank = 0;
  for (std::size_t j = 0; j < z; ++j) rank += ROR_TRY(rows_match(first[z], first[j]));
  std::size_t seen = 0;
  for (const auto& h : zones) {
    if (!ROR_TRY(rows_match(first[z], h))) continue;
    if (seen++ != rank) continue;
    // The values of h on z's sub-space (only z's support is read from it:
    // no copy of z's own values).
    auto g = h.read();
    FieldValues values(g->values().begin(), g->values().end());
    if (same(first[z], h)) return g->derived(g->components(), std::move(values));
    return first[z].read()->derived(g->components(), std::move(values));
  }
  auto g = first[z].read();
  return fail("{}: the step at {} has no zone on the cells and Gauss points of zone {} of the first step ({}); "
              "element fields are paired by cell and Gauss point",
              op, num(at), z, g->support().read()->submesh().display());
}

// One curve per zone of the first step's field. Zone z of the first step
// is the k-th zone on its support S there; at every step its sample is
// that step's k-th zone on S. A field with several zones on one support
// (two component groups on one sub-mesh, say) thus keeps every zone's own
// values instead of repeating the first one's.
template <class Field>
Result<Evolution> from_fields(std::span<const std::pair<double, const Field*>> steps, OutOfRange policy) {
  using Zone = typename Field::Zone;
  const char* op = FieldNames<Field>::op;
  if (steps.empty()) return fail("{}: no sample", op);
  const Field& first = *steps.front().second;
  if (first.subs.empty()) return fail("{}: the first field has no zone", op);

  // The support of every zone of every step, read once.
  std::vector<std::vector<const void*>> supports(steps.size());
  for (std::size_t s = 0; s < steps.size(); ++s)
    for (const auto& z : steps[s].second->subs) supports[s].push_back(support_id(z));

  Evolution out;
  out.out_of_range = policy;
  for (std::size_t z = 0; z < first.subs.size(); ++z) {
    const void* support = supports[0][z];
    std::size_t rank = 0;  // earlier zones of the first step on the same support
    for (std::size_t j = 0; j < z; ++j) rank += supports[0][j] == support;
    std::vector<SubEvolution::Sample> samples;
    samples.reserve(steps.size());
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const auto& zones = steps[s].second->subs;
      std::size_t seen = 0, found = zones.size();
      for (std::size_t j = 0; j < zones.size() && found == zones.size(); ++j)
        if (supports[s][j] == support && seen++ == rank) found = j;
      if (found == zones.size()) {
        if constexpr (std::is_same_v<Field, NodeField>) {
          // The nodes live in zones built otherwise (a POI1 of every node,
          // a solve's zones): read them node by node.
          samples.emplace_back(steps[s].first,
                               SubValue(ROR_TRY(gather_zone(first.subs[z], *steps[s].second, steps[s].first, op))));
          continue;
        } else {
          // Element zones on another sub-space of the same cells with the
          // same Gauss points hold the same points: the rank-th such zone
          // is the sample, laid on the first step's sub-space so that the
          // curve has one support (products and sums pair them alike).
          samples.emplace_back(steps[s].first,
                               SubValue(ROR_TRY(same_points_zone(first.subs, z, zones, steps[s].first, op))));
          continue;
        }
      }
      Zone copy = *zones[found].read();
      samples.emplace_back(steps[s].first, SubValue(std::move(copy)));
    }
    out.subs.push_back(SubEvolutionHandle::adopt(ROR_TRY(SubEvolution::create(std::move(samples), policy))));
  }
  return out;
}

}  // namespace

Result<Evolution> Evolution::from_node_fields(std::span<const std::pair<double, const NodeField*>> steps,
                                              OutOfRange policy) {
  return from_fields<NodeField>(steps, policy);
}

Result<Evolution> Evolution::from_element_fields(std::span<const std::pair<double, const ElementField*>> steps,
                                                 OutOfRange policy) {
  return from_fields<ElementField>(steps, policy);
}

Result<ValueKind> Evolution::kind() const {
  if (subs.empty()) return fail("Evolution: empty evolution");
  return part_kind(subs.front());
}

std::optional<std::string> Evolution::abscissa_type() const {
  if (subs.empty()) return std::nullopt;
  return subs.front().read()->abscissa_type();
}

std::optional<std::string> Evolution::ordinate_type() const {
  if (subs.empty()) return std::nullopt;
  return subs.front().read()->ordinate_type();
}

void Evolution::set_abscissa_type(const std::optional<std::string>& name) const {
  for (const auto& p : subs) p.write()->set_abscissa_type(name);
}

Status Evolution::set_ordinate_type(const std::optional<std::string>& name) const {
  for (const auto& p : subs) ROR_TRY(p.write()->set_ordinate_type(name));
  return {};
}

Result<std::vector<double>> Evolution::shared_abscissas() const {
  if (subs.empty()) return fail("Evolution: empty evolution");
  std::vector<double> grid;
  {
    auto g = subs.front().read();
    grid.assign(g->abscissas().begin(), g->abscissas().end());
  }
  for (std::size_t i = 1; i < subs.size(); ++i) {
    auto g = subs[i].read();
    const auto xs = g->abscissas();
    if (!std::equal(xs.begin(), xs.end(), grid.begin(), grid.end()))
      return fail("Evolution: sub-evolutions have different abscissa grids — a frame index is ambiguous");
  }
  return grid;
}

Result<NodeField> Evolution::node_frame(std::size_t i) const {
  NodeField out;
  for (const auto& p : subs) {
    SubValue v = ROR_TRY(p.read()->value_at(i));
    auto* z = std::get_if<SubNodeField>(&v);
    if (!z) return fail("Evolution: expected node-field values");
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(*z))));
  }
  return out;
}

Result<ElementField> Evolution::element_frame(std::size_t i) const {
  ElementField out;
  for (const auto& p : subs) {
    SubValue v = ROR_TRY(p.read()->value_at(i));
    auto* z = std::get_if<SubElementField>(&v);
    if (!z) return fail("Evolution: expected element-field values");
    out.subs.push_back(SubElementFieldHandle::adopt(std::move(*z)));
  }
  return out;
}

Result<Evolution::Interpolated> Evolution::interpolate(double x, std::optional<OutOfRange> policy) const {
  if (subs.empty()) return fail("Evolution: cannot interpolate an empty evolution");
  const OutOfRange p = policy.value_or(out_of_range);
  const ValueKind kind = part_kind(subs.front());
  std::vector<double> numbers;
  NodeField nodes;
  ElementField elements;
  for (const auto& part : subs) {
    SubValue v = ROR_TRY(part.read()->interpolate(x, p));
    if (kind_of(v) != kind) return fail("Evolution: inconsistent value kinds across sub-evolutions");
    switch (kind) {
      case ValueKind::Scalar: numbers.push_back(std::get<double>(v)); break;
      case ValueKind::Node: ROR_TRY(nodes.add_sub(SubNodeFieldHandle::adopt(std::move(std::get<SubNodeField>(v))))); break;
      case ValueKind::Element:
        elements.subs.push_back(SubElementFieldHandle::adopt(std::move(std::get<SubElementField>(v))));
        break;
    }
  }
  switch (kind) {
    case ValueKind::Scalar: return Interpolated(std::move(numbers));
    case ValueKind::Node: return Interpolated(std::move(nodes));
    default: return Interpolated(std::move(elements));
  }
}

std::string Evolution::dump(const DumpOptions& o) const { return field_ops::dump(*this, o); }

}  // namespace ror
