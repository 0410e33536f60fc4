// The constraint methods of Model and SubModel: the multiplier mesh and the
// loads that carry the relations' right-hand sides.
#include <tuple>
#include <utility>
#include <vector>

#include "models/constraint_load.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Passed to def as a template argument, so it must be constexpr; the entries of both records share
// it, which frames their argument errors alike.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

PyResult<New<Mesh>> model_multiplier_mesh(Shared<Model> self) { return built(multiplier_mesh_of(*self)); }

// Each item must be a tuple of exactly two, a Node and a number; another length is a ValueError
// from the tuple converter. The nodes stay borrowed as shared for the call, so none can be
// borrowed exclusively meanwhile.
PyResult<New<NodeField>> model_constraint_rhs(Shared<Model> self, std::vector<std::tuple<Shared<Node>, double>> imposed) {
  std::vector<std::pair<NodeId, double>> pairs;
  pairs.reserve(imposed.size());
  // Just the id goes on to the core, in the order given. A node listed twice yields two pairs:
  // nothing is merged here.
  for (const auto& [node, g] : imposed) pairs.emplace_back(node->id(), g);
  return built(constraint_rhs(*self, pairs));
}

// The index is an unsigned integer, so -1 is refused with an OverflowError before this body runs
// and does not mean the last relation. No check against the number of relations is made here; an
// error result from the core is raised by built.
PyResult<New<NodeField>> model_constraint_rhs_by_index(Shared<Model> self,
                                                       std::vector<std::tuple<std::size_t, double>> imposed) {
  std::vector<std::pair<std::size_t, double>> pairs;
  pairs.reserve(imposed.size());
  for (const auto& [i, g] : imposed) pairs.emplace_back(i, g);
  return built(constraint_rhs_by_index(*self, pairs));
}

PyResult<New<NodeField>> model_contact_gaps(Shared<Model> self) { return built(contact_gaps(*self)); }

PyResult<New<Mesh>> sub_model_multiplier_mesh(Shared<SubModelHandle> self) {
  // The sub-model is reached through its handle: g must stay in scope while *g is in use.
  auto g = self->read();
  return built(multiplier_mesh_of(*g));
}

MethodRecord kModelMethods(
    "Model",
    {
        def<"constraint_rhs($self, imposed)\n--\n\n"
            "The load carrying the right-hand sides g of the model's only\n"
            "constraint: `imposed` is a list of `(node, g)` pairs, each node one\n"
            "that a relation reads (the constrained node of `dirichlet`, any term\n"
            "node of `mpc`). Returns a `NodeField` over the multiplier nodes (0\n"
            "where nothing is given), to unite with the physics load by `|`.",
            &model_constraint_rhs, kArgs>(),
        def<"constraint_rhs_by_index($self, imposed)\n--\n\n"
            "The same with relations named by their position in the constraint's\n"
            "relation list: `imposed` is a list of `(index, g)` pairs.",
            &model_constraint_rhs_by_index, kArgs>(),
        def<"contact_gaps($self)\n--\n\n"
            "The load carrying minus the initial gap of every relation of the\n"
            "model's only contact sub-model, at its multiplier nodes under\n"
            "`contact_gap`: united with the physics load by `|`, it makes\n"
            "`solve_unilateral` keep every gap non-negative. Without it every pair\n"
            "counts as initially touching.",
            &model_contact_gaps, kArgs>(),
        def<"multiplier_mesh($self)\n--\n\n"
            "A `Mesh` of the multiplier submeshes of every constraint sub-model,\n"
            "in model order (shared); empty for a model without constraint.",
            &model_multiplier_mesh, kArgs>(),
    });

// The same Python name as on Model, bound to another function because the receiver's payload is a
// SubModelHandle and not a Model.
MethodRecord kSubModelMethods("SubModel",
                              {
                                  def<"multiplier_mesh($self)\n--\n\n"
                                      "A `Mesh` of the constraint's multiplier submeshes (shared);\n"
                                      "empty for a sub-model that is no constraint.",
                                      &sub_model_multiplier_mesh, kArgs>(),
                              });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
