// Module functions that build constraint models over an existing model:
// `dirichlet` (function 30), `mpc` (function 31), `embedded` (function
// 32) and `contact` (function 33). Each returns a model of one
// constraint sub-model, to be united with the model it constrains.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/kinds/contact/contact.hpp"
#include "models/kinds/dirichlet/dirichlet.hpp"
#include "models/kinds/embedded/embedded.hpp"
#include "models/kinds/mpc/mpc.hpp"
#include "models/model.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// One calling convention shared by the four records of this file, so a change here alters how
// Python callers pass arguments to all of them at once.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// Last step of the four builders: each passes its finished SubModel, which converts into the
// Result parameter, and gets back a new model holding just that sub-model. The target model is not
// part of the result, so the caller still has to unite the two.
PyResult<New<Model>> single(Result<SubModel> r) {
  if (!r.ok()) return r.error();
  // `r` is cast to an rvalue so that the sub-model is taken out of it; `r` must not be read after
  // this.
  return make_new(Model::single(std::move(r).value()));
}

// Parses `sense` before building anything, so a bad sense is reported ahead of any fault in the
// variable or the meshes. Core failures come back as error values, and the model is only made once
// both steps have succeeded.
PyResult<New<Model>> dirichlet_impl(Shared<Model> target, std::string variable, Shared<Mesh> imposed_mesh,
                                    Shared<Mesh> multiplier_mesh, std::optional<std::string> sense) {
  // None stays an empty optional, which leaves the choice of the default relation to the parser.
  // Otherwise the view points into `sense`, a by-value parameter that outlives the call.
  auto s = parse_relation_sense(sense ? std::optional<std::string_view>(*sense) : std::nullopt);
  if (!s.ok()) return s.error();
  auto d = Dirichlet::create(*target, variable, *imposed_mesh, *multiplier_mesh, *s);
  if (!d.ok()) return d.error();
  // The concrete constraint is moved to the heap because SubModel takes it through a unique_ptr;
  // the other three builders follow the same pattern.
  return single(SubModel(std::make_unique<Dirichlet>(std::move(d).value())));
}

// The text up to `--` is the signature line in CPython's docstring convention, so its names, order
// and defaults have to follow the parameters of dirichlet_impl.
FunctionRecord kDirichlet(
    30, def<"dirichlet(target, variable, imposed_mesh, multiplier_mesh, sense=None)\n--\n\n"
            "Impose values on the primal `variable` of the model `target` (\"T\",\n"
            "\"u_x\", ...) at the nodes of the POI1 mesh `imposed_mesh`, through one\n"
            "Lagrange multiplier per node carried by the paired node of the POI1\n"
            "`multiplier_mesh` (submesh by submesh, cell by cell; usually\n"
            "`imposed_mesh.barycenter()`). The multiplier is `lambda_<variable>`; the\n"
            "imposed value g is read from the load at the multiplier node under\n"
            "`imposed_<variable>` (0 when absent; build it with `constraint_rhs`).\n"
            "`sense` is \"=\" (default), \">=\" or \"<=\" (unilateral, for\n"
            "`solve_unilateral`). Returns a one-sub-model `Model` to unite with\n"
            "`target` by `|`.",
            &dirichlet_impl, kArgs>());

using TermArg = std::tuple<Shared<Mesh>, std::string, double>;

// Resolves the terms one by one against `target`, then combines them; Mpc::create itself no longer
// receives the target. For example, the terms (left, "u_x", 1.0) and (right, "u_x", -1.0) state
// u_x(left node r) - u_x(right node r) = g_r, one relation for each node pair.
PyResult<New<Model>> mpc_impl(Shared<Model> target, std::vector<TermArg> terms, Shared<Mesh> multiplier_mesh,
                              std::optional<std::string> sense) {
  std::vector<MpcTerm> built;
  built.reserve(terms.size());
  // The first term that fails ends the call, and the terms already built are dropped with the
  // vector. An empty list skips the loop and reaches Mpc::create as an empty vector.
  for (const auto& [mesh, variable, coefficient] : terms) {
    auto t = MpcTerm::create(*target, *mesh, variable, coefficient);
    if (!t.ok()) return t.error();
    built.push_back(std::move(t).value());
  }
  // Here the sense is parsed after the terms, so when both are wrong the caller sees the term's
  // error, unlike in dirichlet_impl.
  auto s = parse_relation_sense(sense ? std::optional<std::string_view>(*sense) : std::nullopt);
  if (!s.ok()) return s.error();
  auto m = Mpc::create(std::move(built), *multiplier_mesh, *s);
  if (!m.ok()) return m.error();
  return single(SubModel(std::make_unique<Mpc>(std::move(m).value())));
}

FunctionRecord kMpc(31, def<"mpc(target, terms, multiplier_mesh, sense=None)\n--\n\n"
                            "Multi-point relations over the model `target`: relation r reads\n"
                            "`Σ coefficient · variable(node r of mesh) = g_r` over the `terms`, a\n"
                            "list of `(mesh, variable, coefficient)` tuples whose POI1 meshes hold\n"
                            "one node per relation, paired with the nodes of the POI1\n"
                            "`multiplier_mesh`. The multiplier is `lambda_mpc`, g is read from the\n"
                            "load under `mpc_rhs` at the multiplier node (0 when absent). Terms on\n"
                            "the same degree of freedom are merged; a relation whose terms cancel\n"
                            "is refused. `sense` is \"=\" (default), \">=\" or \"<=\". Returns a\n"
                            "one-sub-model `Model`.",
                            &mpc_impl, kArgs>());

// `tol` arrives as NonNegative, so its range is checked while the arguments are converted and this
// body only has to supply the default.
PyResult<New<Model>> embedded_impl(Shared<Model> target, Shared<Mesh> immersed, Shared<Mesh> host,
                                   std::vector<std::string> variables, std::optional<NonNegative> tol) {
  // The test is on presence, not on value: an explicit 0 is passed on as 0, and only None becomes
  // 1e-6.
  auto e = Embedded::create(*target, *immersed, *host, variables, tol ? tol->value : 1e-6);
  if (!e.ok()) return e.error();
  return single(SubModel(std::make_unique<Embedded>(std::move(e).value())));
}

// As an example of the relation, a node halfway along a linear two-node host cell has the weights
// 0.5 and 0.5, giving u(i) - 0.5 u(h_0) - 0.5 u(h_1) = g. The default quoted for `tol` repeats the
// literal in embedded_impl, so the two must change together.
FunctionRecord kEmbedded(
    32, def<"embedded(target, immersed, host, variables, tol=None)\n--\n\n"
            "Tie every node of the mesh `immersed` (a bar lying in a solid, say) to\n"
            "the interpolation of the mesh `host` at its position, for each primal\n"
            "of `target` listed in `variables`: u(i) - sum_j w_j u(h_j) = g, h_j the\n"
            "nodes of the host cell that contains node i and w_j the host shape\n"
            "functions there, located once, now. `tol` (default 1e-6, a finite\n"
            "number ≥ 0) is how far outside a host cell, in reference coordinates,\n"
            "a node may lie. Each\n"
            "immersed node gets a fresh multiplier node at its position (added to\n"
            "the shared Coords once every check has passed); the multiplier is\n"
            "`lambda_<variable>` and g is read from the load under\n"
            "`imposed_<variable>` (0 when absent: a rigid tie). A node outside the\n"
            "host, a node of its own host cell, or a node in a host cell with a\n"
            "node that no sub-model of `target` assembling the variable has (a\n"
            "host zone the model leaves out) is refused. Returns a\n"
            "one-sub-model `Model` to unite with `target` by `|`.",
            &embedded_impl, kArgs>());

// Takes no `sense`, since the direction of a contact relation is fixed by the master normals.
// `variables` is forwarded in the caller's order, which carries meaning: entry k is the
// displacement along axis k.
PyResult<New<Model>> contact_impl(Shared<Model> target, Shared<Mesh> slave, Shared<Mesh> master,
                                  std::vector<std::string> variables) {
  auto c = Contact::create(*target, *slave, *master, variables);
  if (!c.ok()) return c.error();
  return single(SubModel(std::make_unique<Contact>(std::move(c).value())));
}

// Orientation by example: a SEG2 from (0, 0) to (1, 0) runs along (1, 0), which turned clockwise
// is (0, -1), so that facet faces down; listing the nodes the other way round makes it face up.
// For the gap, a slave node 0.2 above its facet gets g = -0.2, and the relation then lets it
// approach by 0.2 before it becomes active.
FunctionRecord kContact(
    33, def<"contact(target, slave, master, variables)\n--\n\n"
            "Frictionless unilateral contact of the nodes of the `slave` mesh (any\n"
            "cells; each distinct node once) against the `master` surface mesh\n"
            "(SEG2/SEG3 in 2-D, TRI3/QUA4/... in 3-D), oriented so that its normals\n"
            "point toward the slave body. A facet's normal follows its node order:\n"
            "a SEG2 (or SEG3) cell [a, b] has it on the right of the direction from\n"
            "a to b (that direction turned clockwise), so a master boundary that\n"
            "runs counter-clockwise around the master body points out of it, toward\n"
            "a slave body outside; a TRI3 [a, b, c] has it along (b − a) × (c − a),\n"
            "and a QUA4 [a, b, c, d] (TRI6, QUA8, QUA9 alike) on the side from which\n"
            "its nodes are seen turning counter-clockwise (right-hand rule), so a\n"
            "ground z = 0 listed counter-clockwise seen from above points up, +z.\n"
            "`invert(master)` reverses every facet. `solve_unilateral` refuses a\n"
            "master facing away from the slave body at any slave node, naming\n"
            "those nodes. Slave and master cells must be those\n"
            "of the body where they lie on one (no SEG2 side on a QUA8 body: use\n"
            "`to_quadratic(body | edges)`). `variables` names the displacement\n"
            "components of `target`, one per space dimension in axis order\n"
            "(`[\"u_x\", \"u_y\"]`). Each slave node is paired once, here, with its\n"
            "closest master facet, and gets a new multiplier node at its position\n"
            "(`lambda_contact`) and the relation\n"
            "`n·(u(slave) − Σ w·u(facet nodes)) ≥ g` read at `contact_gap`; the\n"
            "model's `contact_gaps()` puts minus the initial gap there, so the gap\n"
            "never becomes negative. Solve with `solve_unilateral`. A slave node\n"
            "that is a node of its own master facet is refused (its relation would\n"
            "cancel). Returns a one-sub-model `Model`.",
            &contact_impl, kArgs>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
