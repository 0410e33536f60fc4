// The surface every field zone offers (node-field and element-field zones
// alike): in-place operations on one component, new zones derived from one
// or two zones, reductions and masks. Declared once here, defined once in
// surfaces.cpp over zone_ops.hpp, and instantiated there for the two zone
// kinds; a zone class derives from ZoneSurface<itself> and provides what
// zone_ops.hpp's Zone concept asks (names, flat values, the support
// identity test and `derived`).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/field.hpp"
#include "containers/field/unary.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

template <class Self>
class ZoneSurface {
 public:
  // In-place operations on one component in every row (the caller holds
  // the zone exclusively): "unknown component: {}"; division by +-0.0 is
  // refused first with "div_to_component: division by zero".
  Status map_component(std::string_view name, ScalarOp op, double v);
  Status add_to_component(std::string_view name, double v) { return map_component(name, ScalarOp::Add, v); }
  Status sub_to_component(std::string_view name, double v) { return map_component(name, ScalarOp::Sub, v); }
  Status mul_to_component(std::string_view name, double v) { return map_component(name, ScalarOp::Mul, v); }
  Status div_to_component(std::string_view name, double v);

  // New zones on the same support, in fresh value arrays.
  Result<Self> select_components(std::span<const std::string> names) const;
  Self map_all(FunctionRef<double(double)> f) const;
  // f applied to every value (unary.hpp), values in parallel pieces.
  Self map_unary(UnaryFn f) const;
  Self combine_scalar(Binary op, double s) const;
  Result<Self> merge_components(const Self& other, Binary f) const;
  Result<Self> rename_component(std::string_view old_name, std::string_view new_name) const;
  Result<Self> pscal(const Self& other) const;
  // The tested values become 1.0 inside the band and 0.0 outside. Without
  // a component list every component is tested; with one, the listed
  // components are tested and the others become 1.0, and a zone lacking any
  // listed name becomes 1.0 throughout, so that multiplying by the mask
  // leaves it unchanged.
  Self mask(const Band& band, const std::optional<ComponentNames>& components) const;

  // Reductions.
  Result<double> dot(const Self& other) const;
  Result<double> sum(std::string_view name) const;
  double xtx() const;
  Result<double> xtx_components(std::span<const std::string> names) const;
  // Fold of one component, or of every value without one (see field.hpp).
  Result<double> fold_component(const std::optional<std::string>& component, std::string_view op, FoldFn f) const;

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace ror
