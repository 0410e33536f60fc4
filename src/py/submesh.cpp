// The Python class SubMesh (class 3): a view of one sub-mesh. The object
// holds a copy of the sub-mesh's handle and nothing else, so every object
// obtained for the same sub-mesh (indexing a Mesh, Mesh.unit(), any
// operation handing a sub-mesh back) and every Mesh listing it sees the
// same cells and colour. Sub-meshes are built at the parent level
// (`Mesh(coords, element_type)`, `|`, `duplicate()`): the class has no
// constructor.
//
// The Python object itself is only ever borrowed shared: changes go
// through the sub-mesh's own lock, not through the object.
#include <cstdint>
#include <tuple>

#include "atoms/element_type.hpp"
#include "containers/mesh.hpp"
#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<SubMeshHandle>;
using Rgb = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;

constexpr char kSubMeshDoc[] =
    "A view into one submesh of a `Mesh`: the cells of a single element\n"
    "type on one `Coords`.\n\n"
    "Obtained by indexing a mesh (`mesh[i]`), never constructed directly:\n"
    "build a single zone at the parent level with `Mesh(coords, element_type)`\n"
    "and compose several with `|`.";

std::string submesh_element_type(Self self) { return std::string(name((*self).read()->element_type())); }

bool submesh_is_sealed(Self self) { return (*self).read()->sealed(); }

Rgb submesh_face_color(Self self) {
  const RgbColor c = (*self).read()->face_color();
  return {c.r, c.g, c.b};
}

// The colour must be a tuple of exactly three ints 0..255: a wrong type is
// a TypeError naming `rgb`, a bad length a ValueError, a channel out of
// range an OverflowError. The seal does not matter: it freezes the
// connectivity, not the drawing.
int submesh_set_face_color(PyObject* self, PyObject* value, void*) {
  try {
    if (!value) {
      PyErr_SetString(PyExc_AttributeError, "can't delete attribute 'face_color'");
      return -1;
    }
    std::optional<Self> s;
    if (!Self::take(self, s)) return -1;
    std::optional<Rgb> rgb;
    if (!Conv<Rgb>::from(value, rgb)) {
      decorate_arg_error(ArgStyle::Prefix, "rgb", "SubMesh.face_color");
      return -1;
    }
    const auto [r, g, b] = *rgb;
    (**s).write()->set_face_color(RgbColor{r, g, b});
    return 0;
  } catch (const std::exception& e) {
    internal_error(e.what());
    return -1;
  }
}

PyResult<std::size_t> submesh_add_cell(Self self, std::vector<Shared<Node>> nodes) {
  // Counted copies, released after the sub-mesh's lock: the core checks
  // that every node belongs to the sub-mesh's registry.
  std::vector<Node> copies;
  copies.reserve(nodes.size());
  for (const auto& n : nodes) copies.push_back(*n);
  Result<std::size_t> index = (*self).write()->add_cell(std::span<const Node>(copies));
  return index;
}

std::size_t submesh_cell_count(Self self) { return (*self).read()->cell_count(); }

PyResult<New<SubMeshHandle>> submesh_duplicate(Self self) {
  auto copy = (*self).read()->duplicate();
  if (!copy.ok()) return copy.error();
  return make_new(SubMeshHandle::adopt(std::move(copy).value()));
}

PyResult<void> submesh_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = (*self).read()->dump(o.value());
  return print_dump(text);
}

std::size_t submesh_len(Self self) { return (*self).read()->cell_count(); }

PyResult<New<Cell>> cell_at(const SubMeshHandle& h, std::int64_t idx) {
  const std::size_t n = h.read()->cell_count();
  auto i = adjust_index(idx, n);
  if (!i) return index_error("submesh index " + std::to_string(idx) + " out of range (len=" + std::to_string(n) + ")");
  auto cell = Cell::create(h, *i);
  if (!cell.ok()) return cell.error();
  return make_new(std::move(cell).value());
}

// sub[idx]: an integer (anything with __index__); a slice is refused with
// a TypeError naming `idx`.
PyResult<New<Cell>> submesh_subscript(Self self, PyObject* key) {
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    decorate_arg_error(ArgStyle::Prefix, "idx", "SubMesh[]");
    return Raised{};
  }
  return cell_at(*self, idx);
}

PyResult<New<Cell>> submesh_item(Self self, Py_ssize_t i) { return cell_at(*self, i); }

// a | b of two sub-meshes: a new Mesh of a, then b unless it is the same
// sub-mesh. Unions with a Mesh belong to the Mesh class.
PyResult<Owned> submesh_or(PyObject* a, PyObject* b) {
  if (!box_of<SubMeshHandle>(a) || !box_of<SubMeshHandle>(b)) return not_implemented();
  std::optional<Self> sa, sb;
  if (!Self::take(a, sa) || !Self::take(b, sb)) return Raised{};
  auto mesh = Mesh::union_subs(**sa, **sb);
  if (!mesh.ok()) return mesh.error();
  Ref out = Ref::steal(wrap<Mesh>(std::move(mesh).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

std::string submesh_str(Self self) { return (*self).read()->display(); }

std::string submesh_repr(Self self) { return (*self).read()->debug(false); }

PyGetSetDef kGetSet[] = {
    {"element_type", &slot_getter<&submesh_element_type>, nullptr,
     "Element type name of this submesh (e.g. `\"TRI3\"`).", nullptr},
    {"is_sealed", &slot_getter<&submesh_is_sealed>, nullptr,
     "Whether this submesh is sealed: it becomes true once a finite-element\n"
     "space, field or matrix uses it, after which `add_cell` fails.",
     nullptr},
    {"face_color", &slot_getter<&submesh_face_color>, &submesh_set_face_color,
     "Face colour as an `(r, g, b)` tuple of bytes.\n\n"
     "Set the face colour from an `(r, g, b)` tuple of bytes.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&submesh_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&submesh_repr>)},
    {Py_tp_getset, kGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&submesh_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&submesh_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&submesh_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&submesh_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&submesh_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubMeshHandle>(3, "SubMesh", kSubMeshDoc, kSlots));

MethodRecord kMethods(
    "SubMesh",
    {
        def<"add_cell($self, nodes)\n--\n\nAppend a cell from its list of nodes; returns the new cell's index.",
            &submesh_add_cell>(),
        def<"cell_count($self)\n--\n\nNumber of cells in this submesh.", &submesh_cell_count>(),
        def<"duplicate($self)\n--\n\n"
            "Deep-copy into a fresh, unsealed `SubMesh` with the same connectivity,\n"
            "colour and `Coords`: the way to keep editing after this one has been\n"
            "sealed.",
            &submesh_duplicate>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &submesh_dump>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
