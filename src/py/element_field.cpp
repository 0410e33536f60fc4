// The Python class ElementField (class 12): an ordered list of shared
// element-field zones. Unlike a node field, an element field admits any
// zone: zones on sub-spaces of different meshes, even of different
// Coords, and the same zone twice. Only the operations that build a fresh
// field from several zones (slicing, unions) refuse one component carried
// by two zones on one sub-space.
//
// The object owns its list: only add_sub and add_subs change it, holding
// the object exclusively. The in-place component family and the operators
// are in field_ops.cpp; the members it shares with NodeField in
// field_aggregate.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "py/field_names.hpp"
#include "py/slots.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

using Self = Shared<ElementField>;

constexpr char kElementFieldDoc[] =
    "ElementField(fespace, components)\n--\n\n"
    "A field of per-element values (material properties, strains, internal\n"
    "variables) at the Gauss points of a `FiniteElementSpace`: one block per\n"
    "finite-element zone.\n\n"
    "Build it with the constructor or with the material-field functions of\n"
    "the model bindings, reach a zone (a `SubElementField`) with `field[i]`,\n"
    "and compose fields with `|`.";

PyResult<New<ElementField>> ef_new(Shared<FiniteElementSpace> fespace, std::vector<std::string> components) {
  return built(ElementField::create(*fespace, components));
}

PyResult<New<ElementField>> ef_with_components_per_subspace(
    PyObject* /*cls*/, Shared<FiniteElementSpace> fespace, std::vector<std::vector<std::string>> components_per_subspace) {
  return built(ElementField::with(*fespace, components_per_subspace));
}

PyType_Slot kSlots[] = {
    ctor<kElementFieldDoc, &ef_new>(),
    {0, nullptr},
};

ClassRecord kClass(class_def<ElementField>(12, "ElementField", kElementFieldDoc, kSlots));

MethodRecord kMethods(
    "ElementField",
    {
        class_method(def<"with_components_per_subspace($cls, fespace, components_per_subspace)\n--\n\n"
                         "One zone per subspace of `fespace`, zone i carrying the names of list\n"
                         "i of `components_per_subspace`; every value 0.0.",
                         &ef_with_components_per_subspace>()),
    });

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
