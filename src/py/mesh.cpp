// The Python class Mesh (class 4): an ordered list of sub-mesh handles on
// one Coords. The object owns its list (only add_sub and add_subs change
// it, holding the object exclusively); the sub-meshes are shared, so a
// change made to one of them shows through every object listing it.
// Every other member returns a new object.
//
// This file also gives the Node class its `|` (node | node, mesh | node),
// since both forms build meshes.
#include <cstdint>
#include <tuple>

#include "atoms/element_type.hpp"
#include "containers/mesh.hpp"
#include "py/dump_method.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<Mesh>;
using Rgb = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

// CPython reads the text before the "--" line as the call signature and shows the rest as the
// docstring, so that first line must keep its exact form.
constexpr char kMeshDoc[] =
    "Mesh(coords, element_type=None)\n--\n\n"
    "A mesh: a collection of submeshes, each holding the cells of a single\n"
    "element type, all on one `Coords`.\n\n"
    "Build one zone with `Mesh(coords, element_type)` (then `add_cell` on\n"
    "its submesh), compose several with `|`, and reach a `SubMesh` by\n"
    "indexing (`mesh[i]`). Without `element_type` the mesh is empty.";

// A new Python object for a core result.
template <class T>
PyResult<New<T>> new_of(Result<T> r) {
  // Passes a core error on unchanged; the value is moved out only after this test.
  if (!r.ok()) return r.error();
  return make_new(std::move(r).value());
}

PyResult<New<Mesh>> mesh_new(Shared<CoordsHandle> coords, std::optional<ElementTypeArg> element_type) {
  // Without an element type the coords argument is not stored, so the new mesh has no sub-mesh and
  // no link to those coordinates.
  if (!element_type) return make_new(Mesh());
  // The empty braces are an empty connectivity: the result is one sub-mesh of the given type with
  // no cells yet.
  auto sub = SubMesh::from_connectivity(*coords, element_type->value, {});
  if (!sub.ok()) return sub.error();
  return make_new(Mesh::from_submesh(std::move(sub).value()));
}

// Entry i describes sub-mesh i, in the same order as cell_counts, and a type used by two
// sub-meshes is listed twice.
std::vector<std::string> mesh_element_types(Self self) {
  std::vector<std::string> out;
  for (ElementType t : self->element_types()) out.emplace_back(name(t));
  return out;
}

std::vector<std::size_t> mesh_cell_counts(Self self) { return self->cell_counts(); }

PyResult<New<Mesh>> mesh_duplicate(Self self) { return new_of(self->duplicate()); }

// A shared borrow is enough although colours change: the paint goes to the shared sub-meshes,
// while the list owned by this object stays as it is. The returned mesh is wrapped in a new Python
// object, so it is not the receiver itself.
New<Mesh> mesh_set_face_color(Self self, Rgb rgb) {
  const auto [r, g, b] = rgb;
  return make_new(self->set_face_color(RgbColor{r, g, b}));
}

// The indices are unsigned and go to the core as given. The index adjustment that sub_at makes for
// mesh[i] does not take place here.
PyResult<New<Node>> mesh_node(Self self, std::size_t submesh_idx, std::size_t cell_idx, std::size_t node_idx) {
  return new_of(self->node(submesh_idx, cell_idx, node_idx));
}

PyResult<New<Node>> mesh_nearest_node(Self self, std::vector<double> point) {
  return new_of(self->nearest_node(point));
}

// Works in two steps: the sub-mesh is looked up first, so when both indices are bad the error is
// about submesh_idx. The handle is then moved into the cell's construction.
PyResult<New<Cell>> mesh_cell(Self self, std::size_t submesh_idx, std::size_t cell_idx) {
  auto sub = self->get(submesh_idx);
  if (!sub.ok()) return sub.error();
  return new_of(Cell::create(std::move(sub).value(), cell_idx));
}

std::size_t mesh_cell_count(Self self) { return self->cell_count(); }

PyResult<New<CoordsHandle>> mesh_coords(Self self) { return new_of(self->coords()); }

PyResult<New<SubMeshHandle>> mesh_unit(Self self) { return new_of(self->unit()); }

// The exclusive borrow guards the list while it grows. The sub-mesh itself is only read for its
// handle, so a shared borrow of it is enough.
PyResult<void> mesh_add_sub(Exclusive<Mesh> self, Shared<SubMeshHandle> sub) { return self->add_sub(*sub); }

// The receiver is taken exclusively before other is borrowed, so mesh.add_subs(mesh) is a borrow
// conflict and leaves the list unchanged.
PyResult<void> mesh_add_subs(Exclusive<Mesh> self, Shared<Mesh> other) { return self->add_subs(*other); }

PyResult<void> mesh_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  // dump_options has already set the exception. Bad options therefore end the call before any text
  // is built.
  if (!o.ok()) return Raised{};
  // The whole text is built before print_dump receives it, so output does not start until the dump
  // is complete.
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::size_t mesh_len(Self self) { return self->size(); }

// The shared lookup behind mesh[i] and the sequence item slot, which gives both the same range
// check and the same message.
PyResult<New<SubMeshHandle>> sub_at(const Mesh& mesh, std::int64_t idx) {
  // An empty result means out of range. The message then quotes the index as the caller gave it:
  // index 5 on three sub-meshes reads "Mesh index 5 out of range (len=3)".
  auto i = adjust_index(idx, mesh.size());
  if (!i)
    return index_error("Mesh index " + std::to_string(idx) + " out of range (len=" + std::to_string(mesh.size()) + ")");
  // Makes a new Python object around the stored handle. Indexing the same position twice gives two
  // objects over one sub-mesh.
  return make_new(mesh.subs[*i]);
}

// mesh[idx]: a SubMesh for an integer, a new Mesh for a slice.
PyResult<Owned> mesh_subscript(Self self, PyObject* key) {
  // Slices are handled first because the integer conversion below would reject them.
  if (PySlice_Check(key)) return slice_of(*self, key);
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    // The converter's own error is cleared so that the caller sees the message about mesh indices
    // instead.
    PyErr_Clear();
    return type_error("Mesh indices must be integers or slices");
  }
  auto sub = sub_at(*self, idx);
  // sub_at has already raised the IndexError, so only the marker is returned.
  if (!sub.ok()) return Raised{};
  Ref out = Ref::steal(to_py(std::move(sub.value())));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// The class table has no iterator slot, so a for loop calls this with 0, 1, 2 and so on until it
// gets an IndexError. With two sub-meshes, the call with 2 ends the loop.
PyResult<New<SubMeshHandle>> mesh_item(Self self, Py_ssize_t i) { return sub_at(*self, i); }

// The borrowed payload of an operand when it is an object of T's class.
template <class T>
bool operand(PyObject* o, std::optional<Shared<T>>& out) {
  // False covers both a wrong class and a refused borrow. The callers test box_of beforehand, so
  // for them it means a refused borrow with an exception pending.
  return box_of<T>(o) && Shared<T>::take(o, out);
}

// The single exit for the union results in this class and in Node's: it forwards a core error, and
// a null object becomes Raised.
PyResult<Owned> owned_mesh(Result<Mesh> r) {
  if (!r.ok()) return r.error();
  Ref out = Ref::steal(wrap<Mesh>(std::move(r).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// Mesh | Mesh (merge), Mesh | SubMesh (union_sub), SubMesh | Mesh
// (union_sub_first); anything else is left to the other operand.
PyResult<Owned> mesh_or(PyObject* a, PyObject* b) {
  // All four start empty, and each branch fills only the two it uses. The borrows last until the
  // function returns, so they cover the core call.
  std::optional<Shared<Mesh>> ma, mb;
  std::optional<Shared<SubMeshHandle>> sa, sb;
  if (box_of<Mesh>(a) && box_of<Mesh>(b)) {
    // Both classes are known to fit, so a refused borrow is reported to the caller here, whereas
    // node_or clears the error and declines.
    if (!operand(a, ma) || !operand(b, mb)) return Raised{};
    return owned_mesh(Mesh::merge(**ma, **mb));
  }
  if (box_of<Mesh>(a) && box_of<SubMeshHandle>(b)) {
    if (!operand(a, ma) || !operand(b, sb)) return Raised{};
    return owned_mesh(Mesh::union_sub(**ma, **sb));
  }
  // The operands keep their written order even when the right operand's class is asked, so the
  // sub-mesh is in a here and must stay first in the result.
  if (box_of<SubMeshHandle>(a) && box_of<Mesh>(b)) {
    if (!operand(a, sa) || !operand(b, mb)) return Raised{};
    return owned_mesh(Mesh::union_sub_first(**sa, **mb));
  }
  // Mesh | Node ends here at first. Declining is what lets the interpreter go on to the Node slot,
  // where node_or builds the result.
  return not_implemented();
}

// Node | Node (a two-cell point mesh) and Mesh | Node (a unitary POI1 mesh
// grown by one point). Every other pair, and an operand that cannot be
// borrowed, is left to the interpreter.
PyResult<Owned> node_or(PyObject* a, PyObject* b) {
  std::optional<Shared<Node>> na, nb;
  std::optional<Shared<Mesh>> ma;
  if (box_of<Node>(a) && box_of<Node>(b)) {
    if (!operand(a, na) || !operand(b, nb)) {
      // The failed borrow left an exception pending, and NotImplemented must not be returned with
      // one set.
      PyErr_Clear();
      return not_implemented();
    }
    return owned_mesh(node_union(**na, **nb));
  }
  // Only this order is accepted. Node | Mesh matches neither branch, and mesh_or declines it as
  // well.
  if (box_of<Mesh>(a) && box_of<Node>(b)) {
    if (!operand(a, ma) || !operand(b, nb)) {
      PyErr_Clear();
      return not_implemented();
    }
    return owned_mesh(Mesh::union_node(**ma, **nb));
  }
  return not_implemented();
}

std::string mesh_str(Self self) { return self->display(); }

std::string mesh_repr(Self self) { return self->debug(false); }

// Length and indexing are given twice because CPython keeps separate sequence and mapping slots:
// mesh[key] uses the mapping one, which accepts slices, and iteration uses the sequence one. The
// zero entry ends the table and must stay last.
PyType_Slot kSlots[] = {
    ctor<kMeshDoc, &mesh_new>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&mesh_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&mesh_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&mesh_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&mesh_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&mesh_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&mesh_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&mesh_or>)},
    {0, nullptr},
};

// The doc constant is used both here and in the constructor slot, so the two cannot drift apart.
ClassRecord kClass(class_def<Mesh>(4, "Mesh", kMeshDoc, kSlots));

// Each text opens with a signature line that introspection shows to users. Its parameter names and
// order follow the C++ function after self, so a change to one must be made in the other.
MethodRecord kMethods(
    "Mesh",
    {
        def<"element_types($self)\n--\n\nElement type name of each submesh, in order.", &mesh_element_types>(),
        def<"cell_counts($self)\n--\n\nNumber of cells in each submesh, in order.", &mesh_cell_counts>(),
        def<"duplicate($self)\n--\n\n"
            "Deep-copy the whole mesh into fresh, unsealed submeshes with the same\n"
            "connectivity: editable again even if the source was sealed. The nodes\n"
            "are shared (same `Coords`).",
            &mesh_duplicate>(),
        def<"set_face_color($self, rgb)\n--\n\n"
            "Paint every submesh with the same face colour `(r, g, b)` and hand the\n"
            "mesh back, so that calls chain (`mesh.set_face_color(c).plot(...)`).\n\n"
            "What comes back holds the very same zones, not copies. A sealed mesh\n"
            "takes the colour too: the seal freezes the connectivity, not the\n"
            "drawing. Set one zone's colour through the `face_color` property of\n"
            "its `SubMesh`.",
            &mesh_set_face_color>(),
        def<"node($self, submesh_idx, cell_idx, node_idx)\n--\n\n"
            "The `node_idx`-th node of cell `cell_idx` in submesh `submesh_idx`.",
            &mesh_node>(),
        def<"nearest_node($self, point)\n--\n\n"
            "The mesh node closest (Euclidean distance) to `point`.\n\n"
            "`point` must have the mesh coordinate dimension. Only nodes referenced\n"
            "by a cell are considered; ties break to the smaller node id.",
            &mesh_nearest_node>(),
        def<"cell($self, submesh_idx, cell_idx)\n--\n\n"
            "The `Cell` view of cell `cell_idx` in submesh `submesh_idx` — the same\n"
            "as indexing twice (`mesh[submesh_idx][cell_idx]`).",
            &mesh_cell>(),
        def<"cell_count($self)\n--\n\nTotal number of cells across all submeshes.", &mesh_cell_count>(),
        def<"coords($self)\n--\n\n"
            "The `Coords` this mesh hangs off (all submeshes share it): a safety net\n"
            "to get the handle back when the Python object was dropped (for example\n"
            "after a reader was given a `Coords` that went out of scope). Raises if\n"
            "the mesh has no submesh yet.",
            &mesh_coords>(),
        def<"unit($self)\n--\n\n"
            "The sole sub-object view of a unitary aggregate (exactly one sub), else\n"
            "a clear error. Use it where the single-zone case needs a sub method; it\n"
            "is more honest than indexing with 0, which silently takes the first of\n"
            "several.",
            &mesh_unit>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a sub-object in place (the handle is shared, not deep-copied).\n"
            "The functional counterpart is `|`, which leaves the operands untouched\n"
            "and returns a fresh aggregate.",
            &mesh_add_sub>(),
        def<"add_subs($self, other)\n--\n\n"
            "`add_sub` for a whole aggregate: append every zone of `other` in place\n"
            "and in order, handles shared. Plain concatenation without\n"
            "deduplication, unlike `|`, which returns a fresh, deduplicated\n"
            "aggregate.",
            &mesh_add_subs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: every\n"
            "sub-object's values and topology, beyond `repr`'s bounded structure.\n"
            "Returns nothing.",
            &mesh_dump>(),
    });

// The first string names the class that receives the slot, so this record extends Node and not
// Mesh. It has no named methods, only the `|` operator.
MethodRecord kNodeSlots("Node", {}, {{Py_nb_or, reinterpret_cast<void*>(&slot_binary<&node_or>)}});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
