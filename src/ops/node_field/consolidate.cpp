#include "ops/node_field/consolidate.hpp"

#include "containers/field/aggregate_ops.hpp"
#include "format.hpp"

namespace ror {

Result<NodeField> consolidate(const NodeField& field) {
  NodeField out = ROR_TRY(field_ops::fuse_shared_supports(
      field, [](const SubNodeField& first, const field_kernels::Disagreement& bad, const ComponentNames& names) {
        // The zones of a group share the support, so a row is one node.
        const NodeId node = first.support().read()->connectivity()[bad.row];
        return fail("incoherent NodeField on shared support: node {}, component {}: {} ≠ {}", node,
                    names[bad.union_pos], num(bad.stored), num(bad.value));
      }));
  ROR_TRY(out.check());
  return out;
}

}  // namespace ror
