// Component algebra of node fields: field-wide in-place operations,
// filtering, mapping, combinations, products, reductions and folds.
#include "containers/field/aggregate_ops.hpp"
#include "containers/node_field.hpp"

namespace ror {

// Passes whole-field component algebra on to field_ops with this field as an argument, so the walk
// over the zones is written there and not here. The four scalar updates differ only in the
// ScalarOp they pass. They are const because the list of handles stays as it is while values
// change inside the zones, so a copy of the field, which shares those zones, sees the new values
// too. Mapping, filtering and combining give back a new field instead.
Status NodeField::add_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Add, v);
}
Status NodeField::sub_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Sub, v);
}
Status NodeField::mul_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Mul, v);
}
Status NodeField::div_to_component(std::string_view name, double v) const {
  return field_ops::map_component(*this, name, ScalarOp::Div, v);
}

ComponentNames NodeField::components() const { return field_ops::components(*this); }

Result<NodeField> NodeField::filter_components(std::span<const std::string> names) const {
  return field_ops::filter_components(*this, names);
}

Result<NodeField> NodeField::map_subs(FunctionRef<Result<SubNodeField>(const SubNodeField&)> f) const {
  return field_ops::map_subs(*this, f);
}

Result<NodeField> NodeField::map_all(FunctionRef<double(double)> f) const {
  // The lambda spells out its return type so that what the zone's own map_all gives back becomes
  // the Result that map_subs expects. It borrows f, which must stay alive until map_subs returns.
  return map_subs([&](const SubNodeField& z) -> Result<SubNodeField> { return z.map_all(f); });
}

Result<NodeField> NodeField::combine_scalar(Binary op, double s) const {
  return map_subs([&](const SubNodeField& z) -> Result<SubNodeField> { return z.combine_scalar(op, s); });
}

Result<NodeField> NodeField::merge_field(const NodeField& other, Binary f) const {
  return field_ops::merge_field(*this, other, f);
}

Result<NodeField> NodeField::merge_subfield(const SubNodeField& sub, Binary f) const {
  return field_ops::merge_subfield(*this, sub, f);
}

Result<NodeField> NodeField::pscal_field(const NodeField& other) const { return field_ops::pscal_field(*this, other); }

// The result is a bare double, so unlike pscal_field this call has no way to report operands that
// do not fit together as an error.
double NodeField::dot_field(const NodeField& other) const { return field_ops::dot_field(*this, other); }

Result<double> NodeField::sum(std::string_view name) const { return field_ops::sum(*this, name); }

double NodeField::xtx() const { return field_ops::xtx(*this); }

Result<double> NodeField::xtx_components(std::span<const std::string> names) const {
  return field_ops::xtx_components(*this, names);
}

Result<NodeField> NodeField::rename_component(std::string_view old_name, std::string_view new_name) const {
  return field_ops::rename_component(*this, old_name, new_name);
}

Result<NodeField> add_fields(const NodeField& a, const NodeField& b) { return a.merge_field(b, Binary::add()); }

Result<double> fold_subs(const NodeField& field, const std::optional<std::string>& component, std::string_view op,
                         FoldFn f) {
  return field_ops::fold_subs(field, component, op, f);
}

}  // namespace ror
