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
  // The body lies behind a slave node's facet when the centre of its cells
  // there is on the back side of the facet's plane: n·(centre − foot) < 0,
  // with n·(x − foot) the initial gap. The plane, not the slave node, is
  // the reference: a slave node on the far side of its body (a whole skin
  // given as slave) has its cells below it yet in front of the master.
  for (const Found& f : contacts) {
    std::vector<NodeId> away;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < f.slaves.size() && i < f.pairings.size(); ++i) {
      const Side& side = sides[f.slaves[i]];
      const Result<std::span<const double>> x = cg->position(f.slaves[i]);
      const std::vector<double>& normal = f.pairings[i].normal;
      if (side.cells == 0 || !x.ok() || normal.size() != dim) continue;
      double along = f.pairings[i].gap;
      for (std::size_t k = 0; k < dim; ++k)
        along += normal[k] * (side.sum[k] / static_cast<double>(side.cells) - (*x)[k]);
      if (along < 0.0) {
        away.push_back(f.slaves[i]);
        if (!first) first = i;
      }
    }
    if (away.empty()) continue;
    std::string normal;
    for (double v : f.pairings[*first].normal) normal += fmt::format("{}{}", normal.empty() ? "" : ", ", num(v + 0.0));
    constexpr std::size_t kListed = 12;
    std::string listed;
    for (std::size_t k = 0; k < away.size() && k < kListed; ++k)
      listed += fmt::format("{}{}", k == 0 ? "" : ", ", away[k]);
    if (away.size() > kListed) listed += ", …";
    const std::string which =
        away.size() == f.slaves.size()
            ? fmt::format("at every slave node ({} of {}: {})", away.size(), f.slaves.size(), listed)
            : fmt::format("at {} of its {} slave nodes ({})", away.size(), f.slaves.size(), listed);
    return Error::message(fmt::format(
        "{}: the master surface of Contact (position {} in the model) faces away from its slave body {} — at slave "
        "node {} its normal ({}) points away from the body's cells, so the body pressed onto it meets its back side "
        "there and those relations hold nothing or pull the node through: orient the master so that its normals "
        "point toward the slave body (reverse the node order of its cells that face away; a body that starts "
        "inside its master deeper than the centre of its cells there reads the same: move it out)",
        op, f.position, which, f.slaves[*first], normal));
  }
  return std::nullopt;
}

}  // namespace ror
