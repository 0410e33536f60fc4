// What the two zone classes, SubNodeField and SubElementField, share: the
// component queries, folds and sums, component selection and renaming,
// `dump`, and the text slots, each body written once (zone_methods.hpp) and
// registered on both. Docstrings that speak of the zone's own rows come
// from ZoneText.
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "py/dump_method.hpp"
#include "py/slots.hpp"
#include "py/zone_methods.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// Declared but not defined, so `methods` cannot be instantiated for a class that lacks its own
// texts: a forgotten specialization stops the build.
template <class Z>
struct ZoneText;

template <>
struct ZoneText<SubNodeField> {
  static constexpr char kName[] = "SubNodeField";
  // These texts are constexpr arrays so that `def` can take them as template arguments, as it
  // takes the literals in `methods`. The first line, closed by `--` and a blank line, is the form
  // from which CPython derives the signature shown by `help`; its names and defaults must stay in
  // step with the bound function.
  static constexpr char kSum[] =
      "sum($self, component)\n--\n\n"
      "Sum of one component over every node of the zone (-0.0 for a zone\n"
      "without nodes).";
  static constexpr char kFilter[] =
      "filter_components($self, components)\n--\n\n"
      "A new zone on the same support holding only the named components (a\n"
      "name or a list of names), in the zone's own order. Names the zone\n"
      "does not carry are passed over; at least one must be carried.";
  static constexpr char kDump[] =
      "dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
      "Print the full content to stdout: one row per node with its id and\n"
      "its values. Returns nothing.";
};

template <>
struct ZoneText<SubElementField> {
  static constexpr char kName[] = "SubElementField";
  static constexpr char kSum[] =
      "sum($self, component)\n--\n\n"
      "Plain sum of one component over every Gauss point of every cell (no\n"
      "quadrature weights; -0.0 for a zone without points).";
  static constexpr char kFilter[] =
      "filter_components($self, components)\n--\n\n"
      "A new zone on the same subspace holding only the named components (a\n"
      "name or a list of names), in the zone's own order. Names the zone\n"
      "does not carry are passed over; at least one must be carried.";
  static constexpr char kDump[] =
      "dump($self, precision=3, max_rows=20, max_cols=12)\n--\n\n"
      "Print the full content to stdout: one row per (cell, Gauss point) with\n"
      "its values. Returns nothing.";
};

// The options are checked before the zone is touched, so a bad argument raises without taking the
// lock or printing a partial dump.
template <class Z>
PyResult<void> dump(zone::Self<Z> self, DumpPrecision precision, Count<std::size_t> max_rows, Count<std::size_t> max_cols) {
  auto o = dump_options(precision, max_rows, max_cols);
  if (!o.ok()) return Raised{};
  // The read guard is a temporary that dies at the end of this statement. The lock therefore
  // covers only the rendering into `text`, not the printing that follows.
  const std::string text = (*self).read()->dump(o.value());
  return print_dump(text);
}

template <class Z>
std::vector<PyMethodDef> methods() {
  using T = ZoneText<Z>;
  return {
      def<"component_count($self)\n--\n\nNumber of components of the zone.", &zone::component_count<Z>>(),
      def<"components($self)\n--\n\nThe component names, in order.", &zone::components<Z>>(),
      def<"component_index($self, name)\n--\n\n"
          "Position of the first component named `name`, or None when no\n"
          "component bears it.",
          &zone::component_index<Z>>(),
      def<"min($self, component=None)\n--\n\n"
          "Smallest value of one component, or of every component when\n"
          "`component` is None. NaN values are passed over unless every value\n"
          "is NaN.",
          &zone::min<Z>>(),
      def<"max($self, component=None)\n--\n\n"
          "Largest value of one component, or of every component when\n"
          "`component` is None. NaN values are passed over unless every value\n"
          "is NaN.",
          &zone::max<Z>>(),
      def<T::kSum, &zone::sum<Z>>(),
      def<T::kFilter, &zone::filter_components<Z>>(),
      def<"rename_component($self, old, new)\n--\n\n"
          "A new zone in which component `old` is called `new` (position and\n"
          "values unchanged). The receiver keeps its names.",
          &zone::rename_component<Z>>(),
      def<T::kDump, &dump<Z>>(),
  };
}

// No closing `{0, nullptr}` is needed here, unlike in the `kSlots` array of matrix.cpp, because a
// vector carries its own length.
template <class Z>
std::vector<PyType_Slot> slots() {
  return {
      {Py_tp_str, reinterpret_cast<void*>(&slot_unary<&zone::str<Z>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&slot_unary<&zone::repr<Z>>)},
  };
}

// The string names the Python class, and field_ops.cpp registers its operators under the same
// names, so the two sets of methods and slots must not overlap. The templates here take the zone
// type itself, whereas those in field_ops.cpp take its handle. These records are built during
// static initialization, whose order across source files is not fixed, so they must not rely on
// another file's records being present.
MethodRecord kSubNodeField("SubNodeField", methods<SubNodeField>(), slots<SubNodeField>());
MethodRecord kSubElementField("SubElementField", methods<SubElementField>(), slots<SubElementField>());

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
