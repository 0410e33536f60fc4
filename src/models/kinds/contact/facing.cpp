#include "models/kinds/contact/facing.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "atoms/element_kind.hpp"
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
    for (const ContactPairing& p : c.pairings())
      for (NodeId n : p.nodes) sides.emplace(n, Side{});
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
    // Bodies only: cells that fill the space. A shell's, a bar's or a
    // boundary term's cells have no inside, and their centres lie off a
    // facet's plane by the surface's curvature, whichever way it faces.
    if (kind(mg->element_type()).topological_dim() != dim) continue;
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
  // n·(centre − foot) for the centre of the body cells at `nodes`, with
  // n·(x − foot) the initial gap; nothing when they have no body cell, or
  // when the value is round-off of the distance to the centre.
  const auto side_of = [&](std::span<const NodeId> nodes, std::span<const double> x, const ContactPairing& p)
      -> std::optional<double> {
    std::vector<double> centre(dim, 0.0);
    std::size_t cells = 0;
    for (NodeId n : nodes) {
      const Side& s = sides[n];
      if (s.cells == 0) continue;
      for (std::size_t k = 0; k < dim; ++k) centre[k] += s.sum[k];
      cells += s.cells;
    }
    if (cells == 0) return std::nullopt;
    double along = p.gap, distance = 0.0;
    for (std::size_t k = 0; k < dim; ++k) {
      const double d = centre[k] / static_cast<double>(cells) - x[k];
      along += p.normal[k] * d;
      distance = std::fmax(distance, std::fabs(d));
    }
    if (!(std::fabs(along) > 1e-9 * distance)) return std::nullopt;
    return along;
  };
  // The master faces away at a slave node when its facet's own body (the
  // cells at the facet's nodes) lies in front of the facet's plane; for a
  // master without cells (a held ground) or whose cells lie in its plane,
  // when the slave's body (the cells at the slave node) lies behind it.
  // The planes, not the nodes, are the reference: a slave node on the far
  // side of its body (a whole skin given as slave) has its cells below it
  // yet in front of the master; and the master's own body decides where it
  // is known, since a slave body that starts deep inside a master lies
  // behind the facet the right way round.
  for (const Found& f : contacts) {
    std::vector<NodeId> away;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < f.slaves.size() && i < f.pairings.size(); ++i) {
      const ContactPairing& p = f.pairings[i];
      const Result<std::span<const double>> x = cg->position(f.slaves[i]);
      if (!x.ok() || p.normal.size() != dim) continue;
      bool faces_away = false;
      if (const std::optional<double> master = side_of(p.nodes, *x, p)) {
        faces_away = *master > 0.0;
      } else if (const std::optional<double> slave = side_of(std::span(&f.slaves[i], 1), *x, p)) {
        faces_away = *slave < 0.0;
      }
      if (faces_away) {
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
        "inside a master without cells of its own deeper than the centre of its cells there reads the same: move it "
        "out)",
        op, f.position, which, f.slaves[*first], normal));
  }
  return std::nullopt;
}

}  // namespace ror
