// The Python class Model (class 16): an ordered list of shared sub-model
// handles with its assembly-pattern cache, owned by the Python object
// alone. Only add_sub and add_subs change it, in place and under the
// object's exclusive borrow; every other member shares the object and
// returns new objects (indexing gives SubModel views of the same
// sub-models, slicing, `filter` and `|` new models over the same handles,
// with empty pattern caches).
#include <optional>
#include <string>
#include <vector>

#include "models/model.hpp"
#include "py/dump_method.hpp"
#include "py/sequence.hpp"
#include "py/model_options.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<Model>;
using SubObj = Shared<SubModelHandle>;

constexpr char kModelDoc[] =
    "Model()\n--\n\n"
    "An ordered collection of sub-models (heat conduction, elasticity, imposed\n"
    "values, contact, ...), the unit that matrices, forces and solvers work on.\n\n"
    "`Model()` is empty; the model constructors (`truss(fespace)`, ...) return\n"
    "one sub-model per subspace. Compose models with `|` (duplicates removed by\n"
    "identity), index them (`model[i]`) to reach a `SubModel`, slice them for a\n"
    "sub-selection. All sub-models of a model live on one `Coords`.";

New<Model> model_new() { return make_new(Model()); }

PyResult<Owned> owned_model(Result<Model> r) {
  if (!r.ok()) return r.error();
  Ref out = Ref::steal(wrap<Model>(std::move(r).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

std::size_t model_len(Self self) { return self->size(); }

PyResult<Owned> model_subscript(Self self, PyObject* key) { return subscript_of(*self, key, "Model"); }

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<New<SubModelHandle>> model_item(Self self, Py_ssize_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= self->size())
    return index_error("Model index " + std::to_string(i) + " out of range (len=" + std::to_string(self->size()) +
                       ")");
  return make_new(self->subs[static_cast<std::size_t>(i)]);
}

PyResult<New<SubModelHandle>> model_unit(Self self) {
  auto u = self->unit();
  if (!u.ok()) return u.error();
  return make_new(std::move(u).value());
}

PyResult<void> model_add_sub(Exclusive<Model> self, SubObj sub) { return self->add_sub(*sub); }

// `other` is borrowed shared after the receiver was taken exclusively, so
// passing the receiver itself is a borrow conflict and changes nothing.
PyResult<void> model_add_subs(Exclusive<Model> self, Self other) { return self->add_subs(*other); }

New<Model> model_filter(Self self, PhysicsArg physics) { return make_new(self->filter(physics.value)); }

std::optional<std::string> model_dual_of(Self self, std::string variable) { return self->dual_of(variable); }

PyResult<New<FiniteElementSpace>> model_fespace(Self self) {
  auto f = self->fespace();
  if (!f.ok()) return f.error();
  return make_new(std::move(f).value());
}

std::vector<std::string> model_dual_vars(Self self) { return self->dual_vars(); }

std::vector<std::string> model_primal_vars(Self self) { return self->primal_vars(); }

PyResult<void> model_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::string model_str(Self self) { return self->display(); }

std::string model_repr(Self self) { return self->debug(false); }

// a | b into a new model. Model | Model merges, Model | SubModel appends
// the sub-model unless present, SubModel | Model (the reflected case) puts
// the sub-model first; SubModel | SubModel is the sub-model class's.
PyResult<Owned> model_or(PyObject* a, PyObject* b) {
  if (auto m = borrow_operand<Model>(a)) {
    if (auto m2 = borrow_operand<Model>(b)) return owned_model(Model::merge(**m, **m2));
    if (auto s = borrow_operand<SubModelHandle>(b)) return owned_model(Model::union_sub(**m, **s));
    return not_implemented();
  }
  if (auto m = borrow_operand<Model>(b)) {
    if (auto s = borrow_operand<SubModelHandle>(a)) return owned_model(Model::union_sub_first(**s, **m));
  }
  return not_implemented();
}

PyType_Slot kSlots[] = {
    ctor<kModelDoc, &model_new, kArgs>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&model_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&model_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&model_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&model_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&model_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&model_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&model_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<Model>(16, "Model", kModelDoc, kSlots));

MethodRecord kMethods(
    "Model",
    {
        def<"unit($self)\n--\n\n"
            "The sole sub-model of a one-sub-model model, as a `SubModel` view\n"
            "sharing it; a clear error for any other length.",
            &model_unit, kArgs>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a `SubModel` **in place** (shared, not copied; no duplicate\n"
            "check). Empties the model's cached assembly patterns. The functional\n"
            "counterpart is `|`.",
            &model_add_sub, kArgs>(),
        def<"add_subs($self, other)\n--\n\n"
            "Append every sub-model of the `Model` `other` **in place**, in order\n"
            "(shared, no deduplication). Empties the cached assembly patterns.",
            &model_add_subs, kArgs>(),
        def<"filter($self, physics)\n--\n\n"
            "A new `Model` of the sub-models tagged with `physics` (\"mechanical\",\n"
            "\"thermal\", \"constraint\", \"other\", \"diffusion\" or \"radiation\"), in\n"
            "order; empty when none is.",
            &model_filter, kArgs>(),
        def<"dual_of($self, variable)\n--\n\n"
            "The dual variable paired with the primal `variable` by the first\n"
            "sub-model that knows it (\"T\" → \"q\", \"u_x\" → \"f_x\"), or None.",
            &model_dual_of, kArgs>(),
        def<"fespace($self)\n--\n\n"
            "The `FiniteElementSpace` of the subspaces the model's behaviour\n"
            "sub-models integrate on, in model order (a subspace shared by two\n"
            "sub-models is listed twice).",
            &model_fespace, kArgs>(),
        def<"dual_vars($self)\n--\n\n"
            "Every sub-model's dual variable names, in order, each once.",
            &model_dual_vars, kArgs>(),
        def<"primal_vars($self)\n--\n\n"
            "Every sub-model's primal variable names, in order, each once.",
            &model_primal_vars, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content to stdout: the summary line, then every\n"
            "sub-model's dump. Returns nothing.",
            &model_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
