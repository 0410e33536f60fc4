// Value-band selection of a field's nodes or cells: the module function
// `select`, which takes any of the four field classes, and the `select`
// method of each of them.
#include <optional>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "ops/mesh/select/select.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

namespace core = ror::ops::mesh;
using Bound = std::optional<double>;
using Names = std::optional<std::vector<std::string>>;

// Selects the nodes or cells of a field whose values fall in a band, through one module function
// that accepts four field classes and a `select` method on each class. Four bodies, one per class,
// build a Band from the raw bounds and call the matching core selector. The module function finds
// the right body by trying the classes in turn with run_if, while the methods reach it through a
// small template, so both routes share the same checks and results.
PyResult<New<Mesh>> nodes_body(const NodeField& f, Bound ge, Bound gt, Bound le, Bound lt, Names c) {
  const Band band = ROR_TRY(Band::create(ge, gt, le, lt));
  return new_mesh(core::select_nodes(f, band, c));
}
// The Band is built first, so bounds that it refuses, such as ge=2 with le=1, end the call before
// the field is looked at.
PyResult<New<Mesh>> cells_body(const ElementField& f, Bound ge, Bound gt, Bound le, Bound lt, Names c) {
  const Band band = ROR_TRY(Band::create(ge, gt, le, lt));
  return new_mesh(core::select_cells(f, band, c));
}
// A sub-field arrives as a handle, so the zone has to be obtained with read() before it can be
// tested.
PyResult<New<Mesh>> sub_nodes_body(const SubNodeFieldHandle& z, Bound ge, Bound gt, Bound le, Bound lt, Names c) {
  const Band band = ROR_TRY(Band::create(ge, gt, le, lt));
  // `g` is a named local so that what read() returned lives until the selection is finished; the
  // core works on a reference into it.
  auto g = z.read();
  return new_mesh(core::select_sub_nodes(*g, band, c));
}
// The cell counterpart of sub_nodes_body, with the same order: band first, then read(), then
// selection while `g` is still alive.
PyResult<New<Mesh>> sub_cells_body(const SubElementFieldHandle& z, Bound ge, Bound gt, Bound le, Bound lt, Names c) {
  const Band band = ROR_TRY(Band::create(ge, gt, le, lt));
  auto g = z.read();
  return new_mesh(core::select_sub_cells(*g, band, c));
}

// The body of class P when `field` is one of its instances, else nothing.
template <class P, auto Body>
std::optional<PyResult<New<Mesh>>> run_if(PyObject* field, Bound ge, Bound gt, Bound le, Bound lt, Names& c) {
  // An empty optional means "not this class" and tells the caller to try the next one. It is
  // distinct from a failed result, which ends the search.
  if (!box_of<P>(field)) return std::nullopt;
  std::optional<Shared<P>> f;
  // The class did match but the instance could not be taken, so this returns an engaged optional
  // holding Raised. Returning nullopt here would let select_impl go on and report a misleading
  // type error.
  if (!Shared<P>::take(field, f)) return PyResult<New<Mesh>>(Raised{});
  // `c` is a reference and is moved from only at this point, once the class is settled. Moving it
  // earlier would leave the later attempts with emptied component names.
  return Body(**f, ge, gt, le, lt, std::move(c));
}

// `field` stays a raw PyObject* because no single Shared<T> covers the four classes. Each `if`
// tests whether the class matched, not whether the selection succeeded, so an error from a body is
// returned at once too.
PyResult<New<Mesh>> select_impl(PyObject* field, Bound ge, Bound gt, Bound le, Bound lt, Names components) {
  if (auto r = run_if<NodeField, &nodes_body>(field, ge, gt, le, lt, components)) return std::move(*r);
  if (auto r = run_if<ElementField, &cells_body>(field, ge, gt, le, lt, components)) return std::move(*r);
  if (auto r = run_if<SubNodeFieldHandle, &sub_nodes_body>(field, ge, gt, le, lt, components)) return std::move(*r);
  if (auto r = run_if<SubElementFieldHandle, &sub_cells_body>(field, ge, gt, le, lt, components)) return std::move(*r);
  type_error("expected a NodeField, SubNodeField, ElementField or SubElementField");
  return Raised{};
}

// Adapts a body taking `const P&` to the receiver form `Shared<P>` that a method needs. The class
// is known here, so no dispatch takes place.
template <class P, auto Body>
PyResult<New<Mesh>> method(Shared<P> self, Bound ge, Bound gt, Bound le, Bound lt, Names components) {
  return Body(*self, ge, gt, le, lt, std::move(components));
}

// Shared by the five docstrings below. With ge=0 and lt=1, a node holding 0.5 and 1.0 in two
// tested components is dropped, since 1.0 is not below 1.
#define ROR_BAND_RULES                                                                          \
  "The bounds are `ge` (≥), `gt` (>), `le` (≤) and `lt` (<): at most one lower (`ge`/`gt`)\n"  \
  "and one upper (`le`/`lt`), at least one overall, the lower not above the upper.\n"           \
  "Several tested components combine with AND: a node or cell is kept only when every\n"       \
  "tested component is in band (NaN never is). `components=None` tests every component;\n"     \
  "a list tests those names, and a zone lacking any of them is passed over."

// Uses def directly and not MeshOp, because the first parameter may be any of four classes and
// each method has a docstring of its own. Defaults and parameter names are therefore repeated in
// five signatures and must be changed together.
FunctionRecord kSelect(97, def<"select(field, ge=None, gt=None, le=None, lt=None, components=None)\n--\n\n"
                               "Select the part of a field's support whose values pass a band, zone\n"
                               "by zone, as a new Mesh: a NodeField or SubNodeField gives POI1\n"
                               "sub-meshes of the passing nodes, an ElementField or SubElementField\n"
                               "sub-meshes of the passing cells in each zone's element type (a cell\n"
                               "passes only when all its Gauss points do); one sub-mesh per processed\n"
                               "zone, empty when nothing passes.\n" ROR_BAND_RULES,
                               &select_impl, ArgStyle::Note>());

MethodRecord kNodeField("NodeField",
                        {def<"select($self, ge=None, gt=None, le=None, lt=None, components=None)\n--\n\n"
                             "The nodes of this field whose values pass a band, zone by zone: one\n"
                             "POI1 sub-mesh per processed zone, in the zone's row order.\n" ROR_BAND_RULES,
                             &method<NodeField, &nodes_body>, ArgStyle::Note>()});
// One Gauss point is enough to lose a cell: with le=1, values 0.2, 0.8 and 1.4 reject it.
MethodRecord kElementField("ElementField",
                           {def<"select($self, ge=None, gt=None, le=None, lt=None, components=None)\n--\n\n"
                                "The cells of this field whose values pass a band at every Gauss\n"
                                "point, zone by zone: one sub-mesh per processed zone, each of its\n"
                                "zone's element type, cells in order.\n" ROR_BAND_RULES,
                                &method<ElementField, &cells_body>, ArgStyle::Note>()});
// Two outcomes look alike: a zone that was tested with no node passing still gives one empty
// sub-mesh, whereas a zone lacking a listed component is not processed at all.
MethodRecord kSubNodeField("SubNodeField",
                           {def<"select($self, ge=None, gt=None, le=None, lt=None, components=None)\n--\n\n"
                                "The nodes of this zone whose values pass a band, as a Mesh with one\n"
                                "POI1 sub-mesh; when the zone lacks a listed component nothing is\n"
                                "tested and the Mesh is empty.\n" ROR_BAND_RULES,
                                &method<SubNodeFieldHandle, &sub_nodes_body>, ArgStyle::Note>()});
MethodRecord kSubElementField("SubElementField",
                              {def<"select($self, ge=None, gt=None, le=None, lt=None, components=None)\n--\n\n"
                                   "The cells of this zone whose values pass a band at every Gauss\n"
                                   "point, as a Mesh with one sub-mesh of the zone's element type; when\n"
                                   "the zone lacks a listed component the Mesh is empty.\n" ROR_BAND_RULES,
                                   &method<SubElementFieldHandle, &sub_cells_body>, ArgStyle::Note>()});

#undef ROR_BAND_RULES

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
