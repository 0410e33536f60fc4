// Node-by-node arithmetic and reductions of whole node fields.
#include "containers/node_field/per_node.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "containers/field/aggregate_ops.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror::node_ops {

namespace {

// The zones of one result: a support (identity) and the names that the
// operand zones on it carry. `entry` is a view entry on that support.
struct SupportGroup {
  const void* support = nullptr;
  std::size_t entry = 0;
  ComponentNames names;
};

// Groups the view's entries by support, in entry order.
std::vector<SupportGroup> group_by_support(const NodeFieldView& view) {
  std::vector<SupportGroup> groups;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const void* support = view.zone(i).support().id();
    std::size_t g = 0;
    while (g < groups.size() && groups[g].support != support) ++g;
    if (g == groups.size()) groups.push_back({support, i, {}});
    append_new_names(groups[g].names, view.zone(i).components());
  }
  return groups;
}

// How one operand answers for one name of a group: straight from a row of
// the zone on the group's own support when that zone is the operand's first
// carrier of the name (it then answers for every node of the support), else
// by a lookup through the operand's zones.
struct Column {
  const double* values = nullptr;  // the direct zone's values, or null
  std::size_t stride = 0;
  std::uint32_t position = kMissingComponent;
  bool elsewhere = false;  // the first carrier lies on another support
};

// The reads of one operand: its own entries [begin, end) of the view get
// their positions of `names`, the other entries none.
ResolvedReads operand_reads(const NodeFieldView& view, std::size_t begin, std::size_t end,
                            std::span<const std::string> names) {
  ResolvedReads reads(view.size());
  for (std::size_t i = begin; i < end; ++i) reads[i] = optional_component_indices(view.zone(i).components(), names);
  return reads;
}

std::vector<Column> direct_columns(const NodeFieldView& view, const ResolvedReads& reads, const void* support,
                                   std::size_t names) {
  std::vector<Column> out(names);
  for (std::size_t k = 0; k < names; ++k)
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (k >= reads[i].size() || reads[i][k] == kMissingComponent) continue;
      // The first carrier of the name: direct only when it is on the group's support.
      if (view.zone(i).support().id() == support)
        out[k] = {view.zone(i).values().data(), view.zone(i).component_count(), reads[i][k]};
      else
        out[k].elsewhere = true;
      break;
    }
  return out;
}

std::optional<double> read(const NodeFieldView& view, const ResolvedReads& reads, const Column& column,
                           std::size_t row, NodeId node, std::size_t k) {
  if (column.values) return column.values[row * column.stride + column.position];
  return view.value_at_slot(node, k, reads);
}

// Where one operand reads each name of a group at a node only the group's
// support holds: its first zone on that support that carries the name.
// `one_zone` when one zone (or none) answers for every name, which the
// flat kernel needs.
struct ZoneReads {
  const SubNodeField* zone = nullptr;
  std::vector<std::uint32_t> position;  // per name, kMissingComponent where none carries it
  std::vector<field_kernels::ColumnSource> columns;  // per name
  bool one_zone = true;

  std::span<const double> values() const { return zone ? zone->values() : std::span<const double>(); }
  std::size_t stride() const { return zone ? zone->component_count() : 0; }
};

ZoneReads own_support_reads(const NodeFieldView& view, const ResolvedReads& reads, const void* support,
                            std::size_t names) {
  ZoneReads out;
  out.position.assign(names, kMissingComponent);
  out.columns.resize(names);
  for (std::size_t k = 0; k < names; ++k)
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (k >= reads[i].size() || reads[i][k] == kMissingComponent) continue;
      const SubNodeField& z = view.zone(i);
      if (z.support().id() != support) continue;
      if (out.zone && out.zone != &z) out.one_zone = false;
      out.zone = &z;
      out.position[k] = reads[i][k];
      out.columns[k] = {z.values().data(), z.component_count(), reads[i][k]};
      break;
    }
  return out;
}

// Per node id, whether the view's supports hold the node twice (two
// supports, or one twice). The flat kernel reads row r of the zone on the
// row's own support; `read` differs from that only for a name whose
// operand first carries it on another support (`elsewhere`), where it
// takes the first zone holding the node, at the node's first row there: at
// a node held once, by its own support only, that is row r again.
class SharedNodes {
 public:
  explicit SharedNodes(const NodeFieldView& view) {
    std::vector<std::span<const NodeId>> supports;
    std::vector<const SubMesh*> seen;
    for (std::size_t i = 0; i < view.size(); ++i)
      if (std::find(seen.begin(), seen.end(), &view.support(i)) == seen.end()) {
        seen.push_back(&view.support(i));
        supports.push_back(view.support(i).connectivity());
      }
    // The table grows as larger ids come (by half its size at least), in
    // the one pass that counts.
    for (const auto ids : supports)
      for (NodeId n : ids) {
        if (n >= held_.size()) held_.resize(std::max<std::size_t>(n + 1, held_.size() + held_.size() / 2), 0);
        held_[n] += held_[n] < 2;
      }
  }
  bool operator()(NodeId n) const { return held_[n] > 1; }

 private:
  std::vector<std::uint8_t> held_;  // holds per node id, 2 for two or more
};

// Whether the handles lie on one registry (that of the first).
Status same_registry(const NodeField& left, const NodeField& right) {
  std::optional<CoordsHandle> first;
  for (const NodeField* f : {&left, &right})
    for (const auto& h : f->subs) {
      CoordsHandle c = h.read()->coords();
      if (!first) first = std::move(c);
      else if (!same(c, *first)) return fail("mismatched Coords");
    }
  return {};
}

// The distinct zones of a field, in order.
std::vector<SubNodeFieldHandle> distinct_zones(const NodeField& field) { return field_ops::distinct(field.subs); }

// Calls visit(node, global name index, value) once for every distinct
// (node, component) pair of the field, with the value of the first zone
// that defines it, zones in field order, rows in support order. Only the
// components accepted by `keep` are visited.
template <class Keep, class Visit>
void each_distinct_pair(const NodeField& field, Keep keep, Visit visit) {
  const NodeFieldView view(field);
  ComponentNames names;
  std::vector<std::vector<std::uint8_t>> seen;  // per global name, per node id
  NodeId top = 0;
  for (std::size_t i = 0; i < view.size(); ++i)
    for (NodeId n : view.support(i).connectivity()) top = std::max(top, n);
  for (std::size_t i = 0; i < view.size(); ++i) {
    // A zone listed twice is visited once: its pairs are all seen already.
    const SubNodeField& z = view.zone(i);
    const auto conn = view.support(i).connectivity();
    const std::size_t nc = z.component_count();
    for (std::size_t c = 0; c < nc; ++c) {
      if (!keep(z.components()[c])) continue;
      std::size_t g = find_component(names, z.components()[c]).value_or(names.size());
      if (g == names.size()) {
        names.push_back(z.components()[c]);
        seen.emplace_back(static_cast<std::size_t>(top) + 1, 0);
      }
      auto& mark = seen[g];
      const auto values = z.values();
      for (std::size_t r = 0; r < conn.size(); ++r) {
        if (mark[conn[r]]) continue;
        mark[conn[r]] = 1;
        visit(conn[r], g, values[r * nc + c]);
      }
    }
  }
}

// The zones of both operands in one field, the left operand's first, so
// that one view locks each distinct zone once.
NodeField side_by_side(const NodeField& left, const NodeField& right) {
  NodeField both;
  both.subs = left.subs;
  both.subs.insert(both.subs.end(), right.subs.begin(), right.subs.end());
  return both;
}

}  // namespace

Result<NodeField> combine(const NodeField& left, const NodeField& right, Binary f) {
  ROR_TRY(same_registry(left, right));
  const NodeField both = side_by_side(left, right);
  const std::size_t n_left = left.subs.size();
  std::vector<SubNodeField> made;
  {
    // One lock per distinct zone and support, however the operands share them.
    const NodeFieldView view(both);
    const std::vector<SupportGroup> groups = group_by_support(view);
    std::optional<SharedNodes> shared;  // made when a group first needs it
    made.reserve(groups.size());
    for (const SupportGroup& group : groups) {
      const std::size_t m = group.names.size();
      const ResolvedReads lreads = operand_reads(view, 0, n_left, group.names);
      const ResolvedReads rreads = operand_reads(view, n_left, view.size(), group.names);
      const std::vector<Column> lcols = direct_columns(view, lreads, group.support, m);
      const std::vector<Column> rcols = direct_columns(view, rreads, group.support, m);
      const auto conn = view.support(group.entry).connectivity();
      // The value of (row, name) as `value` reads each operand there.
      auto exact = [&](std::size_t r, std::size_t k) {
        const auto a = read(view, lreads, lcols[k], r, conn[r], k);
        const auto c = read(view, rreads, rcols[k], r, conn[r], k);
        // Every name of the group is carried by a zone on this support,
        // so at least one side defines the pair.
        return a && c ? f(*a, *c) : a ? *a : c ? f.right_only(*c) : 0.0;
      };
      FieldValues values(conn.size() * m);
      // Each operand reads every row whose node no other support holds
      // (and the support holds once) from its zones on the group's
      // support, at that row: the zones combine row by row, in the flat
      // kernel where each operand has one zone there. The rows of shared
      // nodes are then read as `value` reads them.
      const ZoneReads lz = own_support_reads(view, lreads, group.support, m);
      const ZoneReads rz = own_support_reads(view, rreads, group.support, m);
      if (lz.one_zone && rz.one_zone) {
        std::vector<field_kernels::MergeEntry> plan(m);
        for (std::size_t k = 0; k < m; ++k)
          plan[k] = {static_cast<std::uint32_t>(k), lz.position[k], rz.position[k]};
        field_kernels::merge_rows(lz.values(), lz.stride(), rz.values(), rz.stride(), values, m, plan, f);
      } else {
        field_kernels::merge_columns(lz.columns, rz.columns, values, m, f);
      }
      auto elsewhere = [](const Column& c) { return c.elsewhere; };
      if (std::any_of(lcols.begin(), lcols.end(), elsewhere) || std::any_of(rcols.begin(), rcols.end(), elsewhere)) {
        if (!shared) shared.emplace(view);
        const SharedNodes& twice = *shared;
        par::for_each_piece(conn.size(), par::row_grain(m), [&](std::size_t b, std::size_t e) {
          for (std::size_t r = b; r < e; ++r)
            if (twice(conn[r]))
              for (std::size_t k = 0; k < m; ++k) values[r * m + k] = exact(r, k);
        });
      }
      made.push_back(view.zone(group.entry).derived(group.names, std::move(values)));
    }
  }
  NodeField out;
  for (SubNodeField& z : made) ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(z))));
  return out;
}

Result<double> sum(const NodeField& field, std::string_view name) {
  // A one-zone field sums in parallel inside its zone; a field listing
  // several zones (or one zone twice) walks the distinct pairs.
  if (field.subs.size() == 1) return field_ops::sum(field, name);
  const auto zones = distinct_zones(field);
  double total = -0.0;
  bool any = false;
  each_distinct_pair(
      field, [&](const std::string& c) { return c == name; },
      [&](NodeId, std::size_t, double v) {
        total += v;
        any = true;
      });
  if (!any) {
    // A carrier without rows still defines the component.
    for (const auto& h : zones)
      if (has_component(h.read()->components(), name)) return total;
    return fail("sum: no sub-field defines component {}", name);
  }
  return total;
}

double xtx(const NodeField& field) {
  if (field.subs.size() <= 1) return field_ops::xtx(field);
  double total = 0.0;
  each_distinct_pair(field, [](const std::string&) { return true; }, [&](NodeId, std::size_t, double v) {
    total += v * v;
  });
  return total;
}

Result<double> xtx_components(const NodeField& field, std::span<const std::string> names) {
  if (field.subs.size() <= 1) return field_ops::xtx_components(field, names);
  const auto zones = distinct_zones(field);
  bool any = false;
  for (const auto& h : zones) any = any || !present_component_indices(h.read()->components(), names).empty();
  if (!any) return fail("xtx_components: no zone defines any of {}", quoted_names(names));
  double total = 0.0;
  each_distinct_pair(
      field, [&](const std::string& c) { return has_component(names, c); },
      [&](NodeId, std::size_t, double v) { total += v * v; });
  return total;
}

// Both operands single zones on one support: the zone product answers (it
// is the same sum, taken in parallel), and pairs nothing otherwise.
bool one_shared_support(const NodeField& left, const NodeField& right) {
  if (left.subs.size() != 1 || right.subs.size() != 1) return false;
  const void* a = left.subs[0].read()->support().id();
  return a == right.subs[0].read()->support().id();
}

Result<NodeField> pscal(const NodeField& left, const NodeField& right) {
  if (left.subs.empty() || one_shared_support(left, right)) return field_ops::pscal_field(left, right);
  ROR_TRY(same_registry(left, right));
  const NodeField both = side_by_side(left, right);
  const std::size_t n_left = left.subs.size();
  std::vector<SubNodeField> made;
  {
    const NodeFieldView view(both);
    ComponentNames common, right_names;
    for (std::size_t i = n_left; i < view.size(); ++i) append_new_names(right_names, view.zone(i).components());
    for (std::size_t i = 0; i < n_left; ++i)
      for (const auto& c : view.zone(i).components())
        if (has_component(right_names, c) && !has_component(common, c)) common.push_back(c);
    const ResolvedReads lreads = operand_reads(view, 0, n_left, common);
    const ResolvedReads rreads = operand_reads(view, n_left, view.size(), common);
    // The nodes the right operand holds, to tell a field with nothing in
    // common from one whose shared components happen to be absent.
    NodeId top = 0;
    for (std::size_t i = 0; i < view.size(); ++i)
      for (NodeId n : view.support(i).connectivity()) top = std::max(top, n);
    std::vector<std::uint8_t> held(static_cast<std::size_t>(top) + 1, 0);
    for (std::size_t i = n_left; i < view.size(); ++i)
      for (NodeId n : view.support(i).connectivity()) held[n] = 1;
    std::vector<const void*> seen;
    std::optional<SharedNodes> shared;
    bool any_held = false;
    for (std::size_t i = 0; i < n_left; ++i) {
      const void* support = view.zone(i).support().id();
      if (std::find(seen.begin(), seen.end(), support) != seen.end()) continue;
      seen.push_back(support);
      const auto conn = view.support(i).connectivity();
      // A support none of whose nodes the right operand holds pairs with
      // nothing and gives no zone, as an unpaired zone always has.
      if (std::none_of(conn.begin(), conn.end(), [&](NodeId node) { return held[node] != 0; })) continue;
      any_held = true;
      // At a node only this support holds, each operand's value is its
      // first zone on the support carrying the name, at the row itself;
      // the nodes other supports hold too are looked up.
      if (!shared) shared.emplace(view);
      const SharedNodes& twice = *shared;
      const ZoneReads lz = own_support_reads(view, lreads, support, common.size());
      const ZoneReads rz = own_support_reads(view, rreads, support, common.size());
      std::vector<std::size_t> both;
      for (std::size_t k = 0; k < common.size(); ++k)
        if (lz.columns[k].values && rz.columns[k].values) both.push_back(k);
      FieldValues values(conn.size());
      par::for_each_piece(conn.size(), par::row_grain(std::max<std::size_t>(common.size(), 1)),
                          [&](std::size_t b, std::size_t e) {
        for (std::size_t r = b; r < e; ++r) {
          double s = 0.0;
          if (twice(conn[r])) {
            for (std::size_t k = 0; k < common.size(); ++k) {
              const auto a = view.value_at_slot(conn[r], k, lreads);
              if (!a) continue;
              if (const auto v = view.value_at_slot(conn[r], k, rreads)) s += *a * *v;
            }
          } else {
            for (std::size_t k : both) {
              const auto& lc = lz.columns[k];
              const auto& rc = rz.columns[k];
              s += lc.values[r * lc.stride + lc.position] * rc.values[r * rc.stride + rc.position];
            }
          }
          values[r] = s;
        }
      });
      made.push_back(view.zone(i).derived(ComponentNames{"psca"}, std::move(values)));
    }
    if (!any_held) {
      auto zones = [&](std::size_t b, std::size_t e) {
        std::string text;
        for (std::size_t i = b; i < e; ++i)
          text += fmt::format("{}zone {} of {} node(s) [{}]", i == b ? "" : ", ", i - b,
                              view.support(i).connectivity().size(), fmt::join(view.zone(i).components(), ", "));
        return text;
      };
      return fail("psca: y holds none of the nodes of x (x: {}; y: {})", zones(0, n_left), zones(n_left, view.size()));
    }
  }
  NodeField out;
  for (SubNodeField& z : made) ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(z))));
  return out;
}

Result<double> dot(const NodeField& left, const NodeField& right) {
  if (one_shared_support(left, right)) return field_ops::dot_field(left, right);
  // Nodes of two registries are different nodes, whatever their ids.
  if (!same_registry(left, right).ok()) return 0.0;
  const auto lz = distinct_zones(left);
  // Each distinct pair of the left operand, with the right operand's value
  // of the same pair where it has one. The right operand is copied first,
  // so a field can be multiplied by itself without locking a zone twice.
  NodeField rcopy;
  for (const auto& h : right.subs) rcopy.subs.push_back(SubNodeFieldHandle::adopt(h.read()->clone()));
  const NodeFieldView rview(rcopy);
  const ComponentNames rnames = rview.components();
  const ResolvedReads rreads = rview.resolve_reads(rnames);
  double total = 0.0;
  ComponentNames lnames;
  std::vector<std::size_t> slot;  // global left name index -> position in rnames
  auto keep = [&](const std::string& c) { return has_component(rnames, c); };
  // each_distinct_pair numbers the kept names in order of first appearance
  // in the left field, as this list does.
  for (const auto& h : lz) {
    auto z = h.read();
    for (const auto& c : z->components())
      if (keep(c) && !has_component(lnames, c)) {
        lnames.push_back(c);
        slot.push_back(*find_component(rnames, c));
      }
  }
  each_distinct_pair(left, keep, [&](NodeId n, std::size_t g, double v) {
    if (auto b = rview.value_at_slot(n, slot[g], rreads)) total += v * *b;
  });
  return total;
}

}  // namespace ror::node_ops
