// Material fields from (component, value) pairs: the module functions
// sub_material_field, material_field and material_field_per_sub_model, and
// the methods of the same bodies on SubModel and Model.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ops/model/material_field.hpp"
#include "py/bind.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

// One item: a tuple of exactly two items (name, number); a list, or a
// tuple of another length, is a TypeError named after the argument.
struct PairArg {
  // Owned characters, so the pair does not depend on the Python tuple staying alive.
  std::string name;
  double value;
};

}  // namespace ROR_UNITY_ID
}  // namespace

// A specialisation has to be declared in a namespace enclosing the primary template, hence the
// inner namespaces are closed here and reopened below. It also has to stand before the def uses
// that convert vectors of PairArg.
template <>
struct Conv<ROR_UNITY_ID::PairArg> {
  // Returns false on a failed conversion and leaves `out` as it was, since `out` is assigned after
  // both parts have succeeded.
  static bool from(PyObject* o, std::optional<ROR_UNITY_ID::PairArg>& out) {
    PyObject* items[2];
    // The two item pointers are read after this test has passed; ("E", 2.0) puts the name in
    // items[0] and the number in items[1].
    if (!exact_tuple(o, 2, items)) return false;
    std::optional<std::string> name;
    std::optional<double> value;
    // The name is converted first and `||` stops at the first failure, so a pair wrong in both
    // parts is refused for its name. Passing this line is what makes the two dereferences below
    // valid.
    if (!Conv<std::string>::from(items[0], name) || !Conv<double>::from(items[1], value)) return false;
    out = ROR_UNITY_ID::PairArg{std::move(*name), *value};
    return true;
  }
};

namespace {
namespace ROR_UNITY_ID {

// Given to the functions and the methods alike, so both forms of an operation take their arguments
// in the same style.
constexpr ArgStyle kArgs = ArgStyle::PrefixNamed;

// Keeps the order and any repeated names: [("E", 1), ("E", 2)] gives two entries with 1 in front.
// The documented rule that the first pair of a name counts depends on this.
MaterialPairs pairs_of(const std::vector<PairArg>& in) {
  MaterialPairs out;
  out.reserve(in.size());
  for (const auto& p : in) out.emplace_back(p.name, p.value);
  return out;
}

PyResult<New<Handle<SubElementField>>> sub_impl(Shared<SubModelHandle> sub, std::vector<PairArg> components_and_values) {
  const MaterialPairs pairs = pairs_of(components_and_values);
  // The lambda is called on the spot to limit the life of `g`: the object from read() lasts while
  // the zone is computed and is gone before the error test and the creation of the Python object.
  Result<SubElementField> z = [&] {
    auto g = (*sub).read();
    return sub_material_field(*g, pairs);
  }();
  if (!z.ok()) return z.error();
  return make_new(Handle<SubElementField>::adopt(std::move(z).value()));
}

// The same pairs serve the whole model; per_sub_impl is the variant with separate pairs per
// sub-model.
PyResult<New<ElementField>> model_impl(Shared<Model> model, std::vector<PairArg> components_and_values) {
  Result<ElementField> f = material_field(*model, pairs_of(components_and_values));
  if (!f.ok()) return f.error();
  return make_new(std::move(f).value());
}

PyResult<New<ElementField>> per_sub_impl(Shared<Model> model,
                                         std::vector<std::vector<PairArg>> components_and_values_per_sub_model) {
  std::vector<MaterialPairs> lists;
  lists.reserve(components_and_values_per_sub_model.size());
  // An empty inner list is kept as an empty entry, so the positions still correspond: [[("E", 1)],
  // []] gives lists of sizes 1 and 0. Skipping it would shift the later lists onto the wrong
  // sub-models.
  for (const auto& l : components_and_values_per_sub_model) lists.push_back(pairs_of(l));
  Result<ElementField> f = material_field_per_sub_model(*model, lists);
  if (!f.ok()) return f.error();
  return make_new(std::move(f).value());
}

#define ROR_MATERIAL_DOC                                                                   \
  "Each value is spread over the whole subspace; the sub-model's required\n"            \
  "components must all be given (`material_components()` lists them), its optional\n"  \
  "ones (such as `rho`) are taken when given. A name that no sub-model reads is\n"     \
  "refused, naming the components accepted (a misspelt optional component would\n"    \
  "otherwise run with its default). The first pair of a name counts. The values are\n" \
  "checked where they are read (each matrix, `integrate_behavior`, the forces):\n"     \
  "a value that is not finite or out of its range is refused naming the sub-model\n"  \
  "(as the model's display lists it), the component, the cell and the Gauss point."

FunctionRecord kSub(132, def<"sub_material_field(sub_model, components_and_values)\n--\n\n"
                             "A uniform material `SubElementField` for one sub-model from\n"
                             "`[(name, value), ...]`. " ROR_MATERIAL_DOC,
                             &sub_impl, kArgs>());
FunctionRecord kModel(133, def<"material_field(model, components_and_values)\n--\n\n"
                               "A material `ElementField` for every sub-model of `model` that reads\n"
                               "material data, from one list of `(name, value)` pairs. " ROR_MATERIAL_DOC,
                               &model_impl, kArgs>());
FunctionRecord kPerSub(134, def<"material_field_per_sub_model(model, components_and_values_per_sub_model)\n--\n\n"
                                "A material `ElementField` with one list of `(name, value)` pairs per\n"
                                "sub-model (an empty list: no zone for it). " ROR_MATERIAL_DOC,
                                &per_sub_impl, kArgs>());

// The method text refers to the module function, which carries the full rules from the shared
// macro.
MethodRecord kSubMethods("SubModel", {def<"material_field($self, components_and_values)\n--\n\n"
                                          "Same as `sub_material_field(self, components_and_values)`.",
                                          &sub_impl, kArgs>()});
MethodRecord kModelMethods(
    "Model",
    {def<"material_field($self, components_and_values)\n--\n\n"
         "Same as `material_field(self, components_and_values)`.",
         &model_impl, kArgs>(),
     def<"material_field_per_sub_model($self, components_and_values_per_sub_model)\n--\n\n"
         "Same as `material_field_per_sub_model(self, components_and_values_per_sub_model)`.",
         &per_sub_impl, kArgs>()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
