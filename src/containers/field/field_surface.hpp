// The surface every whole field offers (node fields and element fields
// alike): field-wide in-place operations on one component, new fields made
// zone by zone, products, reductions, folds, masks and the text forms.
// Declared once here, defined once in surfaces.cpp over aggregate_ops.hpp,
// and instantiated there for the two field kinds; a field class derives
// from FieldSurface<its zone, itself> instead of Aggregate directly.
//
// Locking: see aggregate_ops.hpp (one zone lock at a time, in field order,
// except the zone-parallel operations, whose pool tasks lock their own zone).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/aggregate.hpp"
#include "containers/field.hpp"
#include "containers/field/unary.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

template <class Z, class Self>
class FieldSurface : public Aggregate<Z, Self> {
 public:
  using Zone = Z;

  // Field-wide in-place operations on one component: every distinct zone
  // carrying it changes once; "no sub-field defines component {}" when none
  // does (nothing changed). div_to_component refuses +-0.0 first.
  Status map_component(std::string_view name, ScalarOp op, double v) const;
  Status add_to_component(std::string_view name, double v) const { return map_component(name, ScalarOp::Add, v); }
  Status sub_to_component(std::string_view name, double v) const { return map_component(name, ScalarOp::Sub, v); }
  Status mul_to_component(std::string_view name, double v) const { return map_component(name, ScalarOp::Mul, v); }
  Status div_to_component(std::string_view name, double v) const { return map_component(name, ScalarOp::Div, v); }

  // The union of the zones' component names, in order of first appearance.
  ComponentNames components() const;
  Result<Self> filter_components(std::span<const std::string> names) const;
  // f on every zone in parallel, each under its read lock; one new zone per
  // zone, in new handles, in zone order.
  Result<Self> map_subs(FunctionRef<Result<Z>(const Z&)> f) const;
  Result<Self> map_all(FunctionRef<double(double)> f) const;
  Result<Self> map_values(FunctionRef<double(double)> f) const { return map_all(f); }
  // ZoneSurface::map_unary of every zone, zones in parallel.
  Result<Self> map_unary(UnaryFn f) const;
  // op(x, s) for every value x.
  Result<Self> combine_scalar(Binary op, double s) const;
  // Node fields combine node by node (containers/node_field/per_node.hpp);
  // element fields pair each zone with the other's first zone on its
  // sub-space and copy the rest.
  Result<Self> merge_field(const Self& other, Binary f) const;
  // Node fields: the combination with the one-zone field of `sub`. Element
  // fields: every zone on the sub-field's support merged with it, the
  // others copied. `sub` is the caller's copy of the zone (taken under
  // its lock): node fields adopt it as it is, without a second copy.
  Result<Self> merge_subfield(Z sub, Binary f) const;
  Result<Self> pscal_field(const Self& other) const;
  // The reductions count a node that several zones of a node field hold
  // once; those of element fields add zone by zone.
  Result<double> dot_field(const Self& other) const;
  Result<double> sum(std::string_view name) const;
  double xtx() const;
  Result<double> xtx_components(std::span<const std::string> names) const;
  Result<Self> rename_component(std::string_view old_name, std::string_view new_name) const;
  // The zone mask (ZoneSurface::mask) of every zone, zones in parallel.
  Result<Self> mask(const Band& band, const std::optional<ComponentNames>& components) const;
  // Fold over one component (zones without it are passed over) or, without
  // one, over every value of every zone: "{}: no sub-field defines component
  // {}" / "{}: the field holds no value" when nothing was folded.
  Result<double> fold(const std::optional<std::string>& component, std::string_view op, FoldFn f) const;

  // "NodeField: 2 subfield(s) [#a1b2c3, #d4e5f6]"
  std::string display() const;
  // The display line, then each zone's dump under "── [i] <Zone #..> ──".
  std::string dump(const DumpOptions& o) const;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

// The fold as a free function over either field kind.
template <class Z, class Self>
Result<double> fold_subs(const FieldSurface<Z, Self>& field, const std::optional<std::string>& component,
                         std::string_view op, FoldFn f) {
  return field.fold(component, op, f);
}

}  // namespace ror
