#include "ops/node_field/consolidate.hpp"

#include "containers/field/aggregate_ops.hpp"
#include "format.hpp"

namespace ror {

Result<NodeField> consolidate(const NodeField& field) {
  // One zone listed twice is the same zone: fusing it with itself would
  // only report its NaN values as incoherent.
  const auto zones = field_ops::distinct(field.subs);

  // Groups by support identity, in order of first appearance.
  std::vector<std::vector<SubNodeFieldHandle>> groups;
  std::vector<const void*> group_support;
  for (const auto& h : zones) {
    const void* support = h.read()->support().id();
    std::size_t g = 0;
    while (g < groups.size() && group_support[g] != support) ++g;
    if (g == groups.size()) {
      groups.emplace_back();
      group_support.push_back(support);
    }
    groups[g].push_back(h);
  }

  NodeField out;
  for (const auto& group : groups) {
    if (group.size() == 1) {
      ROR_TRY(out.add_sub(group.front()));
      continue;
    }
    std::optional<SubNodeField> fused;
    {
      std::vector<ReadGuard<SubNodeField>> guards;
      std::vector<const ComponentNames*> names;
      for (const auto& h : group) {
        guards.push_back(h.read());
        names.push_back(&guards.back()->components());
      }
      ComponentNames union_names;
      std::vector<std::vector<field_kernels::ColumnPlan>> plans;
      field_kernels::plan_fusion(names, union_names, plans);
      const SubNodeField& first = *guards.front();
      const std::size_t nu = union_names.size();
      FieldValues values = zero_values(first.row_count() * nu);
      for (std::size_t z = 0; z < guards.size(); ++z) {
        auto bad = field_kernels::fuse_rows(guards[z]->values(), guards[z]->component_count(), plans[z], values, nu);
        if (bad) {
          const NodeId node = first.support().read()->connectivity()[bad->row];
          return fail("incoherent NodeField on shared support: node {}, component {}: {} ≠ {}", node,
                      union_names[bad->union_pos], num(bad->stored), num(bad->value));
        }
      }
      fused.emplace(first.derived(std::move(union_names), std::move(values)));
    }
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(*fused))));
  }
  ROR_TRY(out.check());
  return out;
}

}  // namespace ror
