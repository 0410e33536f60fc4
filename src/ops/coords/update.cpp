/*
 * Moves mesh nodes to positions taken from a node field, or by displacements taken from it. Both
 * public calls go through `update`, which settles one component name per axis, copies the wanted
 * values into a flat array, then takes the coordinates' write lock and goes through the nodes one
 * by one. The lock is held until the return, so putting nodes back after a failure happens under
 * it too.
 */
#include "ops/coords/update.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "core/num.hpp"

namespace ror::ops::coords {
namespace {

Result<ComponentNames> resolve_axis_components(const NodeField& field, const std::optional<ComponentNames>& given,
                                               std::size_t dim, const std::array<const char*, 3>& defaults) {
  ComponentNames names;
  if (given) {
    names = *given;
  } else {
    // With dim 2 and the defaults X, Y, Z this gives X and Y. Above three axes the list stops at
    // three names, so the count test below refuses the call.
    for (std::size_t a = 0; a < std::min<std::size_t>(dim, 3); ++a) names.emplace_back(defaults[a]);
  }
  if (names.size() != dim) return fail("expected {} component name(s) (one per axis), got {}", dim, names.size());
  const ComponentNames carried = field.components();
  for (const auto& n : names)
    if (!has_component(carried, n)) return fail("component '{}' not in field (has: [{}])", n, fmt::join(carried, ", "));
  return names;
}

enum class Mode { Set, Add };

Status update(const NodeField& field, const std::optional<ComponentNames>& components, Mode mode) {
  const CoordsHandle coords = ROR_TRY(field.coords());
  // The read guard is a temporary that ends with this statement, so it is no longer held when the
  // write lock is requested below.
  const std::size_t dim = coords.read()->dim();
  const ComponentNames names = ROR_TRY(resolve_axis_components(
      field, components, dim, mode == Mode::Set ? std::array<const char*, 3>{"X", "Y", "Z"}
                                                : std::array<const char*, 3>{"ux", "uy", "uz"}));
  // Every value is read before the registry is locked for writing: the
  // field's supports lie on that very registry.
  const std::vector<NodeId> nodes = field.node_ids();
  // Node-major: axis a of node i sits at i * dim + a, so in 3D axis 1 of node 4 is at 13. `old`
  // uses the same layout.
  std::vector<double> values(nodes.size() * dim);
  {
    const NodeFieldView view = field.view();
    for (std::size_t i = 0; i < nodes.size(); ++i)
      for (std::size_t a = 0; a < dim; ++a) {
        auto v = view.value_opt(nodes[i], names[a]);
        if (!v) return fail("no subfield defines (node {}, component {})", nodes[i], names[a]);
        values[i * dim + a] = *v;
      }
  }
  auto c = coords.write();
  // The old positions, to put back what was written if a later node fails.
  std::vector<double> old(nodes.size() * dim);
  // After a break this is the index of the node that failed, and so also the number of nodes
  // before it that were written.
  std::size_t written = 0;
  Status failed;
  for (; written < nodes.size(); ++written) {
    const NodeId id = nodes[written];
    auto p = c->position(id);
    if (!p.ok()) {
      failed = p.error();
      break;
    }
    std::copy(p.value().begin(), p.value().end(), old.begin() + static_cast<std::ptrdiff_t>(written * dim));
    // A view into `values`, not a copy: in Add mode the sum replaces the displacement in place,
    // and `given` keeps the displacement for the message. An old 1.5 and a given 0.25 leave 1.75
    // here.
    std::span<double> next(values.data() + written * dim, dim);
    // A NaN or infinite coordinate would turn every later result of the
    // mesh into NaN; a finite displacement can still overflow.
    std::optional<Error> bad;
    for (std::size_t a = 0; a < dim && !bad; ++a) {
      const double given = next[a];
      if (mode == Mode::Add) next[a] = old[written * dim + a] + given;
      if (std::isfinite(next[a])) continue;
      if (mode == Mode::Set)
        bad = fail("set_positions: node {} would get the non-finite coordinate {} = {} (coordinates must be finite "
                   "numbers)",
                   id, names[a], num(given));
      else
        bad = fail("displace: node {} would move to the non-finite coordinate {} ({} = {} added to {}; coordinates "
                   "must be finite numbers)",
                   id, num(next[a]), names[a], num(given), num(old[written * dim + a]));
    }
    if (bad) {
      failed = std::move(*bad);
      break;
    }
    Status s = c->set_position(id, next);
    if (!s.ok()) {
      failed = s;
      break;
    }
  }
  if (failed.ok()) return {};
  // The failing node itself is left out. The status of these writes is dropped because the caller
  // gets the first error.
  for (std::size_t i = 0; i < written; ++i)
    (void)c->set_position(nodes[i], std::span<const double>(old.data() + i * dim, dim));
  return failed;
}

}  // namespace

Status set_positions(const NodeField& field, const std::optional<ComponentNames>& components) {
  return update(field, components, Mode::Set);
}

Status displace(const NodeField& field, const std::optional<ComponentNames>& components) {
  return update(field, components, Mode::Add);
}

}  // namespace ror::ops::coords
