// The Python class Node (class 2): a counted reference to one node of a
// registry. The object owns one core Node, which owns one count of the
// node, so the node cannot be collected while the object exists; the count
// is given back (under the registry's exclusive lock) when the object is
// destroyed. Node objects come from Coords.add_node / acquire, cells and
// mesh accessors: the class has no constructor. Its `|` operator is
// contributed by the mesh bindings.
#include "containers/coords.hpp"

#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<Node>;

constexpr char kNodeDoc[] =
    "A node of a `Coords`: a stable identifier that carries the\n"
    "`Coords` it belongs to (and therefore its coordinates).\n\n"
    "Created via `Coords.add_node([x, y, ...])`; passed wherever an\n"
    "API needs a node.";

std::uint32_t node_id(Self self) { return self->id(); }

// Node::position and Node::set_position take and release the registry's
// lock themselves, before the result reaches Python.
PyResult<std::vector<double>> node_position(Self self) { return self->position(); }

PyResult<void> node_set_position(Self self, std::vector<double> coords) { return self->set_position(coords); }

New<CoordsHandle> node_coords(Self self) { return make_new(self->coords()); }

PyResult<void> node_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::string node_str(Self self) { return self->display(); }

std::string node_repr(Self self) { return self->debug(false); }

PyGetSetDef kGetSet[] = {
    {"id", &slot_getter<&node_id>, nullptr, "Stable integer id of this node within its `Coords`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&node_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&node_repr>)},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

ClassRecord kClass(class_def<Node>(2, "Node", kNodeDoc, kSlots));

MethodRecord kMethods(
    "Node",
    {
        def<"position($self)\n--\n\nThis node's coordinates in the active coordinate set.", &node_position>(),
        def<"set_position($self, coords)\n--\n\n"
            "Overwrite this node's coordinates in the active configuration. A NaN or\n"
            "infinite coordinate is refused, naming the node and the axis, and the\n"
            "node stays where it was.",
            &node_set_position>(),
        def<"coords($self)\n--\n\n"
            "The `Coords` this node belongs to — the same safety net as\n"
            "`Mesh.coords()`, to get the handle back when it has been dropped\n"
            "on the Python side.",
            &node_coords>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &node_dump>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
