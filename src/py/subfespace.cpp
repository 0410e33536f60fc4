// The Python class SubFiniteElementSpace (class 9): a read-only view of one
// finite-element sub-space. The object holds a copy of the sub-space's
// handle and nothing else; the sub-space never changes after it is built,
// so every object for the same sub-space reports the same values. Objects
// come from indexing a FiniteElementSpace and its unit(): the class has no
// constructor.
//
// Every member takes the sub-space's shared lock only while it reads or
// computes, copies what it needs, and releases the lock before it builds a
// Python object or raises.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "py/dump_method.hpp"
#include "py/gauss_rows.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Conversion errors of TypeError and OverflowError name the argument.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<SubFiniteElementSpaceHandle>;

// Runs fn on the sub-space under its shared lock.
template <class F>
auto reading(const Self& self, F&& fn) {
  return with_read(*self, fn);
}

constexpr char kSubFiniteElementSpaceDoc[] =
    "One subspace of a `FiniteElementSpace`: the finite elements over a\n"
    "single submesh, with their interpolation and quadrature.\n\n"
    "A read-only view obtained by indexing the parent (`fes[i]`); index it\n"
    "further (`fes[i][j]`) to reach an `Element`. Not constructed directly.";

std::string sub_element_type(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return std::string(name(s.element_type())); });
}

std::string sub_interpolation(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return std::string(name(s.interpolation())); });
}

std::string sub_quadrature(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return std::string(name(s.quadrature())); });
}

std::size_t sub_ref_dim(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.ref_dim(); });
}

std::size_t sub_space_dim(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.space_dim(); });
}

bool sub_is_axisymmetric(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.axisymmetric(); });
}

std::size_t sub_nodes_per_cell(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.nodes_per_cell(); });
}

std::size_t sub_cell_count(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.cell_count(); });
}

std::size_t sub_gauss_count(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.gauss_count(); });
}

PyResult<std::vector<double>> sub_gauss_xi(Self self, std::size_t g) {
  return gauss_row(*self, GaussRow::Xi, g);
}

PyResult<double> sub_gauss_weight(Self self, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.gauss_weight(g); });
}

PyResult<std::vector<double>> sub_n_at_g(Self self, std::size_t g) {
  return gauss_row(*self, GaussRow::N, g);
}

PyResult<std::vector<double>> sub_dn_at_g(Self self, std::size_t g) {
  return gauss_row(*self, GaussRow::DN, g);
}

PyResult<std::vector<double>> sub_jacobian(Self self, std::size_t cell_idx, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.jacobian(cell_idx, g); });
}

PyResult<double> sub_det_jacobian(Self self, std::size_t cell_idx, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.det_jacobian(cell_idx, g); });
}

PyResult<std::vector<double>> sub_dn_dx(Self self, std::size_t cell_idx, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.dn_dx(cell_idx, g); });
}

PyResult<New<Element>> sub_element(Self self, std::size_t i) {
  auto e = Element::create(*self, i);
  if (!e.ok()) return e.error();
  return make_new(std::move(e).value());
}

// One element per cell; the count is read once, then the lock released.
std::vector<New<Element>> sub_elements(Self self) {
  ElementIter it(*self, (*self).read()->cell_count());
  std::vector<New<Element>> out;
  out.reserve(it.remaining());
  while (auto e = it.next()) out.push_back(make_new(std::move(*e)));
  return out;
}

PyResult<void> sub_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = reading(self, [&](const SubFiniteElementSpace& s) { return s.dump(o.value()); });
  return print_dump(text);
}

std::size_t sub_len(Self self) { return (*self).read()->cell_count(); }

// The element at a position already known to be non-negative, or the
// IndexError quoting the index as it was passed.
PyResult<New<Element>> element_at(const SubFiniteElementSpaceHandle& h, std::int64_t passed,
                                  std::optional<std::size_t> position) {
  const std::size_t count = h.read()->cell_count();
  if (!position || *position >= count)
    return index_error("subspace element index " + std::to_string(passed) + " out of range (len=" +
                       std::to_string(count) + ")");
  auto e = Element::create(h, *position);
  if (!e.ok()) return e.error();
  return make_new(std::move(e).value());
}

// sub[idx]: an integer (int, bool or __index__), counted once from the end
// when negative; a slice or any other type is a TypeError naming `idx`.
PyResult<New<Element>> sub_subscript(Self self, PyObject* key) {
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    decorate_arg_error(ArgStyle::Prefix, "idx", "SubFiniteElementSpace[]");
    return Raised{};
  }
  const std::size_t count = (*self).read()->cell_count();
  return element_at(*self, idx, adjust_index(idx, count));
}

// Iteration and PySequence_GetItem: the interpreter has already added the
// length to a negative index, so one still negative is out of range.
PyResult<New<Element>> sub_item(Self self, Py_ssize_t i) {
  return element_at(*self, i, i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

// a | b of two sub-spaces: a new FiniteElementSpace of a, then b unless it
// is the same sub-space. A FiniteElementSpace operand is left to that
// class's slot (sub-space first, then the space's sub-spaces).
PyResult<Owned> sub_or(PyObject* a, PyObject* b) {
  if (!box_of<SubFiniteElementSpaceHandle>(a) || !box_of<SubFiniteElementSpaceHandle>(b)) return not_implemented();
  std::optional<Self> sa, sb;
  if (!Self::take(a, sa) || !Self::take(b, sb)) return Raised{};
  Ref out = Ref::steal(wrap<FiniteElementSpace>(FiniteElementSpace::union_subs(**sa, **sb)));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

std::string sub_str(Self self) { return (*self).read()->display(); }

std::string sub_repr(Self self) { return (*self).read()->debug(false); }

PyGetSetDef kGetSet[] = {
    {"element_type", &slot_getter<&sub_element_type>, nullptr, "Element type name (e.g. `\"TRI3\"`).", nullptr},
    {"interpolation", &slot_getter<&sub_interpolation>, nullptr, "Interpolation name (e.g. `\"LAGRANGE1\"`).", nullptr},
    {"quadrature", &slot_getter<&sub_quadrature>, nullptr, "Quadrature-rule name (e.g. `\"GAUSS\"`).", nullptr},
    {"ref_dim", &slot_getter<&sub_ref_dim>, nullptr, "Reference (parametric) dimension of the elements.", nullptr},
    {"space_dim", &slot_getter<&sub_space_dim>, nullptr, "Spatial dimension the elements live in.", nullptr},
    {"is_axisymmetric", &slot_getter<&sub_is_axisymmetric>, nullptr,
     "Whether the underlying geometry is a body of revolution — inherited from\n"
     "the `Coords`, so a body and its boundary can never disagree.",
     nullptr},
    {"nodes_per_cell", &slot_getter<&sub_nodes_per_cell>, nullptr, "Number of nodes per element.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&sub_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&sub_repr>)},
    {Py_tp_getset, kGetSet},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&sub_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&sub_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&sub_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&sub_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&sub_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubFiniteElementSpaceHandle>(9, "SubFiniteElementSpace", kSubFiniteElementSpaceDoc,
                                                          kSlots));

MethodRecord kMethods(
    "SubFiniteElementSpace",
    {
        def<"cell_count($self)\n--\n\nNumber of elements (cells) in this subspace.", &sub_cell_count, kArgs>(),
        def<"gauss_count($self)\n--\n\nNumber of Gauss (quadrature) points per element.", &sub_gauss_count, kArgs>(),
        def<"gauss_xi($self, g)\n--\n\nReference coordinates of the `g`-th Gauss point.", &sub_gauss_xi, kArgs>(),
        def<"gauss_weight($self, g)\n--\n\nWeight of the `g`-th Gauss point.", &sub_gauss_weight, kArgs>(),
        def<"n_at_g($self, g)\n--\n\n`N_i(ξ_g)` at the `g`-th Gauss point (flat, length `nodes_per_cell`).",
            &sub_n_at_g, kArgs>(),
        def<"dn_at_g($self, g)\n--\n\n`∂N_i/∂ξ_j(ξ_g)` at the `g`-th Gauss point.\n\n"
            "Flat row-major: index `[i * ref_dim + j]`.",
            &sub_dn_at_g, kArgs>(),
        def<"jacobian($self, cell_idx, g)\n--\n\nJacobian `J = ∂x/∂ξ` of cell `cell_idx` at Gauss point `g`.\n\n"
            "Flat row-major buffer of length `space_dim × ref_dim`,\nindexed `[a * ref_dim + k]`.",
            &sub_jacobian, kArgs>(),
        def<"det_jacobian($self, cell_idx, g)\n--\n\n`|J|` — `|det(J)|` if `space_dim == ref_dim`, else\n"
            "`sqrt(det(JᵀJ))`. Always non-negative.",
            &sub_det_jacobian, kArgs>(),
        def<"dn_dx($self, cell_idx, g)\n--\n\nPhysical derivatives `∂N_i/∂x_a` of cell `cell_idx` at Gauss\n"
            "point `g`. Flat row-major buffer of length\n`nodes_per_cell × space_dim`, indexed `[i * space_dim + a]`.",
            &sub_dn_dx, kArgs>(),
        def<"element($self, i)\n--\n\nElement view on the `i`-th cell of this subspace.", &sub_element, kArgs>(),
        def<"elements($self)\n--\n\nAll elements as a Python list.", &sub_elements, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &sub_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
