// The Python class SubNodeField (class 7): a view of one node-field zone.
// The object holds a copy of the zone's handle and nothing else, so every
// object obtained for one zone (indexing a NodeField twice, `unit()`) and
// every field listing it see the same values. Zones are built at the
// parent level; the class has no constructor.
//
// Every member borrows the object shared and works under the zone's own
// lock: the read lock, or the write lock for the setters. Results are
// converted, and dumps printed, after the lock is released.
//
// The in-place component family and the operators are in field_ops.cpp;
// the members it shares with the other zone class in field_zone.cpp.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"
#include "py/zone_methods.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<SubNodeFieldHandle>;

constexpr char kSubNodeFieldDoc[] =
    "A **view** into one zone of a `NodeField`, obtained by indexing\n"
    "(`node_field[i]`) — never constructed directly. Build at the parent\n"
    "level instead: `NodeField(support, components)`, composed with `|`.";

// The row of a node given as a Node object: the registry first (an id
// names another node in another registry), then the support.
Result<std::size_t> row_of(const SubNodeField& zone, const Node& node, std::string_view op) {
  ROR_TRY(check_node_registry(op, node, zone.coords()));
  auto row = zone.index_of(node.id());
  if (!row) return fail("node {} not in field support", node.id());
  return *row;
}

Result<double> value_of(const SubNodeField& zone, const Node& node, std::string_view component, std::string_view op) {
  ROR_TRY(check_node_registry(op, node, zone.coords()));
  return zone.value(node.id(), component);
}

Status set_value_of(SubNodeField& zone, const Node& node, std::string_view component, double v, std::string_view op) {
  ROR_TRY(check_node_registry(op, node, zone.coords()));
  return zone.set_value(node.id(), component, v);
}

std::size_t snf_node_count(Self self) { return (*self).read()->node_count(); }

PyResult<double> snf_get(Self self, std::size_t node_idx, std::size_t comp_idx) {
  Result<double> r = (*self).read()->get(node_idx, comp_idx);
  return r;
}

PyResult<void> snf_set(Self self, std::size_t node_idx, std::size_t comp_idx, double value) {
  Status s = (*self).write()->set(node_idx, comp_idx, value);
  return s;
}

PyResult<double> snf_get_by_node(Self self, Shared<Node> node, std::size_t comp_idx) {
  Result<double> r = [&]() -> Result<double> {
    auto g = (*self).read();
    const std::size_t row = ROR_TRY(row_of(*g, *node, "get_by_node"));
    return g->get(row, comp_idx);
  }();
  return r;
}

PyResult<void> snf_set_by_node(Self self, Shared<Node> node, std::size_t comp_idx, double value) {
  Status s = [&]() -> Status {
    auto g = (*self).write();
    const std::size_t row = ROR_TRY(row_of(*g, *node, "set_by_node"));
    return g->set(row, comp_idx, value);
  }();
  return s;
}

PyResult<std::vector<double>> snf_node_values(Self self, std::size_t node_idx) {
  Result<std::vector<double>> r = [&]() -> Result<std::vector<double>> {
    auto g = (*self).read();
    if (node_idx >= g->node_count()) return fail("node index {} ≥ node_count {}", node_idx, g->node_count());
    const auto row = g->row(node_idx);
    return std::vector<double>(row.begin(), row.end());
  }();
  return r;
}

PyResult<double> snf_value(Self self, Shared<Node> node, std::string component) {
  Result<double> r = value_of(*(*self).read(), *node, component, "value");
  return r;
}

PyResult<void> snf_set_value(Self self, Shared<Node> node, std::string component, double value) {
  Status s = set_value_of(*(*self).write(), *node, component, value, "set_value");
  return s;
}

PyResult<New<SubMeshHandle>> snf_support_submesh(Self self) {
  Result<SubMesh> r = (*self).read()->support_submesh();
  if (!r.ok()) return r.error();
  return make_new(SubMeshHandle::adopt(std::move(r).value()));
}

PyResult<New<Mesh>> snf_support_mesh(Self self) {
  Result<Mesh> r = (*self).read()->support_mesh();
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// zone[node, name] reads one value; zone[name] and zone[[names...]] (a
// tuple of names included) select components into a new zone. Anything
// else, a list holding a node and a name included, is refused as a name
// argument.
PyResult<Owned> snf_subscript(Self self, PyObject* key) {
  if (PyTuple_Check(key) && PyTuple_Size(key) == 2) {
    PyObject* n = PyTuple_GetItem(key, 0);
    PyObject* c = PyTuple_GetItem(key, 1);
    if (box_of<Node>(n) && PyUnicode_Check(c)) {
      std::optional<Shared<Node>> node;
      std::string_view name;
      if (!Shared<Node>::take(n, node) || !utf8(c, name)) return Raised{};
      Result<double> r = value_of(*(*self).read(), **node, name, "value");
      if (!r.ok()) return r.error();
      Ref out = Ref::steal(PyFloat_FromDouble(r.value()));
      if (!out) return Raised{};
      return Owned{std::move(out)};
    }
  }
  auto names = extract_names(key);
  if (!names) return Raised{};
  return zone::selection<SubNodeField>(self, *names);
}

// Iteration and membership tests offer integer keys, which indexing
// refuses: the class is not a sequence.
PyResult<Owned> snf_item(Self self, Py_ssize_t i) {
  Ref key = Ref::steal(PyLong_FromSsize_t(i));
  if (!key) return Raised{};
  return snf_subscript(std::move(self), key.get());
}

// zone[node, name] = value. Deletion is refused before the key is looked
// at; the key and the value are converted before the zone is locked.
PyResult<void> snf_ass_subscript(Self self, PyObject* key, PyObject* value) {
  if (!value) return raise(PyExc_NotImplementedError, "can't delete item");
  using Key = std::tuple<Shared<Node>, std::string>;
  std::optional<Key> k;
  if (!Conv<Key>::from(key, k)) {
    decorate_arg_error(ArgStyle::Prefix, "key", "SubNodeField[]");
    return Raised{};
  }
  std::optional<double> v;
  if (!Conv<double>::from(value, v)) {
    decorate_arg_error(ArgStyle::Prefix, "value", "SubNodeField[]");
    return Raised{};
  }
  const auto& [node, name] = *k;
  Status s = set_value_of(*(*self).write(), *node, name, *v, "set_value");
  return s;
}

PyType_Slot kSlots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&snf_subscript>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&snf_item>)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(&slot_ass_subscript<&snf_ass_subscript>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubNodeFieldHandle>(7, "SubNodeField", kSubNodeFieldDoc, kSlots));

MethodRecord kMethods(
    "SubNodeField",
    {
        def<"node_count($self)\n--\n\nNumber of nodes (rows) of the zone.", &snf_node_count>(),
        def<"get($self, node_idx, comp_idx)\n--\n\n"
            "The value at row `node_idx` (0-based position in the support) and\n"
            "component position `comp_idx`.",
            &snf_get>(),
        def<"set($self, node_idx, comp_idx, value)\n--\n\n"
            "Overwrite the value at row `node_idx` and component position\n"
            "`comp_idx`, in place: every holder of the zone sees it.",
            &snf_set>(),
        def<"get_by_node($self, node, comp_idx)\n--\n\n"
            "The value of `node` (a `Node` of the field's `Coords`) at component\n"
            "position `comp_idx`.",
            &snf_get_by_node>(),
        def<"set_by_node($self, node, comp_idx, value)\n--\n\n"
            "Overwrite the value of `node` at component position `comp_idx`, in\n"
            "place.",
            &snf_set_by_node>(),
        def<"node_values($self, node_idx)\n--\n\n"
            "The values of row `node_idx`, one per component, in component order.",
            &snf_node_values>(),
        def<"value($self, node, component)\n--\n\n"
            "The value of `node` for the component named `component`; the same as\n"
            "`zone[node, component]`.",
            &snf_value>(),
        def<"set_value($self, node, component, value)\n--\n\n"
            "Overwrite the value of `node` for the component named `component`, in\n"
            "place; the same as `zone[node, component] = value`.",
            &snf_set_value>(),
        def<"support_submesh($self)\n--\n\n"
            "A new, unsealed POI1 `SubMesh` over the zone's nodes in row order. It\n"
            "is not the zone's support: changing it leaves the field alone.",
            &snf_support_submesh>(),
        def<"support_mesh($self)\n--\n\n"
            "A new `Mesh` whose only submesh is `support_submesh()`.",
            &snf_support_mesh>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
