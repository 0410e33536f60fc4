// The Python class NodeField (class 8): an ordered list of shared
// node-field zones, all on one Coords. The object owns its list: only
// add_sub and add_subs change it, holding the object exclusively; every
// other member shares the object and returns new objects (indexing gives
// SubNodeField views of the same zones, slicing and filtering new fields).
// Zone values change under the zones' own locks, which the container
// operations take one zone at a time.
//
// The in-place component family and the operators are in field_ops.cpp;
// the members it shares with ElementField in field_aggregate.cpp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "containers/node_field.hpp"
#include "core/format.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<NodeField>;

constexpr char kNodeFieldDoc[] =
    "NodeField(support, components)\n--\n\n"
    "A field of values at nodes: one `SubNodeField` block per zone, each\n"
    "zone possibly with its own components.\n\n"
    "Build it on a `Mesh` (one zone per submesh) or on a single `SubMesh`,\n"
    "reach a zone with `field[i]`, compose fields with `|`, read a value\n"
    "with `value` (the first zone that defines it wins) and verify that\n"
    "overlapping zones agree with `check`.\n\n"
    "A field has one value per (node, component): arithmetic between two\n"
    "fields works node by node over the union of their nodes (for + and -\n"
    "a missing value counts as 0), writes the result into every zone that\n"
    "holds the node, and `sum`, `xtx` and `xty` count each node once.";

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

PyType_Slot kSlots[] = {
    ctor<kNodeFieldDoc, &nf_new>(),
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
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
