// Coordinate updates from Python: `set_positions` and `displace` move the
// nodes of a node field's Coords (its active configuration) in place.
#include <optional>
#include <string>
#include <vector>

#include "ops/coords/update.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// `components` is forwarded still optional, so the default axis names are chosen in the core and
// not here. The values are absolute, which makes a repeated call with the same field leave the
// same positions.
PyResult<void> set_positions_impl(Shared<NodeField> field, std::optional<std::vector<std::string>> components) {
  return ops::coords::set_positions(*field, components);
}

// Same forwarding as set_positions_impl, but the values are increments and repeated calls
// accumulate: a node at X = 1.0 with ux = 0.25 goes to 1.25, then to 1.5.
PyResult<void> displace_impl(Shared<NodeField> field, std::optional<std::vector<std::string>> components) {
  return ops::coords::displace(*field, components);
}

// The default names here are position names; a displacement field needs `components` or
// `displace`.
FunctionRecord kSetPositions(93, def<"set_positions(field, components=None)\n--\n\n"
                                     "Set the position of every node of `field` to the field's values, in\n"
                                     "the active configuration of its `Coords`: one component per axis,\n"
                                     "\"X\", \"Y\", \"Z\" (the first d) unless `components` names them. All\n"
                                     "values are read first; a failure changes no node. A NaN or\n"
                                     "infinite coordinate is refused, naming the node. Returns None.",
                                     &set_positions_impl, ArgStyle::Note>());

// The nodes belong to the field's Coords, so whatever else uses that Coords sees them move too.
// The finiteness rule covers the sum, since two finite numbers can still overflow when added.
FunctionRecord kDisplace(94, def<"displace(field, components=None)\n--\n\n"
                                 "Add the field's values to the position of every node of `field`, in\n"
                                 "the active configuration of its `Coords`: one component per axis,\n"
                                 "\"ux\", \"uy\", \"uz\" (the first d) unless `components` names them.\n"
                                 "All values are read first; a failure changes no node. A position that\n"
                                 "would not be finite (a NaN or infinite value, or an overflowing sum)\n"
                                 "is refused, naming the node. Returns None.",
                                 &displace_impl, ArgStyle::Note>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
