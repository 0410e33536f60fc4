// The Python class SubModel (class 15): a view of one sub-model. The object
// holds a shared handle; views taken from the same position of a model
// share the sub-model. The class has no constructor: views come from
// indexing a Model, from Model.unit() and from the model constructors.
//
// Every method holds the sub-model's read lock only for the core call and
// converts its result after releasing it.
#include <optional>
#include <string>
#include <vector>

#include "models/model.hpp"
#include "py/dump_method.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<SubModelHandle>;

constexpr char kSubModelDoc[] =
    "One sub-model of a `Model`: one piece of physics (heat conduction,\n"
    "elasticity, a truss, ...) on one subspace, or one constraint (imposed\n"
    "values, multi-point relations, embedding, contact).\n\n"
    "A view obtained by indexing a model (`model[i]`) or with `model.unit()`;\n"
    "it shares the sub-model with every model that lists it. Not constructed\n"
    "directly.";

std::optional<New<SubFiniteElementSpaceHandle>> sub_fespace(Self self) {
  auto g = (*self).read();
  const Behavior* b = g->payload().as_behavior();
  if (!b) return std::nullopt;
  return make_new(b->behavior_fespace());
}

std::vector<std::string> sub_physics(Self self) {
  std::vector<Physics> tags = (*self).read()->payload().physics();
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (Physics p : tags) out.emplace_back(physics_name(p));
  return out;
}

std::vector<std::string> sub_dual_vars(Self self) { return (*self).read()->payload().dual_vars(); }

std::vector<std::string> sub_primal_vars(Self self) { return (*self).read()->payload().primal_vars(); }

bool sub_has_behavior(Self self) { return (*self).read()->payload().as_domain() != nullptr; }

// None for a kind that is no domain, or whose domain reads no material.
std::optional<std::vector<std::string>> sub_material_components(Self self) {
  auto g = (*self).read();
  const Domain* d = g->payload().as_domain();
  if (!d) return std::nullopt;
  std::vector<std::string> names = d->material_components();
  if (names.empty()) return std::nullopt;
  return names;
}

PyResult<void> sub_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = (*self).read()->dump(o.value());
  return print_dump(text);
}

std::string sub_str(Self self) { return (*self).read()->display(); }

std::string sub_repr(Self self) { return (*self).read()->debug(false); }

// s | t: a new model of s, then t unless it is the same sub-model. Any
// other right operand declines (a Model there is the Model class's
// reflected case).
PyResult<Owned> sub_or(PyObject* a, PyObject* b) {
  if (!box_of<SubModelHandle>(a) || !box_of<SubModelHandle>(b)) return not_implemented();
  std::optional<Self> sa, sb;
  if (!Self::take(a, sa) || !Self::take(b, sb)) {
    PyErr_Clear();
    return not_implemented();
  }
  Result<Model> m = Model::union_subs(**sa, **sb);
  if (!m.ok()) return m.error();
  Ref out = Ref::steal(wrap<Model>(std::move(m).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

PyType_Slot kSlots[] = {
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&sub_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&sub_repr>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&sub_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<SubModelHandle>(15, "SubModel", kSubModelDoc, kSlots));

MethodRecord kMethods(
    "SubModel",
    {
        def<"fespace($self)\n--\n\n"
            "The `SubFiniteElementSpace` the sub-model's behaviour is integrated\n"
            "on, or None for a kind without a behaviour (constraints, transfers,\n"
            "fluxes).",
            &sub_fespace, kArgs>(),
        def<"physics($self)\n--\n\n"
            "The sub-model's physics tags, by name (\"mechanical\", \"thermal\", ...).",
            &sub_physics, kArgs>(),
        def<"dual_vars($self)\n--\n\n"
            "The dual variable names, in order (position i is the conjugate of\n"
            "primal variable i).",
            &sub_dual_vars, kArgs>(),
        def<"primal_vars($self)\n--\n\n"
            "The primal variable names (the unknowns), in order.",
            &sub_primal_vars, kArgs>(),
        def<"has_behavior($self)\n--\n\n"
            "True for a sub-model integrated over a subspace (every physics kind),\n"
            "False for a constraint.",
            &sub_has_behavior, kArgs>(),
        def<"material_components($self)\n--\n\n"
            "The names of the material components the sub-model reads, or None\n"
            "when it reads none (constraints included).",
            &sub_material_components, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the sub-model's full text to stdout, ending with its physics\n"
            "tags. Returns nothing.",
            &sub_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
