// The shared surfaces of zones and whole fields (zone_surface.hpp,
// field_surface.hpp), written once over the kind and instantiated for node
// fields and element fields.
#include <type_traits>

#include "containers/element_field.hpp"
#include "containers/field/aggregate_ops.hpp"
#include "containers/field/zone_ops.hpp"
#include "containers/node_field.hpp"
#include "containers/node_field/per_node.hpp"

namespace ror {

// ---- zones -----------------------------------------------------------------

template <class Self>
Status ZoneSurface<Self>::map_component(std::string_view name, ScalarOp op, double v) {
  // Changes the zone's own values through values_mut(), unlike the const operations below, which
  // build a new zone with derived(). An unknown name fails before any value is written.
  return zone_ops::map_component(self(), name, op, v);
}
template <class Self>
Status ZoneSurface<Self>::div_to_component(std::string_view name, double v) {
  // The divisor is checked before the name is looked up, so zero with an unknown name reports the
  // division. -0.0 compares equal to 0.0 and is refused too.
  return zone_ops::div_to_component(self(), name, v);
}
template <class Self>
Result<Self> ZoneSurface<Self>::select_components(std::span<const std::string> names) const {
  // The result follows the zone's order, not the request's: [DX, DY, DZ] with names [DZ, DX] gives
  // [DX, DZ]. Names the zone lacks are ignored unless nothing is left, which is an error.
  return zone_ops::select_components(self(), names);
}
template <class Self>
Self ZoneSurface<Self>::map_all(FunctionRef<double(double)> f) const {
  return zone_ops::map_all(self(), f);
}
template <class Self>
Self ZoneSurface<Self>::map_unary(UnaryFn f) const {
  const Self& z = self();
  FieldValues values(z.values().size());
  // The qualification is needed: inside this member the plain name finds ZoneSurface::map_unary,
  // which hides the namespace function. The output buffer must have the input's size, as allocated
  // above.
  ror::map_unary(z.values(), values, f);
  return z.derived(z.components(), std::move(values));
}
template <class Self>
Self ZoneSurface<Self>::combine_scalar(Binary op, double s) const {
  return zone_ops::combine_scalar(self(), op, s);
}
template <class Self>
Result<Self> ZoneSurface<Self>::merge_components(const Self& other, Binary f) const {
  // With Add, a left row DX=1, DY=2 and a right row DY=10, DZ=20 give DX=1, DY=12 and
  // DZ=f.right_only(20). The result keeps the left support; operands on different rows are an
  // error.
  return zone_ops::merge_components(self(), other, f);
}
template <class Self>
Result<Self> ZoneSurface<Self>::rename_component(std::string_view old_name, std::string_view new_name) const {
  // Renaming a component to its own name is allowed and yields a copy; taking the name of another
  // component fails, which keeps names distinct.
  return zone_ops::rename_component(self(), old_name, new_name);
}
template <class Self>
Result<Self> ZoneSurface<Self>::pscal(const Self& other) const {
  // Components are paired by name, not position: [DX, DY] against [DY, DZ] gives the single pair
  // (1, 0). The result has one component, `psca`, with one value per row.
  return zone_ops::pscal(self(), other);
}
template <class Self>
Self ZoneSurface<Self>::mask(const Band& band, const std::optional<ComponentNames>& components) const {
  // One missing requested name leaves the whole zone untested, so all its values become 1.0, even
  // for requested names it does carry.
  return zone_ops::mask_zone(self(), band, components);
}
template <class Self>
Result<double> ZoneSurface<Self>::dot(const Self& other) const {
  return zone_ops::dot(self(), other);
}
template <class Self>
Result<double> ZoneSurface<Self>::sum(std::string_view name) const {
  return zone_ops::sum(self(), name);
}
template <class Self>
double ZoneSurface<Self>::xtx() const {
  return zone_ops::xtx(self());
}
template <class Self>
Result<double> ZoneSurface<Self>::xtx_components(std::span<const std::string> names) const {
  // Names the zone lacks are skipped and repeats count once; it fails only when no requested name
  // is present.
  return zone_ops::xtx_components(self(), names);
}
template <class Self>
Result<double> ZoneSurface<Self>::fold_component(const std::optional<std::string>& component, std::string_view op,
                                                 FoldFn f) const {
  // `op` serves only the error texts. Without a component the fold runs over all values of the
  // zone together; an empty zone is an error, not a neutral value.
  return zone_ops::fold_component(self(), component, op, f);
}

// The member bodies are defined in this .cpp, so other translation units link against these
// instantiations. A further zone kind needs its own line here, with its full type included above.
template class ZoneSurface<SubNodeField>;
template class ZoneSurface<SubElementField>;

// ---- whole fields ----------------------------------------------------------

template <class Self>
constexpr bool kNodes = std::is_same_v<Self, NodeField>;

template <class Z, class Self>
Status FieldSurface<Z, Self>::map_component(std::string_view name, ScalarOp op, double v) const {
  return field_ops::map_component(self(), name, op, v);
}
template <class Z, class Self>
ComponentNames FieldSurface<Z, Self>::components() const {
  return field_ops::components(self());
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::filter_components(std::span<const std::string> names) const {
  return field_ops::filter_components(self(), names);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::map_subs(FunctionRef<Result<Z>(const Z&)> f) const {
  // The common path of the zone-by-zone operations below: map_all, map_unary, combine_scalar and
  // mask each pass a lambda that calls the zone's member of the same name.
  return field_ops::map_subs(self(), f);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::map_all(FunctionRef<double(double)> f) const {
  // The explicit Result<Z> return type wraps the plain zone that z.map_all returns, to match the
  // signature map_subs expects.
  return map_subs([&](const Z& z) -> Result<Z> { return z.map_all(f); });
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::map_unary(UnaryFn f) const {
  return map_subs([&](const Z& z) -> Result<Z> { return z.map_unary(f); });
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::combine_scalar(Binary op, double s) const {
  return map_subs([&](const Z& z) -> Result<Z> { return z.combine_scalar(op, s); });
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::merge_field(const Self& other, Binary f) const {
  // A node field has one value per (node, component): it combines node by
  // node. Element fields pair their zones by sub-space.
  if constexpr (kNodes<Self>) return node_ops::combine(self(), other, f);
  else return field_ops::merge_field(self(), other, f);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::merge_subfield(Z sub, Binary f) const {
  // A node zone is the one-zone field it makes.
  if constexpr (kNodes<Self>) return node_ops::combine(self(), NodeField::from_sub(std::move(sub)), f);
  else return field_ops::merge_subfield(self(), sub, f);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::pscal_field(const Self& other) const {
  // Takes the same split as merge_field. The untaken branch of `if constexpr` is discarded at
  // instantiation, so node_ops need not accept an ElementField.
  if constexpr (kNodes<Self>) return node_ops::pscal(self(), other);
  else return field_ops::pscal_field(self(), other);
}
template <class Z, class Self>
Result<double> FieldSurface<Z, Self>::dot_field(const Self& other) const {
  if constexpr (kNodes<Self>) return node_ops::dot(self(), other);
  else return field_ops::dot_field(self(), other);
}
template <class Z, class Self>
Result<double> FieldSurface<Z, Self>::sum(std::string_view name) const {
  // For node fields the sum goes through node_ops, not zone by zone, in keeping with one value per
  // (node, component).
  if constexpr (kNodes<Self>) return node_ops::sum(self(), name);
  else return field_ops::sum(self(), name);
}
template <class Z, class Self>
double FieldSurface<Z, Self>::xtx() const {
  if constexpr (kNodes<Self>) return node_ops::xtx(self());
  else return field_ops::xtx(self());
}
template <class Z, class Self>
Result<double> FieldSurface<Z, Self>::xtx_components(std::span<const std::string> names) const {
  if constexpr (kNodes<Self>) return node_ops::xtx_components(self(), names);
  else return field_ops::xtx_components(self(), names);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::rename_component(std::string_view old_name, std::string_view new_name) const {
  return field_ops::rename_component(self(), old_name, new_name);
}
template <class Z, class Self>
Result<Self> FieldSurface<Z, Self>::mask(const Band& band, const std::optional<ComponentNames>& components) const {
  // Each zone decides for itself: with components {DY}, a zone [DX, DY] has DY tested against the
  // band, while a zone [DX] becomes 1.0 throughout.
  return map_subs([&](const Z& z) -> Result<Z> { return z.mask(band, components); });
}
template <class Z, class Self>
Result<double> FieldSurface<Z, Self>::fold(const std::optional<std::string>& component, std::string_view op,
                                           FoldFn f) const {
  return field_ops::fold_subs(self(), component, op, f);
}
template <class Z, class Self>
std::string FieldSurface<Z, Self>::display() const {
  return field_ops::display(self());
}
template <class Z, class Self>
std::string FieldSurface<Z, Self>::dump(const DumpOptions& o) const {
  return field_ops::dump(self(), o);
}

// Each line pairs a zone type with the field type that holds it. kNodes looks at the field type
// alone, so the first line compiles the node_ops branches and the second the field_ops ones.
template class FieldSurface<SubNodeField, NodeField>;
template class FieldSurface<SubElementField, ElementField>;

}  // namespace ror
