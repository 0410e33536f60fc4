// The Python class NodeField (class 8): an ordered list of shared
// node-field zones, all on one Coords. The object owns its list: only
// add_sub and add_subs change it, holding the object exclusively; every
// other member shares the object and returns new objects (indexing gives
// SubNodeField views of the same zones, slicing and filtering new fields).
// Zone values change under the zones' own locks, which the container
// operations take one zone at a time.
//
// The in-place component family and the operators are in field_ops.cpp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "containers/node_field.hpp"
#include "format.hpp"
#include "py/dump_method.hpp"
#include "py/field_names.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {

using Self = Shared<NodeField>;

constexpr char kNodeFieldDoc[] =
    "NodeField(support, components)\n--\n\n"
    "A field of values at nodes: one `SubNodeField` block per zone, each\n"
    "zone possibly with its own components.\n\n"
    "Build it on a `Mesh` (one zone per submesh) or on a single `SubMesh`,\n"
    "reach a zone with `field[i]`, compose fields with `|`, read a value\n"
    "with `value` (the first zone that defines it wins) and verify that\n"
    "overlapping zones agree with `check`.";

PyResult<New<NodeField>> built(Result<NodeField> r) {
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

// `components` is converted before `support` is looked at: the signature
// takes `support` as any object.
PyResult<New<NodeField>> nf_new(PyObject* support, std::vector<std::string> components) {
  if (box_of<Mesh>(support)) {
    std::optional<Shared<Mesh>> mesh;
    if (!Shared<Mesh>::take(support, mesh)) return Raised{};
    return built(NodeField::create(**mesh, components));
  }
  if (box_of<SubMeshHandle>(support)) {
    std::optional<Shared<SubMeshHandle>> sub;
    if (!Shared<SubMeshHandle>::take(support, sub)) return Raised{};
    return built(NodeField::from_submesh(**sub, std::move(components)));
  }
  return type_error("expected a Mesh or a SubMesh");
}

PyResult<New<NodeField>> nf_with_components_per_submesh(PyObject* /*cls*/, Shared<Mesh> mesh,
                                                        std::vector<std::vector<std::string>> components_per_submesh) {
  return built(NodeField::with(*mesh, components_per_submesh));
}

std::size_t nf_len(Self self) { return self->size(); }

std::size_t nf_node_count(Self self) { return self->node_ids().size(); }

// The registry of the field (that of its first zone), or none for a field
// without zones, which holds no node of any registry.
std::optional<CoordsHandle> registry(const NodeField& f) {
  if (f.subs.empty()) return std::nullopt;
  return f.subs.front().read()->coords();
}

PyResult<double> nf_value(Self self, Shared<Node> node, std::string component) {
  if (auto coords = registry(*self)) {
    Status s = check_node_registry("value", *node, *coords);
    if (!s.ok()) return s.error();
  }
  return self->value(node->id(), component);
}

// The node ids that `values` reads, with one (registry, node) witness per
// source of ids, to test them against the field's registry.
struct NodeList {
  std::vector<NodeId> ids;
  std::vector<std::pair<CoordsHandle, NodeId>> origins;
};

// A sub-mesh's connectivity, copied under its read lock: every cell's nodes
// in cell order, whatever the element type.
void append_connectivity(const SubMeshHandle& sub, NodeList& out) {
  auto g = sub.read();
  const auto conn = g->connectivity();
  if (!conn.empty()) out.origins.emplace_back(g->coords(), conn.front());
  out.ids.insert(out.ids.end(), conn.begin(), conn.end());
}

std::optional<NodeList> node_list(PyObject* nodes) {
  NodeList out;
  if (box_of<SubMeshHandle>(nodes)) {
    std::optional<Shared<SubMeshHandle>> sub;
    if (!Shared<SubMeshHandle>::take(nodes, sub)) return std::nullopt;
    append_connectivity(**sub, out);
    return out;
  }
  if (box_of<Mesh>(nodes)) {
    std::optional<Shared<Mesh>> mesh;
    if (!Shared<Mesh>::take(nodes, mesh)) return std::nullopt;
    for (const auto& sub : (*mesh)->subs) append_connectivity(sub, out);
    return out;
  }
  constexpr const char* kRefused = "expected a list of Node, a SubMesh, or a Mesh";
  if (PyUnicode_Check(nodes) || !PySequence_Check(nodes)) {
    type_error(kRefused);
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(nodes);
  if (n < 0) return std::nullopt;
  out.ids.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(nodes, i));
    if (!item) return std::nullopt;
    Box<Node>* b = box_of<Node>(item.get());
    if (!b) {
      type_error(kRefused);
      return std::nullopt;
    }
    out.ids.push_back(b->value.id());
    out.origins.emplace_back(b->value.coords(), b->value.id());
  }
  return out;
}

// `component` is converted before `nodes` is resolved: the signature takes
// `nodes` as any object.
PyResult<std::vector<double>> nf_values(Self self, PyObject* nodes, std::string component) {
  auto list = node_list(nodes);
  if (!list) return Raised{};
  if (auto coords = registry(*self))
    for (const auto& [c, id] : list->origins)
      if (!same(c, *coords))
        return fail("values: mismatched Coords — node {} belongs to another Coords than the field", id);
  return self->values_at(list->ids, component);
}

PyResult<void> nf_check(Self self) { return self->check(); }

// The zones' supports, shared, in zone order (a support listed by two zones
// comes twice). The handles are collected first, so no zone lock is held
// while the mesh reads a support's registry.
PyResult<New<Mesh>> nf_support_mesh(Self self) {
  std::vector<SubMeshHandle> supports;
  supports.reserve(self->size());
  for (const auto& h : self->subs) supports.push_back(h.read()->support());
  Mesh mesh;
  for (auto& s : supports) {
    Status st = mesh.add_sub(std::move(s));
    if (!st.ok()) return st.error();
  }
  return make_new(std::move(mesh));
}

PyResult<double> nf_min(Self self, std::optional<std::string> component) {
  return self->fold(component, "min", fold_min);
}

PyResult<double> nf_max(Self self, std::optional<std::string> component) {
  return self->fold(component, "max", fold_max);
}

PyResult<double> nf_sum(Self self, std::string component) { return self->sum(component); }

ComponentNames nf_components(Self self) { return self->components(); }

PyResult<New<NodeField>> nf_filter_components(Self self, PyObject* components) {
  auto names = extract_names(components);
  if (!names) return Raised{};
  return built(self->filter_components(*names));
}

PyResult<New<NodeField>> nf_rename_component(Self self, std::string old, std::string new_name) {
  return built(self->rename_component(old, new_name));
}

PyResult<New<SubNodeFieldHandle>> nf_unit(Self self) {
  auto u = self->unit();
  if (!u.ok()) return u.error();
  return make_new(std::move(u).value());
}

PyResult<void> nf_add_sub(Exclusive<NodeField> self, Shared<SubNodeFieldHandle> sub) { return self->add_sub(*sub); }

// `other` is borrowed after the receiver was taken exclusively, so the
// receiver itself is a borrow conflict and changes nothing.
PyResult<void> nf_add_subs(Exclusive<NodeField> self, Shared<NodeField> other) { return self->add_subs(*other); }

PyResult<void> nf_dump(Self self, std::size_t precision, std::size_t max_rows, std::size_t max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::string nf_str(Self self) { return self->display(); }

std::string nf_repr(Self self) { return self->debug(false); }

// The zone at a position (already adjusted for a negative index), or the
// IndexError showing the index as passed.
PyResult<New<SubNodeFieldHandle>> zone_at(const NodeField& f, std::int64_t passed, std::optional<std::size_t> pos) {
  if (!pos || *pos >= f.size())
    return index_error("NodeField index " + std::to_string(passed) + " out of range (len=" + std::to_string(f.size()) +
                       ")");
  return make_new(f.subs[*pos]);
}

// field[key]: a slice gives a new field over the selected zones
// (consolidated), a name or a sequence of names a filtered field, an
// integer a SubNodeField view.
PyResult<Owned> nf_subscript(Self self, PyObject* key) {
  const NodeField& f = *self;
  if (PySlice_Check(key)) return slice_of(f, key);
  if (auto names = try_names(key)) return owned_new(f.filter_components(*names));
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error("NodeField indices must be integers or slices");
  }
  auto r = zone_at(f, idx, adjust_index(idx, f.size()));
  if (!r.ok()) return Raised{};
  return owned_new(std::move(r.value().value));
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<New<SubNodeFieldHandle>> nf_item(Self self, Py_ssize_t i) {
  return zone_at(*self, i, i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

PyType_Slot kSlots[] = {
    ctor<kNodeFieldDoc, &nf_new>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&nf_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&nf_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&nf_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&nf_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&nf_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&nf_subscript>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<NodeField>(8, "NodeField", kNodeFieldDoc, kSlots));

MethodRecord kMethods(
    "NodeField",
    {
        class_method(def<"with_components_per_submesh($cls, mesh, components_per_submesh)\n--\n\n"
                         "One zone per submesh of `mesh`, zone i carrying the names of list i\n"
                         "of `components_per_submesh`; every value 0.0.",
                         &nf_with_components_per_submesh>()),
        def<"node_count($self)\n--\n\nNumber of distinct nodes over all zones.", &nf_node_count>(),
        def<"value($self, node, component)\n--\n\n"
            "The value of `node` for `component`, taken from the first zone that\n"
            "holds the node and carries the component.",
            &nf_value>(),
        def<"values($self, nodes, component)\n--\n\n"
            "`value` for many nodes at once: `nodes` is a list of `Node`, a\n"
            "`SubMesh` or a `Mesh` (every cell's nodes, in cell order, repeats\n"
            "included). One float per node, in that order.",
            &nf_values>(),
        def<"check($self)\n--\n\n"
            "Verify that zones sharing a node hold exactly the same value there for\n"
            "every component they both carry (no tolerance; NaN never agrees).",
            &nf_check>(),
        def<"support_mesh($self)\n--\n\n"
            "A new `Mesh` of the zones' support submeshes, shared, in zone order.",
            &nf_support_mesh>(),
        def<"min($self, component=None)\n--\n\n"
            "Smallest value of one component over every zone carrying it, or of the\n"
            "whole field when `component` is None.",
            &nf_min>(),
        def<"max($self, component=None)\n--\n\n"
            "Largest value of one component over every zone carrying it, or of the\n"
            "whole field when `component` is None.",
            &nf_max>(),
        def<"sum($self, component)\n--\n\n"
            "Sum of one component over every zone carrying it; a node held by two\n"
            "zones counts once per zone.",
            &nf_sum>(),
        def<"components($self)\n--\n\n"
            "The union of the zones' component names, in order of first appearance.",
            &nf_components>(),
        def<"filter_components($self, components)\n--\n\n"
            "A new field keeping only the named components (a name or a list of\n"
            "names); zones carrying none of them are left out, zones carrying only\n"
            "them are shared.",
            &nf_filter_components>(),
        def<"rename_component($self, old, new)\n--\n\n"
            "A new field in which component `old` is called `new` in every zone\n"
            "carrying it; the other zones are shared unchanged.",
            &nf_rename_component>(),
        def<"unit($self)\n--\n\n"
            "The sole zone of a one-zone field, as a `SubNodeField` view, else an\n"
            "error. More honest than `field[0]`, which silently takes the first of\n"
            "several.",
            &nf_unit>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a zone in place (shared, not copied). The zone must lie on the\n"
            "field's `Coords`. The functional counterpart is `|`.",
            &nf_add_sub>(),
        def<"add_subs($self, other)\n--\n\n"
            "`add_sub` for every zone of `other`, in order, in place (no\n"
            "deduplication, unlike `|`).",
            &nf_add_subs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content to stdout: every zone's nodes and values.\n"
            "Returns nothing.",
            &nf_dump>(),
    });

}  // namespace
}  // namespace ror::py
