// The Python class Evolution (class 18): the multi-zone aggregate of
// curves, owned by the Python object. Only add_sub and add_subs change
// it, in place and under the object's exclusive borrow; every other
// member shares the object and returns new objects (indexing and unit()
// give SubEvolution views sharing the zones' handles, slicing and `|` new
// evolutions over the same handles).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "py/dump_method.hpp"
#include "py/evolution_args.hpp"
#include "py/field_names.hpp"
#include "py/sequence.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Given to the constructor and to each method in the table below. A new entry that omits it
// compiles with the default style instead, as the entries of Coords do.
constexpr ArgStyle kArgs = ArgStyle::Note;

using Self = Shared<Evolution>;
using SubObj = Shared<SubEvolutionHandle>;

constexpr char kEvolutionDoc[] =
    "Evolution(steps, out_of_range=None, abscissa_type=None, ordinate_type=None)\n--\n\n"
    "An aggregate of tabulated curves (one `SubEvolution` per zone),\n"
    "interpolated linearly against a variable, often time.\n\n"
    "Build it high-level from `(abscissa, value)` steps whose value is a\n"
    "whole `NodeField`, `ElementField` or float (whole fields are transposed\n"
    "into one curve per zone; the steps of a scalar curve may be the rows of\n"
    "a numpy array of shape (n, 2)), or low-level by composing `SubEvolution`s\n"
    "with `|`. Indexing (`evo[i]`) reaches a `SubEvolution`.";

// The fields of node or element steps, borrowed until the core call returns.
template <class F>
PyResult<Evolution> field_steps(const std::vector<StepArg>& steps, OutOfRange policy) {
  // Sized once and not grown afterwards. The pairs built below point at the fields these borrows
  // hold, so the borrows have to stay in place until the core call has returned.
  std::vector<std::optional<Shared<F>>> borrows(steps.size());
  std::vector<std::pair<double, const F*>> pairs;
  pairs.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // A step of another kind fails here, so kinds cannot be mixed. With a NodeField first and an
    // ElementField second, the call stops at i = 1, and the borrow already taken for step 0 is
    // given back when the vector is destroyed.
    if (!Shared<F>::take(steps[i].value.get(), borrows[i])) return Raised{};
    // The first star opens the optional and the second the borrow, so the pair stores the address
    // of the field itself and no field values are copied at this point.
    pairs.emplace_back(steps[i].x, &**borrows[i]);
  }
  // The test is made at compile time because pairs holds pointers to F: the call for the other
  // kind of field would not compile with them.
  if constexpr (std::is_same_v<F, NodeField>) return Evolution::from_node_fields(pairs, policy);
  else return Evolution::from_element_fields(pairs, policy);
}

// Builds the curves by one of three routes, chosen by the form of the steps: ready number pairs,
// values converted to floats one by one, or whole fields. The routes meet again at the end, where
// the physical types and the policy are set before the evolution becomes a Python object.
PyResult<New<Evolution>> evo_new(StepList step_list, std::optional<PolicyArg> out_of_range,
                                 std::optional<std::string> abscissa_type, std::optional<std::string> ordinate_type) {
  // An omitted policy becomes Error at construction. This differs from evo_interpolate, where an
  // omitted policy stays empty so that the stored one applies.
  const OutOfRange policy = out_of_range ? out_of_range->value : OutOfRange::Error;
  // This has to come before the steps are looked at, since calling front() on an empty vector is
  // undefined.
  if (step_list.size() == 0) return value_error("Evolution: at least one step is required");
  const std::vector<StepArg>& steps = step_list.steps;
  // Starts out as a failure and is overwritten by the branch that succeeds. The two number
  // branches return their own errors directly, so only a failure of field_steps is still in here
  // after the chain.
  PyResult<Evolution> built = Raised{};
  // Tested first because the pairs are then read from numbers, and the steps vector is not
  // consulted at all.
  if (step_list.is_numbers) {
    Result<Evolution> r = Evolution::from_scalars(step_list.numbers, policy);
    if (!r.ok()) return r.error();
    built = std::move(r).value();
  } else if (PyObject* first = steps.front().value.get(); try_float(first)) {
    // The first step in the given order fixes the kind.
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(steps.size());
    for (const StepArg& s : steps) {
      std::optional<double> y;
      // Every value has to convert, not just the first: steps such as (0, 1.0) and (1, field) pass
      // the test on the first step and then stop here with the conversion's error.
      if (!Conv<double>::from(s.value.get(), y)) return Raised{};
      pairs.emplace_back(s.x, *y);
    }
    Result<Evolution> r = Evolution::from_scalars(pairs, policy);
    if (!r.ok()) return r.error();
    built = std::move(r).value();
  } else if (box_of<NodeField>(first)) {
    built = field_steps<NodeField>(steps, policy);
  } else if (box_of<ElementField>(first)) {
    built = field_steps<ElementField>(steps, policy);
  } else {
    return type_error("Evolution step value must be a float, a NodeField or an ElementField");
  }
  // This relies on the Python error having been set by the time field_steps returns its failure,
  // as Raised carries no message of its own.
  if (!built.ok()) return Raised{};
  Evolution& e = built.value();
  e.set_abscissa_type(abscissa_type);
  // Setting the ordinate type can be refused, unlike the abscissa type. The evolution is still a
  // local value at this point, so a refusal discards it and Python never sees it half set up.
  if (Status s = e.set_ordinate_type(ordinate_type); !s.ok()) return s.error();
  e.out_of_range = policy;
  return make_new(std::move(e));
}

std::size_t evo_len(Self self) { return self->size(); }

// The zone at a position (already adjusted for a negative index) as a
// view, or the IndexError showing the index as passed.
PyResult<Owned> zone_at(const Evolution& e, std::int64_t passed, std::optional<std::size_t> pos) {
  // The message quotes the index the caller passed, not an adjusted one: with three zones, evo[-4]
  // reports index -4 and len=3.
  if (!pos)
    return index_error("Evolution index " + std::to_string(passed) + " out of range (len=" + std::to_string(e.size()) +
                       ")");
  return owned_new(e.subs[*pos]);
}

PyResult<Owned> evo_subscript(Self self, PyObject* key) {
  const Evolution& e = *self;
  // Slices are handled first, because the integer conversion below would reject them.
  if (PySlice_Check(key)) return slice_of(e, key);
  std::int64_t idx;
  if (!to_i64(key, idx)) {
    // The failed conversion leaves its own Python error, which is cleared so that the message
    // about integers or slices takes its place.
    PyErr_Clear();
    return type_error("Evolution indices must be integers or slices");
  }
  // With three zones, -1 is adjusted to position 2, while -4 and 3 have no position and end in the
  // IndexError of zone_at.
  return zone_at(e, idx, adjust_index(idx, e.size()));
}

// Iteration: the interpreter has already added the length to a negative
// index, so one still negative is out of range.
PyResult<Owned> evo_item(Self self, Py_ssize_t i) {
  const Evolution& e = *self;
  // Without the sign test the length would be added twice. With three zones, an index of -5
  // arrives here as -2, and adjusting it again would give zone 1 instead of an IndexError.
  return zone_at(e, i, i < 0 ? std::nullopt : adjust_index(i, e.size()));
}

PyResult<std::vector<double>> evo_shared_abscissas(Self self) { return self->shared_abscissas(); }

PyResult<Owned> evo_frames(Self self) {
  const Evolution& e = *self;
  // The common grid comes first because frames are numbered by position in it: for abscissas 0,
  // 0.5 and 2, frame 1 is the field at 0.5. Zones with differing abscissas therefore fail here,
  // before the kind is examined.
  const std::vector<double> grid = ROR_TRY(e.shared_abscissas());
  const ValueKind kind = ROR_TRY(e.kind());
  if (kind == ValueKind::Scalar) return type_error("frames: this evolution tabulates scalars, not fields");
  // The new list has null slots until they are filled. If a frame fails partway, the early return
  // drops the list, and CPython skips the slots that are still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(grid.size())));
  if (!list) return Raised{};
  for (std::size_t i = 0; i < grid.size(); ++i) {
    Ref item;
    if (kind == ValueKind::Node) item = Ref::steal(wrap(ROR_TRY(e.node_frame(i))));
    else item = Ref::steal(wrap(ROR_TRY(e.element_frame(i))));
    if (!item) return Raised{};
    // PyList_SetItem takes over the reference even when it fails, so the item is released to it
    // and must not be used or dropped afterwards.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return Owned{std::move(list)};
}

std::string evo_out_of_range(Self self) { return std::string(policy_name(self->out_of_range)); }

std::optional<std::string> evo_abscissa_type(Self self) { return self->abscissa_type(); }

std::optional<std::string> evo_ordinate_type(Self self) { return self->ordinate_type(); }

PyResult<Owned> evo_interpolate(Self self, PyObject* x, std::optional<PolicyArg> out_of_range) {
  const Evolution& e = *self;
  // An omitted policy is kept as an empty optional, which leaves the choice to the policy stored
  // in the evolution.
  const std::optional<OutOfRange> policy = policy_of(out_of_range);
  // The type of x picks the query: a number evaluates each zone at that abscissa, while a field is
  // mapped through the curve value by value.
  if (auto v = try_float(x)) {
    Evolution::Interpolated r = ROR_TRY(e.interpolate(*v, policy));
    if (auto* numbers = std::get_if<std::vector<double>>(&r)) return Owned{Ref::steal(to_py(std::move(*numbers)))};
    if (auto* nodes = std::get_if<NodeField>(&r)) return owned_new(std::move(*nodes));
    // What is left after the two tests above is an ElementField. std::get throws on a mismatch, so
    // a further alternative in the variant would need its own branch before this line.
    return owned_new(std::move(std::get<ElementField>(r)));
  }
  // box_of only identifies the type. The borrow taken next is what keeps the field available while
  // the new one is computed.
  if (box_of<NodeField>(x)) {
    std::optional<Shared<NodeField>> f;
    if (!Shared<NodeField>::take(x, f)) return Raised{};
    return owned_new(e.interpolate_node_field(**f, policy));
  }
  if (box_of<ElementField>(x)) {
    std::optional<Shared<ElementField>> f;
    if (!Shared<ElementField>::take(x, f)) return Raised{};
    return owned_new(e.interpolate_element_field(**f, policy));
  }
  return type_error("interpolate expects a float, a NodeField or an ElementField");
}

PyResult<Owned> evo_unit(Self self) { return owned_new(self->unit()); }

PyResult<void> evo_add_sub(Exclusive<Evolution> self, SubObj sub) {
  Status s = self->add_sub(*sub);
  return s;
}

PyResult<void> evo_add_subs(Exclusive<Evolution> self, Self other) {
  Status s = self->add_subs(*other);
  return s;
}

PyResult<void> evo_dump(Self self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  const std::string text = self->dump(o.value());
  return print_dump(text);
}

std::string evo_str(Self self) { return self->display(); }

std::string evo_repr(Self self) { return self->debug(false); }

// e | f merges two evolutions, e | s appends a curve unless present,
// s | e puts the curve first; the result's policy is "error".
PyResult<Owned> evo_or(PyObject* a, PyObject* b) {
  // Python calls this slot with the operands in their written order, so the evolution may be on
  // either side and both have to be examined. An evolution combined with an unrelated type matches
  // none of the branches and reaches the last line.
  if (box_of<Evolution>(a)) {
    std::optional<Self> ea;
    if (box_of<Evolution>(b)) {
      std::optional<Self> eb;
      if (!Self::take(a, ea) || !Self::take(b, eb)) return Raised{};
      return owned_new(Evolution::merge(**ea, **eb));
    }
    if (box_of<SubEvolutionHandle>(b)) {
      std::optional<SubObj> sb;
      if (!Self::take(a, ea) || !SubObj::take(b, sb)) return Raised{};
      return owned_new(Evolution::union_sub(**ea, **sb));
    }
  }
  // The order is kept in a separate core call because it decides the zone order: in s | e the
  // curve becomes the first zone, and evo_abscissa_type reports the type of the first zone.
  if (box_of<SubEvolutionHandle>(a) && box_of<Evolution>(b)) {
    std::optional<SubObj> sa;
    std::optional<Self> eb;
    if (!SubObj::take(a, sa) || !Self::take(b, eb)) return Raised{};
    return owned_new(Evolution::union_sub_first(**sa, **eb));
  }
  // Returning NotImplemented rather than raising lets Python try the other operand's own operator.
  // Python raises the TypeError itself if that declines too.
  return not_implemented();
}

// There is no iterator slot, so a for loop uses the sequence protocol: it calls evo_item with 0,
// 1, 2 and so on until an IndexError ends it. Written indexing such as evo[i] goes to the mapping
// slot, which is the one that also accepts slices. The sequence length is what makes the
// interpreter adjust negative indices before calling evo_item.
PyType_Slot kSlots[] = {
    ctor<kEvolutionDoc, &evo_new, kArgs>(),
    {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&evo_str>)},
    {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&evo_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&slot_len<&evo_len>)},
    {Py_sq_item, reinterpret_cast<void*>(&slot_item<&evo_item>)},
    {Py_mp_length, reinterpret_cast<void*>(&slot_len<&evo_len>)},
    {Py_mp_subscript, reinterpret_cast<void*>(&slot_subscript<&evo_subscript>)},
    {Py_nb_or, reinterpret_cast<void*>(&slot_binary<&evo_or>)},
    {0, nullptr},
};

ClassRecord kClass(class_def<Evolution>(18, "Evolution", kEvolutionDoc, kSlots));

// The None defaults in these signatures correspond to the std::optional parameters of the C++
// functions, so the text and the parameter lists have to change together.
MethodRecord kMethods(
    "Evolution",
    {
        def<"shared_abscissas($self)\n--\n\n"
            "The abscissas every zone shares (the times of a series). Raises when\n"
            "the zones tabulate at different abscissas.",
            &evo_shared_abscissas, kArgs>(),
        def<"frames($self)\n--\n\n"
            "The tabulated values as whole fields, one `NodeField` or\n"
            "`ElementField` per shared abscissa. Raises for an evolution of\n"
            "scalars.",
            &evo_frames, kArgs>(),
        def<"out_of_range($self)\n--\n\n"
            "The evolution's own out-of-range policy (\"error\", \"clamp\" or\n"
            "\"extrapolate\"), used by `interpolate` when it is given none.",
            &evo_out_of_range, kArgs>(),
        def<"abscissa_type($self)\n--\n\nThe physical type of the abscissa (that of the first zone), or None.",
            &evo_abscissa_type, kArgs>(),
        def<"ordinate_type($self)\n--\n\n"
            "The physical type of the ordinate (scalar evolutions; that of the\n"
            "first zone), or None.",
            &evo_ordinate_type, kArgs>(),
        def<"interpolate($self, x, out_of_range=None)\n--\n\n"
            "At a number: every zone interpolated there, as a list of floats (one\n"
            "per zone) or a new `NodeField`/`ElementField`. At a `NodeField` or\n"
            "`ElementField`: that field mapped through the single scalar curve\n"
            "of this evolution (its component named by `abscissa_type()` looked\n"
            "up, zone by zone). `out_of_range` overrides the stored policy for\n"
            "this query only.",
            &evo_interpolate, kArgs>(),
        def<"unit($self)\n--\n\n"
            "The sole `SubEvolution` view of a unitary aggregate (exactly one\n"
            "zone); a clear error otherwise. Prefer it to `evo[0]`, which\n"
            "silently takes the first of several.",
            &evo_unit, kArgs>(),
        def<"add_sub($self, sub)\n--\n\n"
            "Append a zone in place, sharing its handle. `|` is the functional\n"
            "counterpart.",
            &evo_add_sub, kArgs>(),
        def<"add_subs($self, other)\n--\n\n"
            "Append every zone of `other` in place, in order, without\n"
            "deduplication (unlike `|`).",
            &evo_add_subs, kArgs>(),
        def<"dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
            "Print every zone's full content to stdout. Returns nothing.",
            &evo_dump, kArgs>(),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
