// The Python class FiniteElementSpace (class 10): an ordered list of
// shared sub-space handles, owned by the Python object alone. Only
// add_sub and add_subs change it, in place and under the object's
// exclusive borrow; every other member shares the object and returns new
// objects (indexing gives SubFiniteElementSpace views of the same
// sub-spaces, slicing and `|` new spaces over the same handles).
#include <cstdint>
#include <string>
#include <vector>

#include "containers/finite_element_space.hpp"
#include "py/dump_method.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Conversion errors of TypeError and OverflowError name the argument.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

using Self = Shared<FiniteElementSpace>;
using SubObj = Shared<SubFiniteElementSpaceHandle>;

// "interpolation": LAGRANGE1, LAGRANGE2, HERMITE3, MODEL_EMBEDDED and their
// aliases; "quadrature rule": GAUSS, REDUCED.
struct InterpolationOption {
  using Value = Interpolation;
  static const OptionTable& table() { return kInterpolationOption; }
};
struct QuadratureOption {
  using Value = QuadratureRule;
  static const OptionTable& table() { return kQuadratureRuleOption; }
};
using InterpolationArg = Named<InterpolationOption>;
using QuadratureArg = Named<QuadratureOption>;

// One item of `with_choices`: a tuple of exactly two option strings
// (interpolation, quadrature). Not a tuple (a list included) or a tuple of
// another length: TypeError, named after the argument by the trampoline;
// a string that does not parse: its own error.
struct ChoiceArg {
  Interpolation interpolation;
  QuadratureRule quadrature;
};

}  // namespace ROR_UNITY_ID
}  // namespace

template <>
struct Conv<ROR_UNITY_ID::ChoiceArg> {
  static bool from(PyObject* o, std::optional<ROR_UNITY_ID::ChoiceArg>& out) {
    PyObject* items[2];
    if (!exact_tuple(o, 2, items)) return false;
    std::optional<ROR_UNITY_ID::InterpolationArg> interpolation;
    std::optional<ROR_UNITY_ID::QuadratureArg> quadrature;
    if (!Conv<ROR_UNITY_ID::InterpolationArg>::from(items[0], interpolation) || !Conv<ROR_UNITY_ID::QuadratureArg>::from(items[1], quadrature))
      return false;
    out = ROR_UNITY_ID::ChoiceArg{interpolation->value, quadrature->value};
    return true;
  }
};

namespace {
namespace ROR_UNITY_ID {

constexpr char kFiniteElementSpaceDoc[] =
    "FiniteElementSpace(mesh, interpolation=None, quadrature=None)\n--\n\n"
    "The finite-element discretization of a mesh: one subspace per submesh,\n"
    "each carrying an interpolation and a quadrature rule.\n\n"
    "Build from a `Mesh` with `FiniteElementSpace(mesh)` (or\n"
    "`.with_choices(...)` per submesh); index it (`fes[i]`) to reach a\n"
    "`SubFiniteElementSpace`, compose several with `|`.";

// The one pair repeated once per sub-mesh; LAGRANGE1 and GAUSS by default.
PyResult<New<FiniteElementSpace>> fes_new(Shared<Mesh> mesh, std::optional<InterpolationArg> interpolation,
                                          std::optional<QuadratureArg> quadrature) {
  const SpaceChoice pair{interpolation ? interpolation->value : Interpolation::LAGRANGE1,
                         quadrature ? quadrature->value : QuadratureRule::GAUSS};
  const std::vector<SpaceChoice> choices(mesh->size(), pair);
  return built(FiniteElementSpace::with(*mesh, choices));
}

PyResult<New<FiniteElementSpace>> fes_lagrange1(PyObject* /*cls*/, Shared<Mesh> mesh) {
  return built(FiniteElementSpace::lagrange1(*mesh));
}

PyResult<New<FiniteElementSpace>> fes_with_choices(PyObject* /*cls*/, Shared<Mesh> mesh,
                                                   std::vector<ChoiceArg> choices) {
  std::vector<SpaceChoice> pairs;
  pairs.reserve(choices.size());
  for (const auto& c : choices) pairs.emplace_back(c.interpolation, c.quadrature);
  return built(FiniteElementSpace::with(*mesh, pairs));
}

PyResult<New<Mesh>> fes_mesh(Self self) {
  auto m = self->mesh();
  if (!m.ok()) return m.error();
  return make_new(std::move(m).value());
}

PyResult<New<Element>> fes_element(Self self, std::size_t sub_idx, std::size_t cell_idx) {
  auto sub = self->get(sub_idx);
  if (!sub.ok()) return sub.error();
  auto e = Element::create(std::move(sub).value(), cell_idx);
  if (!e.ok()) return e.error();
  return make_new(std::move(e).value());
}

PyResult<std::vector<New<Element>>> fes_elements(Self self, std::size_t sub_idx) {
  auto it = self->elements(sub_idx);
  if (!it.ok()) return it.error();
  std::vector<New<Element>> out;
  out.reserve(it->remaining());
  while (auto e = it->next()) out.push_back(make_new(std::move(*e)));
  return out;
}

PyResult<New<SubFiniteElementSpaceHandle>> fes_unit(Self self) {
  auto u = self->unit();
  if (!u.ok()) return u.error();
  return make_new(std::move(u).value());
}

// In place, with no check and no deduplication.
PyResult<void> fes_add_sub(Exclusive<FiniteElementSpace> self, SubObj sub) { return self->add_sub(*sub); }

// `other` is borrowed shared after the receiver was taken exclusively, so
// passing the receiver itself is a borrow conflict and changes nothing.
PyResult<void> fes_add_subs(Exclusive<FiniteElementSpace> self, Self other) { return self->add_subs(*other); }

PyResult<void> fes_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::size_t fes_len(Self self) { return self->size(); }

PyResult<New<SubFiniteElementSpaceHandle>> sub_at(const FiniteElementSpace& f, std::int64_t passed,
                                                  std::optional<std::size_t> position) {
  if (!position || *position >= f.size())
    return index_error("FiniteElementSpace index " + std::to_string(passed) + " out of range (len=" +
                       std::to_string(f.size()) + ")");
  return make_new(f.subs[*position]);
}

// fes[key]: a slice gives a new space over the selected sub-spaces (handles
// shared); an integer a SubFiniteElementSpace view. Anything else, an
// integer beyond 64 bits included, is a TypeError.
PyResult<Owned> fes_subscript(Self self, PyObject* key) {
  const FiniteElementSpace& f = *self;
  if (PySlice_Check(key)) return slice_of(f, key);
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    PyErr_Clear();
    return type_error("FiniteElementSpace indices must be integers or slices");
  }
  auto r = sub_at(f, idx, adjust_index(idx, f.size()));
  if (!r.ok()) return Raised{};
  Ref out = Ref::steal(to_py(std::move(r.value())));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<New<SubFiniteElementSpaceHandle>> fes_item(Self self, Py_ssize_t i) {
  return sub_at(*self, i, i < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(i)));
}

PyResult<Owned> owned_space(Result<FiniteElementSpace> r) {
  if (!r.ok()) return r.error();
  Ref out = Ref::steal(wrap<FiniteElementSpace>(std::move(r).value()));
  if (!out) return Raised{};
  return Owned{std::move(out)};
}

// a | b, a union by handle identity into a new space. The left operand is
// tried as a space first (with a space, then a sub-space on the right),
// then the reflected case of a sub-space on the left and a space on the
// right; two sub-spaces are the sub-space class's business.
PyResult<Owned> fes_or(PyObject* a, PyObject* b) {
  if (box_of<FiniteElementSpace>(a)) {
    std::optional<Self> sa;
    if (box_of<FiniteElementSpace>(b)) {
      std::optional<Self> sb;
      if (!Self::take(a, sa) || !Self::take(b, sb)) return Raised{};
      return owned_space(FiniteElementSpace::merge(**sa, **sb));
    }
    if (box_of<SubFiniteElementSpaceHandle>(b)) {
      std::optional<SubObj> sb;
      if (!Self::take(a, sa) || !SubObj::take(b, sb)) return Raised{};
      return owned_space(FiniteElementSpace::union_sub(**sa, **sb));
    }
  }
  if (box_of<FiniteElementSpace>(b) && box_of<SubFiniteElementSpaceHandle>(a)) {
    std::optional<SubObj> sa;
    std::optional<Self> sb;
    if (!SubObj::take(a, sa) || !Self::take(b, sb)) return Raised{};
    return owned_space(FiniteElementSpace::union_sub_first(**sa, **sb));
  }
  return not_implemented();
}

std::string fes_str(Self self) { return self->display(); }

std::string fes_repr(Self self) { return self->debug(false); }

PyType_Slot kSlots[] = {
    ctor<kFiniteElementSpaceDoc, &fes_new, kArgs>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&fes_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&fes_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&fes_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&fes_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&fes_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&fes_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&fes_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<FiniteElementSpace>(10, "FiniteElementSpace", kFiniteElementSpaceDoc, kSlots));

MethodRecord kMethods(
    "FiniteElementSpace",
    {
        class_method(def<"lagrange1($cls, mesh)\n--\n\nConvenience: same as `FiniteElementSpace(mesh)`.",
                         &fes_lagrange1, kArgs>()),
        class_method(def<"with_choices($cls, mesh, choices)\n--\n\n"
                         "Explicit `(interpolation, quadrature)` per submesh.",
                         &fes_with_choices, kArgs>()),
        def<"mesh($self)\n--\n\n"
            "`fes.mesh()` — the `Mesh` this space spans: one submesh per subspace, in\n"
            "order (shared handles, sealed while captured). The reverse of building a\n"
            "`FiniteElementSpace(mesh)`.",
            &fes_mesh, kArgs>(),
        def<"element($self, sub_idx, cell_idx)\n--\n\n"
            "`fes.element(sub_idx, cell_idx)` — Element view on a single cell.\n"
            "Mirrors `Mesh.cell(sub_idx, cell_idx)`.",
            &fes_element, kArgs>(),
        def<"elements($self, sub_idx)\n--\n\n"
            "`fes.elements(sub_idx)` — list of every Element in subspace `sub_idx`.\n"
            "Mirrors `Mesh.cells(sub_idx)`.",
            &fes_elements, kArgs>(),
        def<"unit($self)\n--\n\n"
            "The sole sub-object **view** of a unitary aggregate\n"
            "(exactly one sub), else a clear error. Use it where the\n"
            "single-zone case needs a sub method: `parent.unit().m(...)`.\n"
            "More honest than `parent[0]` (which silently takes the\n"
            "first of several) — see `CONVENTIONS.md`.",
            &fes_unit, kArgs>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a sub-object **in place** (the handle is shared, not\n"
            "deep-copied). The functional counterpart is `|`, which leaves\n"
            "the operands untouched and returns a fresh aggregate.",
            &fes_add_sub, kArgs>(),
        def<"add_subs($self, other)\n--\n\n"
            "`add_sub` for a whole aggregate: append **every** zone of\n"
            "`other` **in place**, in order (handles shared, not\n"
            "deep-copied). Plain concatenation: no deduplication, unlike\n"
            "the functional `|`, which leaves both operands untouched\n"
            "and returns a fresh, deduplicated aggregate.",
            &fes_add_subs, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (third display level) to stdout:\n"
            "every sub-object's values/topology, beyond `repr`'s bounded\n"
            "structure. Returns nothing.",
            &fes_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
