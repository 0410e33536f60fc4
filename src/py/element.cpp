// The Python class Element (class 6): a read-only view of one cell of one
// finite-element sub-space. The object owns a core Element (a copy of the
// sub-space's handle and the cell index) and nothing else. Elements come
// from FiniteElementSpace.element(s), SubFiniteElementSpace.element(s) and
// indexing a sub-space: the class has no constructor.
//
// The Gauss rows are the sub-space's, the same for every element of it;
// the geometry is this cell's, computed from the registry's current
// positions on every call.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "core/format.hpp"
#include "py/dump_method.hpp"
#include "py/gauss_rows.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Conversion errors of TypeError and OverflowError name the argument.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<Element>;

// Runs fn on the element's sub-space under its shared lock.
template <class F>
auto reading(const Self& self, F&& fn) {
  return with_read(self->fespace(), fn);
}

constexpr char kElementDoc[] =
    "A single finite element — its geometry together with the interpolation\n"
    "and quadrature of its space.\n\n"
    "A read-only view obtained by indexing a finite-element subspace\n"
    "(`fes[i][j]`); not constructed directly.";

std::size_t element_index(Self self) { return self->index(); }

std::size_t element_nodes_per_cell(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.nodes_per_cell(); });
}

std::size_t element_space_dim(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.space_dim(); });
}

std::size_t element_ref_dim(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.ref_dim(); });
}

std::size_t element_gauss_count(Self self) {
  return reading(self, [](const SubFiniteElementSpace& s) { return s.gauss_count(); });
}

PyResult<New<Cell>> element_cell(Self self) {
  auto c = self->cell();
  if (!c.ok()) return c.error();
  return make_new(std::move(c).value());
}

// One counted Node per node of the cell; the first node that is not live
// stops the call and no count is left behind.
PyResult<std::vector<New<Node>>> element_nodes(Self self) {
  auto c = self->cell();
  if (!c.ok()) return c.error();
  auto nodes = c->nodes();
  if (!nodes.ok()) return nodes.error();
  std::vector<New<Node>> out;
  out.reserve(nodes->size());
  for (Node& n : *nodes) out.push_back(make_new(std::move(n)));
  return out;
}

PyResult<std::vector<double>> element_gauss_xi(Self self, std::size_t g) {
  return gauss_row(self->fespace(), GaussRow::Xi, g);
}

PyResult<double> element_gauss_weight(Self self, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.gauss_weight(g); });
}

PyResult<std::vector<double>> element_n_at_g(Self self, std::size_t g) {
  return gauss_row(self->fespace(), GaussRow::N, g);
}

PyResult<std::vector<double>> element_dn_at_g(Self self, std::size_t g) {
  return gauss_row(self->fespace(), GaussRow::DN, g);
}

PyResult<std::vector<double>> element_jacobian(Self self, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.jacobian(self->index(), g); });
}

PyResult<double> element_det_jacobian(Self self, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.det_jacobian(self->index(), g); });
}

PyResult<std::vector<double>> element_dn_dx(Self self, std::size_t g) {
  return reading(self, [&](const SubFiniteElementSpace& s) { return s.dn_dx(self->index(), g); });
}

// The title line with the Gauss count, then the cell's own dump; a cell
// that cannot be reached is printed as "Element #{} <message>".
PyResult<void> element_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  std::string text;
  auto c = self->cell();
  if (!c.ok()) {
    text = fmt::format("Element #{} <{}>", self->index(), c.error().payload());
  } else {
    const std::size_t n_g = self->fespace().read()->gauss_count();
    text = fmt::format("Element #{} ({} Gauss point(s))\n{}", self->index(), n_g, c->dump(o.value()));
  }
  return print_dump(text);
}

std::string element_str(Self self) { return self->display(); }

std::string element_repr(Self self) { return self->debug(false); }

PyGetSetDef kGetSet[] = {
    {"index", &slot_getter<&element_index>, nullptr, "Index of this element within its subspace.", nullptr},
    {"nodes_per_cell", &slot_getter<&element_nodes_per_cell>, nullptr, "Number of nodes of this element.", nullptr},
    {"space_dim", &slot_getter<&element_space_dim>, nullptr, "Spatial dimension the element lives in.", nullptr},
    {"ref_dim", &slot_getter<&element_ref_dim>, nullptr, "Reference (parametric) dimension of the element.", nullptr},
    {"gauss_count", &slot_getter<&element_gauss_count>, nullptr, "Number of Gauss (quadrature) points.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&element_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&element_repr>)},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

ClassRecord kClass(class_def<Element>(6, "Element", kElementDoc, kSlots));

MethodRecord kMethods(
    "Element",
    {
        def<"cell($self)\n--\n\nUnderlying mesh cell view.", &element_cell, kArgs>(),
        def<"nodes($self)\n--\n\nMaterialised nodes of this element (each refcounted on the\n"
            "Coords) — symmetric with `Cell.nodes()`.",
            &element_nodes, kArgs>(),
        def<"gauss_xi($self, g)\n--\n\nReference coordinates of the `g`-th Gauss point.", &element_gauss_xi, kArgs>(),
        def<"gauss_weight($self, g)\n--\n\nWeight of the `g`-th Gauss point.", &element_gauss_weight, kArgs>(),
        def<"n_at_g($self, g)\n--\n\n`N_i(ξ_g)` at the `g`-th Gauss point (length `nodes_per_cell`).",
            &element_n_at_g, kArgs>(),
        def<"dn_at_g($self, g)\n--\n\n`∂N_i/∂ξ_j(ξ_g)` at the `g`-th Gauss point.\n\n"
            "Flat row-major: index `[i * ref_dim + j]`.",
            &element_dn_at_g, kArgs>(),
        def<"jacobian($self, g)\n--\n\nJacobian `J = ∂x/∂ξ` at the `g`-th Gauss point.", &element_jacobian, kArgs>(),
        def<"det_jacobian($self, g)\n--\n\n`|J|` at the `g`-th Gauss point.", &element_det_jacobian, kArgs>(),
        def<"dn_dx($self, g)\n--\n\nPhysical derivatives `∂N_i/∂x_a` at the `g`-th Gauss point.",
            &element_dn_dx, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout: values /\n"
            "topology, beyond `repr`'s bounded structure. Returns nothing.",
            &element_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
