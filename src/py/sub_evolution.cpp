// The Python class SubEvolution (class 17): one tabulated curve behind a
// shared handle. The constructor makes a new curve in a new handle;
// indexing an Evolution or its unit() gives views that share the zone's
// handle. No member changes the curve: every member reads it under its
// shared lock, and results are built from copies.
#include <string>
#include <utility>
#include <vector>

#include "py/dump_method.hpp"
#include "py/evolution_args.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"

namespace ror::py {

// Takes the value by copy so that a field can be moved out of it into a fresh handle; the
// resulting Python object then has a zone of its own. Returns a new reference, or null with a
// Python exception set, so the caller must test it before use.
PyObject* sample_to_py(SubValue v) {
  switch (kind_of(v)) {
    case ValueKind::Scalar: return PyFloat_FromDouble(std::get<double>(v));
    case ValueKind::Node: return wrap(SubNodeFieldHandle::adopt(std::move(std::get<SubNodeField>(v))));
    // Every kind other than Scalar and Node lands here, so a new ValueKind needs its own case:
    // std::get throws when the variant holds another type.
    default: return wrap(SubElementFieldHandle::adopt(std::move(std::get<SubElementField>(v))));
  }
}

namespace {
namespace ROR_UNITY_ID {

// Passed to the constructor and to each method below so that they share one argument style; ctor
// would otherwise fall back to ArgStyle::Prefix.
constexpr ArgStyle kArgs = ArgStyle::Note;

using Self = Shared<SubEvolutionHandle>;

// The first line is parsed as the constructor's signature, so its names, order and defaults must
// stay in step with the parameters of se_new. If it does not parse, each construction ends in an
// internal error.
constexpr char kSubEvolutionDoc[] =
    "SubEvolution(samples, out_of_range=None, abscissa_type=None, ordinate_type=None)\n--\n\n"
    "One tabulated curve: a sorted list of abscissas with matching values (a\n"
    "float, a `SubNodeField` or a `SubElementField`), interpolated linearly.\n\n"
    "Built from a sequence of `(abscissa, value)` tuples, or for numbers\n"
    "from a numpy array of shape (n, 2), which is read in place;\n"
    "field samples are copied\n"
    "(they keep sharing their support). `out_of_range` is \"error\",\n"
    "\"clamp\" or \"extrapolate\" (None: \"error\"). Compose curves into an\n"
    "`Evolution` with `|`.";

// A sample value: a number when the float conversion succeeds, else a copy
// of a single-zone field.
PyResult<SubValue> sample_value(PyObject* o) {
  if (auto x = try_float(o)) return SubValue(*x);
  // The read guard is a temporary that lives to the end of the return statement, so the copy is
  // complete before the field's lock is released.
  if (auto* b = box_of<SubNodeFieldHandle>(o)) return SubValue(SubNodeField(*b->value.read()));
  if (auto* b = box_of<SubElementFieldHandle>(o)) return SubValue(SubElementField(*b->value.read()));
  return type_error("evolution value must be a float, a SubNodeField or a SubElementField");
}

// Numeric samples go to the core in one move, while other samples are converted one by one. Any
// failure returns before a handle exists, so Python never sees a half-built curve.
PyResult<New<SubEvolutionHandle>> se_new(StepList samples, std::optional<PolicyArg> out_of_range,
                                         std::optional<std::string> abscissa_type,
                                         std::optional<std::string> ordinate_type) {
  const OutOfRange policy = out_of_range ? out_of_range->value : OutOfRange::Error;
  // Placeholder only: both branches below assign c before it is tested.
  Result<SubEvolution> c = Error::message("");
  if (samples.is_numbers) {
    c = SubEvolution::create_scalars(std::move(samples.numbers), policy);
  } else {
    std::vector<SubEvolution::Sample> converted;
    converted.reserve(samples.size());
    for (const StepArg& s : samples.steps) {
      auto v = sample_value(s.value.get());
      // The exception was already raised by sample_value, so only the failure is passed on.
      if (!v.ok()) return Raised{};
      converted.emplace_back(s.x, std::move(v.value()));
    }
    c = SubEvolution::create(std::move(converted), policy);
  }
  if (!c.ok()) return c.error();
  // Both types are set while the curve is still a local value, before adopt puts it behind a
  // handle, so no lock is needed. The ordinate type can be refused, which fails the whole
  // construction.
  c->set_abscissa_type(std::move(abscissa_type));
  if (Status s = c->set_ordinate_type(std::move(ordinate_type)); !s.ok()) return s.error();
  return make_new(SubEvolutionHandle::adopt(std::move(c).value()));
}

std::size_t se_len(Self self) { return (*self).read()->size(); }

// The named guard covers both begin() and end() and the copy between them; the caller gets a
// vector that no longer refers to the curve.
std::vector<double> se_abscissas(Self self) {
  auto g = (*self).read();
  return std::vector<double>(g->abscissas().begin(), g->abscissas().end());
}

std::string se_out_of_range(Self self) { return std::string(policy_name((*self).read()->out_of_range())); }

std::optional<std::string> se_abscissa_type(Self self) { return (*self).read()->abscissa_type(); }

std::optional<std::string> se_ordinate_type(Self self) { return (*self).read()->ordinate_type(); }

// At a number: the interpolated value. A single-zone field: that field
// mapped through this scalar curve (its copy taken under the zone's lock,
// released before the mapping).
PyResult<Owned> se_interpolate(Self self, PyObject* x, std::optional<PolicyArg> out_of_range) {
  const std::optional<OutOfRange> policy = policy_of(out_of_range);
  // This guard is held until the function returns, so the lookup and the building of the result
  // both see the same curve.
  auto curve = (*self).read();
  if (auto v = try_float(x)) {
    // With samples (0, 10) and (2, 20), x = 0.5 gives 10 + 0.25 * 10 = 12.5, which sample_to_py
    // returns as a float.
    Result<SubValue> r = curve->interpolate(*v, policy);
    if (!r.ok()) return r.error();
    Ref out = Ref::steal(sample_to_py(std::move(r).value()));
    if (!out) return Raised{};
    return Owned{std::move(out)};
  }
  if (auto* b = box_of<SubNodeFieldHandle>(x)) {
    const SubNodeField field = *b->value.read();
    // ROR_TRY leaves with the core's error if the mapping fails; otherwise the new zone gets its
    // own handle and x is left unchanged.
    return owned_new(SubNodeFieldHandle::adopt(ROR_TRY(curve->interpolate_field(field, policy))));
  }
  if (auto* b = box_of<SubElementFieldHandle>(x)) {
    const SubElementField field = *b->value.read();
    return owned_new(SubElementFieldHandle::adopt(ROR_TRY(curve->interpolate_field(field, policy))));
  }
  return type_error("interpolate expects a float, a SubNodeField or a SubElementField");
}

PyResult<void> se_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  // The guard ends with this statement, so printing runs without the lock. Writing to Python's
  // stdout can run arbitrary Python code, which may use this same curve.
  const std::string text = (*self).read()->dump(o.value());
  return print_dump(text);
}

std::string se_str(Self self) { return (*self).read()->display(); }

std::string se_repr(Self self) { return (*self).read()->debug(false); }

// s | t with two curves: a new Evolution of both (one zone when they are
// one curve). Anything else is declined, so an Evolution on the right
// handles `s | e` itself.
PyResult<Owned> se_or(PyObject* a, PyObject* b) {
  // The interpreter may call this slot with a curve on either side, so both operands are checked.
  // NotImplemented is a normal return value, not an exception.
  if (!box_of<SubEvolutionHandle>(a) || !box_of<SubEvolutionHandle>(b)) return not_implemented();
  std::optional<Self> sa, sb;
  // The types are known to match here, so a failed borrow is a real error and is raised rather
  // than declined.
  if (!Self::take(a, sa) || !Self::take(b, sb)) return Raised{};
  return owned_new(Evolution::union_subs(**sa, **sb));
}

// There is a length slot but no item slot, so len(curve) works while curve[i] raises a TypeError.
// The zero entry ends the list and must stay last.
PyType_Slot kSlots[] = {
    ctor<kSubEvolutionDoc, &se_new, kArgs>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&se_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&se_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&se_len>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&se_or>)},
    {0, nullptr},
};

// The definition keeps only a pointer to kSlots, so that array must have static lifetime.
ClassRecord kClass(class_def<SubEvolutionHandle>(17, "SubEvolution", kSubEvolutionDoc, kSlots));

// The signature line of each docstring supplies argument names and defaults, so it must change
// together with the parameters of its function.
MethodRecord kMethods(
    "SubEvolution",
    {
        def<"abscissas($self)\n--\n\nThe sorted abscissas.", &se_abscissas, kArgs>(),
        def<"out_of_range($self)\n--\n\n"
            "The stored out-of-range policy: \"error\", \"clamp\" or \"extrapolate\".",
            &se_out_of_range, kArgs>(),
        def<"abscissa_type($self)\n--\n\n"
            "The physical type of the abscissa, or None. To map a field through\n"
            "the curve it names the component to look up.",
            &se_abscissa_type, kArgs>(),
        def<"ordinate_type($self)\n--\n\n"
            "The physical type of the ordinate (scalar curves only), or None. A\n"
            "mapped field's component is named after it.",
            &se_ordinate_type, kArgs>(),
        def<"interpolate($self, x, out_of_range=None)\n--\n\n"
            "The curve at `x`. A number gives the linearly interpolated value (a\n"
            "float, or a new `SubNodeField`/`SubElementField` on the samples'\n"
            "support). A `SubNodeField` or `SubElementField` is mapped through\n"
            "this scalar curve: every value of its component named by\n"
            "`abscissa_type()` is looked up, giving a new one-component zone on\n"
            "the same support. `out_of_range` overrides the stored policy for\n"
            "this query only.",
            &se_interpolate, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print the full content (the third display level) to stdout: every\n"
            "(abscissa, value) sample. Returns nothing.",
            &se_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
