// The Python class Cell (class 5): a read-only view of one cell of a
// sub-mesh. The object owns a core Cell (a copy of the sub-mesh's handle
// and the cell's index); it holds no node counts and no copy of the
// connectivity: every member reads the sub-mesh when called. Cells come
// from indexing a SubMesh, Mesh.cell and Element.cell: the class has no
// constructor.
#include <cstdint>

#include "atoms/element_type.hpp"
#include "containers/mesh.hpp"
#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<Cell>;

constexpr char kCellDoc[] =
    "One cell of a mesh — the ordered nodes of a single element.\n\n"
    "A read-only view obtained by indexing a submesh (`submesh[i]`) or via\n"
    "`mesh.cell(submesh, cell)`. `len(cell)` is its node count; iterating a\n"
    "cell yields its `Node`s.";

std::size_t cell_index(Self self) { return self->index(); }

std::string cell_element_type(Self self) { return std::string(name(self->element_type())); }

PyResult<std::vector<New<Node>>> cell_nodes(Self self) {
  auto nodes = self->nodes();
  if (!nodes.ok()) return nodes.error();
  std::vector<New<Node>> out;
  out.reserve(nodes->size());
  for (Node& n : *nodes) out.push_back(make_new(std::move(n)));
  return out;
}

PyResult<void> cell_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::size_t cell_len(Self self) { return self->nodes_per_cell(); }

PyResult<New<Node>> node_at(const Cell& cell, std::int64_t idx) {
  const std::size_t n = cell.nodes_per_cell();
  auto i = adjust_index(idx, n);
  if (!i) return index_error("cell index " + std::to_string(idx) + " out of range (len=" + std::to_string(n) + ")");
  auto node = cell.node(*i);
  if (!node.ok()) return node.error();
  return make_new(std::move(node).value());
}

// cell[idx]: an integer only; a slice is refused with a TypeError naming
// `idx`.
PyResult<New<Node>> cell_subscript(Self self, PyObject* key) {
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    decorate_arg_error(ArgStyle::Prefix, "idx", "Cell[]");
    return Raised{};
  }
  return node_at(*self, idx);
}

PyResult<New<Node>> cell_item(Self self, Py_ssize_t i) { return node_at(*self, i); }

std::string cell_str(Self self) { return self->display(); }

std::string cell_repr(Self self) { return self->debug(false); }

PyGetSetDef kGetSet[] = {
    {"index", &slot_getter<&cell_index>, nullptr, "Index of this cell within its submesh.", nullptr},
    {"element_type", &slot_getter<&cell_element_type>, nullptr, "Element type name of this cell (e.g. `\"TRI3\"`).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&cell_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&cell_repr>)},
    {Py_tp_getset, kGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&cell_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&cell_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&cell_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&cell_subscript>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<Cell>(5, "Cell", kCellDoc, kSlots));

MethodRecord kMethods(
    "Cell",
    {
        def<"nodes($self)\n--\n\nMaterialised nodes (each one refcounted on the\nCoords).", &cell_nodes>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &cell_dump>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
