// The read view of a node field: all zone and support read locks held at
// once, lock-free lookups by node for kernels and solvers.
#include <array>

#include "containers/field/aggregate_ops.hpp"
#include "containers/node_field.hpp"

namespace ror {

NodeFieldView::NodeFieldView(const NodeField& field) : components_(field_ops::components(field)) {
  const auto& subs = field.subs;
  // Each distinct zone is locked once, in field order; entries that repeat
  // a zone point at the guard of its first occurrence.
  std::vector<const void*> zone_ids;
  zones_.reserve(subs.size());
  for (const auto& h : subs) {
    std::size_t k = 0;
    while (k < zone_ids.size() && zone_ids[k] != h.id()) ++k;
    if (k == zone_ids.size()) {
      zone_ids.push_back(h.id());
      zone_guards_.push_back(h.read());
    }
    zones_.push_back(&zone_guards_[k].get());
  }
  // Then each distinct support, in the order of the zones.
  std::vector<const void*> support_ids;
  supports_.reserve(subs.size());
  for (const SubNodeField* z : zones_) {
    const SubMeshHandle& s = z->support();
    std::size_t k = 0;
    while (k < support_ids.size() && support_ids[k] != s.id()) ++k;
    if (k == support_ids.size()) {
      support_ids.push_back(s.id());
      support_guards_.push_back(s.read());
    }
    supports_.push_back(&support_guards_[k].get());
  }
}

std::optional<double> NodeFieldView::value_opt(NodeId node, std::string_view component) const {
  for (std::size_t i = 0; i < zones_.size(); ++i) {
    auto row = zones_[i]->row_in(*supports_[i], node);
    if (!row) continue;
    if (auto k = find_component(zones_[i]->components(), component))
      return zones_[i]->values()[*row * zones_[i]->component_count() + *k];
  }
  return std::nullopt;
}

ResolvedReads NodeFieldView::resolve_reads(std::span<const std::string> names) const {
  ResolvedReads out;
  out.reserve(zones_.size());
  for (const SubNodeField* z : zones_) out.push_back(optional_component_indices(z->components(), names));
  return out;
}

std::optional<double> NodeFieldView::value_at_slot(NodeId node, std::size_t k, const ResolvedReads& reads) const {
  const std::size_t n = std::min(zones_.size(), reads.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (k >= reads[i].size() || reads[i][k] == kMissingComponent) continue;
    if (auto row = zones_[i]->row_in(*supports_[i], node))
      return zones_[i]->values()[*row * zones_[i]->component_count() + reads[i][k]];
  }
  return std::nullopt;
}

void NodeFieldView::gather_cell(const ResolvedReads& reads, std::span<const NodeId> nodes, std::span<double> out) const {
  const std::size_t m = reads.empty() ? 0 : reads[0].size();
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(nodes.size() * m), 0.0);
  const std::size_t n = std::min(zones_.size(), reads.size());
  // Which names of the current node are still unresolved; element routines
  // read at most 96 values per cell, so the flags live on the stack.
  constexpr std::size_t kInline = 96;
  std::array<bool, kInline> inline_flags;
  std::vector<bool> heap_flags;
  auto flag = [&](std::size_t j) -> bool { return m <= kInline ? inline_flags[j] : heap_flags[j]; };
  auto set_flag = [&](std::size_t j, bool v) {
    if (m <= kInline)
      inline_flags[j] = v;
    else
      heap_flags[j] = v;
  };
  if (m > kInline) heap_flags.resize(m);
  for (std::size_t a = 0; a < nodes.size(); ++a) {
    for (std::size_t j = 0; j < m; ++j) set_flag(j, false);
    std::size_t pending = m;
    // Each name takes the first zone, in field order, that holds both the
    // node and that name.
    for (std::size_t i = 0; i < n && pending > 0; ++i) {
      const auto& r = reads[i];
      bool wanted = false;
      for (std::size_t j = 0; j < m && !wanted; ++j) wanted = !flag(j) && j < r.size() && r[j] != kMissingComponent;
      if (!wanted) continue;
      auto row = zones_[i]->row_in(*supports_[i], nodes[a]);
      if (!row) continue;
      const double* values = zones_[i]->values().data() + *row * zones_[i]->component_count();
      for (std::size_t j = 0; j < m; ++j) {
        if (flag(j) || j >= r.size() || r[j] == kMissingComponent) continue;
        out[a * m + j] = values[r[j]];
        set_flag(j, true);
        --pending;
      }
    }
  }
}

}  // namespace ror
