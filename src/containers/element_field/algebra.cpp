// Component algebra of element fields: field-wide in-place operations,
// filtering, mapping, combinations, products, reductions and folds.
#include "containers/field/aggregate_ops.hpp"
#include "containers/element_field.hpp"

namespace ror {

// The four in-place operations are const because they leave the list of handles alone and change
// values inside the shared zones. Another field holding the same handles therefore sees the new
// values too.
Status ElementField::add_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Add, v);
}
Status ElementField::sub_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Sub, v);
}
Status ElementField::mul_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Mul, v);
}
Status ElementField::div_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Div, v);
}

ComponentNames ElementField::components() const { return field_ops::components(*this); }

Result<ElementField> ElementField::filter_components(std::span<const std::string> names) const {
  return field_ops::filter_components(*this, names);
}

// Base of the per-zone operations below: f turns one zone into a new one, and an error it returns
// can be passed on through the Result.
Result<ElementField> ElementField::map_subs(FunctionRef<Result<SubElementField>(const SubElementField&)> f) const {
  return field_ops::map_subs(*this, f);
}

// The lambda and the f it captures by reference need to live only until map_subs returns.
Result<ElementField> ElementField::map_all(FunctionRef<double(double)> f) const {
  return map_subs([&](const SubElementField& z) -> Result<SubElementField> { return z.map_all(f); });
}

// A scalar needs no matching between zones, so each zone is combined on its own. merge_field takes
// a second field and goes through its own routine instead.
Result<ElementField> ElementField::combine_scalar(Binary op, double s) const {
  return map_subs([&](const SubElementField& z) -> Result<SubElementField> { return z.combine_scalar(op, s); });
}

Result<ElementField> ElementField::merge_field(const ElementField& other, Binary f) const {
  return field_ops::merge_field(*this, other, f);
}

Result<ElementField> ElementField::merge_subfield(const SubElementField& sub, Binary f) const {
  return field_ops::merge_subfield(*this, sub, f);
}

Result<ElementField> ElementField::pscal_field(const ElementField& other) const { return field_ops::pscal_field(*this, other); }

// Returns a bare double, so unlike pscal_field it has no way to hand an error back to the caller.
double ElementField::dot_field(const ElementField& other) const { return field_ops::dot_field(*this, other); }

Result<double> ElementField::sum(std::string_view name) const { return field_ops::sum(*this, name); }

double ElementField::xtx() const { return field_ops::xtx(*this); }

// Takes names from the caller and can therefore return an error, which xtx over the whole field
// cannot.
Result<double> ElementField::xtx_components(std::span<const std::string> names) const {
  return field_ops::xtx_components(*this, names);
}

Result<ElementField> ElementField::rename_component(std::string_view old_name, std::string_view new_name) const {
  return field_ops::rename_component(*this, old_name, new_name);
}


Result<double> fold_subs(const ElementField& field, const std::optional<std::string>& component, std::string_view op,
                         FoldFn f) {
  return field_ops::fold_subs(field, component, op, f);
}

}  // namespace ror
