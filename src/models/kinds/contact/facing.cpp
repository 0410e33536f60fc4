#include "models/kinds/contact/facing.hpp"

#include <unordered_map>
#include <vector>

#include "core/format.hpp"
#include "core/num.hpp"
#include "models/kinds/contact/contact.hpp"
#include "models/model.hpp"

namespace ror {

std::optional<Error> master_facing_away(const Model& model, std::string_view op) {
  struct Side {
    std::vector<double> sum;  // Σ of the centres of the body cells at the node
    std::size_t cells = 0;
  };
  std::unordered_map<NodeId, Side> sides;
  struct Found {
    std::size_t position = 0;
    std::vector<NodeId> slaves;
    std::vector<ContactPairing> pairings;
  };
  std::vector<Found> contacts;
  std::optional<CoordsHandle> coords;
  for (std::size_t k = 0; k < model.subs.size(); ++k) {
    auto g = model.subs[k].read();
    const SubModelKind& kind = g->payload();
    if (kind.kind() != SubModelKindIndex::Contact) continue;
    const auto& c = static_cast<const Contact&>(kind);
    if (c.slave_mesh().subs.empty()) continue;
    auto sm = c.slave_mesh().subs.front().read();
    if (!coords) coords = sm->coords();
    const auto conn = sm->connectivity();
    contacts.push_back(Found{k, std::vector<NodeId>(conn.begin(), conn.end()), c.pairings()});
    for (NodeId n : conn) sides.emplace(n, Side{});
  }
  if (contacts.empty() || !coords) return std::nullopt;
  auto cg = coords->read();
  const std::size_t dim = cg->dim();
  for (const SubModelHandle& h : model.subs) {
    auto g = h.read();
    const Domain* d = g->payload().as_domain();
    if (!d) continue;
    const SubMeshHandle mesh = d->material_fespace().read()->submesh();
    auto mg = mesh.read();
    if (!same(mg->coords(), *coords)) continue;
    for (std::size_t e = 0; e < mg->cell_count(); ++e) {
      const auto cell = mg->cell(e);
      std::vector<double> centre(dim, 0.0);
      bool touches = false;
      for (NodeId n : cell) {
        touches = touches || sides.contains(n);
        const Result<std::span<const double>> x = cg->position(n);
        if (!x.ok()) continue;
        for (std::size_t k = 0; k < dim; ++k) centre[k] += (*x)[k] / static_cast<double>(cell.size());
      }
      if (!touches) continue;
      for (NodeId n : cell)
        if (const auto it = sides.find(n); it != sides.end()) {
          Side& side = it->second;
          side.sum.resize(dim, 0.0);
          for (std::size_t k = 0; k < dim; ++k) side.sum[k] += centre[k];
          ++side.cells;
        }
    }
  }
  for (const Found& f : contacts) {
    std::size_t away = 0, toward = 0;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < f.slaves.size() && i < f.pairings.size(); ++i) {
      const Side& side = sides[f.slaves[i]];
      const Result<std::span<const double>> x = cg->position(f.slaves[i]);
      const std::vector<double>& normal = f.pairings[i].normal;
      if (side.cells == 0 || !x.ok() || normal.size() != dim) continue;
      double along = 0.0;
      for (std::size_t k = 0; k < dim; ++k)
        along += normal[k] * (side.sum[k] / static_cast<double>(side.cells) - (*x)[k]);
      if (along < 0.0) {
        ++away;
        if (!first) first = i;
      } else if (along > 0.0) {
        ++toward;
      }
    }
    if (away == 0 || toward > 0) continue;
    std::string normal;
    for (double v : f.pairings[*first].normal) normal += fmt::format("{}{}", normal.empty() ? "" : ", ", num(v));
    return Error::message(fmt::format(
        "{}: the master surface of Contact (position {} in the model) faces away from its slave body — "
        "at slave node {} its normal ({}) points away from the body's cells, so the body pressed onto it meets its "
        "back side, every contact relation releases and the body is left free to move as a rigid body: orient the "
        "master so that its normals point toward the slave body (reverse the node order of its cells)",
        op, f.position, f.slaves[*first], normal));
  }
  return std::nullopt;
}

}  // namespace ror
