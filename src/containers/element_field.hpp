// Element fields: named components of 64-bit values at the Gauss points of
// finite-element sub-spaces (material parameters, strains, stresses,
// internal variables).
//
// A `SubElementField` (a zone) holds, for one sub-space, n_cells × n_gauss
// rows of nc values, cell-major, then Gauss point, then component: the
// value of cell c, point g, component k is at ((c * n_gauss) + g) * nc + k,
// and the nc values of one point form a contiguous row. n_cells and n_gauss
// are read from the sub-space when the zone is made; the sub-space never
// changes afterwards.
//
// An `ElementField` is an ordered list of shared zone handles, with no
// registry test: zones on sub-spaces of any meshes may be put together.
// Its unions fuse nothing; they refuse a component carried by two zones on
// one sub-space (`check_unique_component_per_support`), and the explicit
// `consolidate` fuses zones that share a sub-space.
//
// Lock order: a zone before its sub-space, the sub-space before its
// sub-mesh. In-place field operations lock one zone at a time; the read
// view locks every distinct zone once, in field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/aggregate.hpp"
#include "containers/field.hpp"
#include "containers/field/field_surface.hpp"
#include "containers/field/zone_surface.hpp"
#include "containers/finite_element_space/space.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "containers/mesh/submesh.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"

namespace ror {

class SubElementField : public ZoneSurface<SubElementField> {
 public:
  static constexpr const char* kHandleName = "SubElementField";

  // A zero-filled zone: "SubElementField requires at least one component",
  // "duplicate component name: {}". Reads the counts under the sub-space's
  // read lock; the caller holds no lock of it.
  static Result<SubElementField> create(const SubFiniteElementSpaceHandle& support, ComponentNames components);
  // Every row a copy of `row`, one value per component: "from_uniform_per_
  // component: {} values supplied for {} components" (tested first).
  static Result<SubElementField> from_uniform_per_component(const SubFiniteElementSpaceHandle& support,
                                                            ComponentNames components, std::span<const double> row);
  // A zone from stored parts (the archive reader): the name checks, counts
  // equal to the sub-space's, and n_cells * n_gauss * nc values.
  static Result<SubElementField> from_parts(SubFiniteElementSpaceHandle support, ComponentNames components,
                                            std::size_t n_cells, std::size_t n_gauss, FieldValues values);

  // A copy whose values are copied in parallel pieces (a large zone's copy
  // is bound by memory bandwidth and page faults, which one thread cannot
  // hide).
  SubElementField clone() const { return derived(components_, field_kernels::copy_values(values_)); }

  const SubFiniteElementSpaceHandle& support() const { return support_; }
  const ComponentNames& components() const { return components_; }
  std::size_t component_count() const { return components_.size(); }
  std::size_t n_cells() const { return n_cells_; }
  std::size_t n_gauss() const { return n_gauss_; }
  std::size_t row_count() const { return n_cells_ * n_gauss_; }
  std::span<const double> values() const { return values_; }
  std::span<double> values_mut() { return values_; }
  bool same_support(const SubElementField& o) const { return same(support_, o.support_); }
  // Whether the two zones hold their values at the same points: the same
  // sub-space, or two sub-spaces over the same cells (one sub-mesh) whose
  // Gauss points coincide. Two sub-spaces over the same cells with other
  // Gauss points are an error: their values cannot be paired point by
  // point ("ElementField: zones over the same cells {} hold values at
  // different Gauss points (...)"). Takes both sub-spaces' read locks.
  Result<bool> same_points(const SubElementField& o) const;
  // Whether two sub-spaces lay out element values alike: the same
  // sub-space, or the same sub-mesh with coinciding Gauss points (no error
  // for other points: false).
  static bool alike_spaces(const SubFiniteElementSpaceHandle& a, const SubFiniteElementSpaceHandle& b);

  // "SubElementField: cell index {} ≥ cell_count {}", then "…: gauss index
  // {} ≥ gauss_count {}", then "…: component index {} ≥ component_count {}".
  Result<std::size_t> linear_index(std::size_t cell, std::size_t gauss, std::size_t k) const;
  // The row of one point, unchecked (callers guarantee the range).
  std::span<const double> row(std::size_t cell, std::size_t gauss) const {
    const std::size_t nc = components_.size();
    return std::span<const double>(values_).subspan((cell * n_gauss_ + gauss) * nc, nc);
  }
  // The same after the cell and Gauss tests.
  Result<std::span<const double>> point_values(std::size_t cell, std::size_t gauss) const;
  // The name is looked up first ("unknown component: {}"), then the indices.
  Result<double> value(std::size_t cell, std::size_t gauss, std::string_view component) const;
  Status set(std::size_t cell, std::size_t gauss, std::size_t k, double v);
  Status set_value(std::size_t cell, std::size_t gauss, std::string_view component, double v);
  // The cell test comes first, then the name.
  Status set_cell_uniform(std::size_t cell, std::string_view component, double v);

  // Every value of one component set to v (the caller holds the zone
  // exclusively): "unknown component: {}". The other in-place component
  // operations, new zones, reductions and masks come from ZoneSurface.
  Status set_uniform(std::string_view name, double v) { return map_component(name, ScalarOp::Set, v); }

  // The position of each requested name, in request order: "{}: missing
  // component '{}' — expected {}, this field carries {}" for the first
  // missing one (context, name, requested list, carried list).
  Result<std::vector<std::uint32_t>> resolve_components(std::string_view context,
                                                        std::span<const std::string> names) const;
  // The same with kMissingComponent for a name the zone lacks.
  std::vector<std::uint32_t> resolve_optional_components(std::span<const std::string> names) const {
    return optional_component_indices(components_, names);
  }

  // A zone on the same sub-space and counts with other names and values.
  SubElementField derived(ComponentNames names, FieldValues values) const;

  // "SubElementField: 2 cell(s) × 3 gauss × 1 component(s) [s]"
  std::string display() const;
  // SubElementField { support: <SubFiniteElementSpace #..>, cell_count: 2,
  //                   gauss_count: 3, components: ["s"] }
  std::string debug(bool pretty) const;
  // The display line, "  support: <SubFiniteElementSpace #..>", then one
  // row per (cell, Gauss point): cell, gauss, then the values.
  std::string dump(const DumpOptions& o) const;

 private:
  SubElementField(SubFiniteElementSpaceHandle support, ComponentNames components, std::size_t n_cells,
                  std::size_t n_gauss, FieldValues values)
      : support_(std::move(support)),
        components_(std::move(components)),
        n_cells_(n_cells),
        n_gauss_(n_gauss),
        values_(std::move(values)) {}

  SubFiniteElementSpaceHandle support_;
  ComponentNames components_;
  std::size_t n_cells_ = 0;
  std::size_t n_gauss_ = 0;
  FieldValues values_;
};

using SubElementFieldHandle = Handle<SubElementField>;

class ElementField;

// A read view of an element field: the read lock of every distinct zone,
// in field order, for its lifetime.
class ElementFieldView {
 public:
  explicit ElementFieldView(const ElementField& field);
  ElementFieldView(ElementFieldView&&) noexcept = default;

  const ComponentNames& components() const { return components_; }
  std::size_t size() const { return zones_.size(); }
  const SubElementField& zone(std::size_t i) const { return *zones_[i]; }

 private:
  ComponentNames components_;
  std::vector<ReadGuard<SubElementField>> guards_;
  std::vector<const SubElementField*> zones_;
};

// The first zone of the view whose sub-space is built on `submesh`
// (identity), or null. Takes each sub-space's read lock in turn.
const SubElementField* zone_for_submesh(const ElementFieldView& view, const SubMeshHandle& submesh);

class ElementField : public FieldSurface<SubElementField, ElementField> {
 public:
  static constexpr const char* kName = "ElementField";
  static constexpr const char* kPartNoun = "subfield(s)";

  ElementField() = default;

  // One zero zone per sub-space: "ElementField: FE space has no subspace",
  // then the zone constructor's name checks.
  static Result<ElementField> create(const FiniteElementSpace& space, std::span<const std::string> names);
  // Zone i with list i: "ElementField: {} component list(s) supplied for {}
  // subspace(s)".
  static Result<ElementField> with(const FiniteElementSpace& space, std::span<const ComponentNames> lists);

  // Zones on one sub-space (identity), in zone order.
  std::vector<SubElementFieldHandle> subs_for_fespace(const SubFiniteElementSpaceHandle& sub) const;
  // The single zone on the sub-space, else an error for none or several.
  Result<SubElementFieldHandle> sub_for_fespace(const SubFiniteElementSpaceHandle& sub) const;
  // The single zone on the sub-space carrying every name, else an error.
  // Where no zone on the sub-space itself carries them, a zone on another
  // sub-space over the same cells with the same Gauss points
  // (SubElementField::alike_spaces) is taken when it is the only one
  // carrying them; when two such zones hold one of the names, neither is
  // taken: "material lookup: component '{}' is held by {} zones over the
  // same cells {} ..., none on the sub-model's own FE space {} — ...
  // consolidate the field first ...".
  Result<SubElementFieldHandle> sub_for_fespace_with(const SubFiniteElementSpaceHandle& sub,
                                                     std::span<const std::string> names) const;
  // The zone that plays `role` ("deformation", "state", "previous state")
  // for a law on the sub-space: the single zone carrying every name.
  // Where none carries them all, the error names the role and the first
  // missing component of the zone on the sub-space that carries the most
  // of them: "{role}: missing component '{}' — expected {}, this field
  // carries {}"; with no zone on the sub-space at all, "{role}: no
  // SubElementField in this ElementField matches the FE space {}". Several
  // zones carrying every name are ambiguous, as for sub_for_fespace_with.
  Result<SubElementFieldHandle> sub_for_role(const SubFiniteElementSpaceHandle& sub,
                                             std::span<const std::string> names, std::string_view role) const;

  // No component carried by two zone entries on one sub-space (the same
  // zone listed twice counts twice).
  Status check_unique_component_per_support() const;
  ElementFieldView view() const { return ElementFieldView(*this); }

  // Unions: fresh fields over the operands' zones (a handle present twice
  // is taken once), then the uniqueness check; nothing is fused.
  static Result<ElementField> union_sub(const ElementField& a, const SubElementFieldHandle& x);
  static Result<ElementField> union_sub_first(const SubElementFieldHandle& x, const ElementField& a);
  static Result<ElementField> merge(const ElementField& a, const ElementField& b);
  static Result<ElementField> union_subs(const SubElementFieldHandle& x, const SubElementFieldHandle& y);

  // The zones at the given indices, shared, then the uniqueness check.
  Result<ElementField> subset(std::span<const std::size_t> indices) const;

  // A new field in which the zones on one sub-space (identity, or two
  // sub-spaces over the same cells with the same Gauss points) are fused
  // into one new zone carrying the union of their components (order of
  // first appearance), each component taking the values of the first zone
  // that carries it; later zones must agree exactly at every (cell, Gauss
  // point) ("incoherent ElementField on shared support: cell {}, gauss {},
  // component {}: {} ≠ {}"). A zone alone on its sub-space is kept as the
  // same handle, and a zone listed twice counts once. Groups keep the order
  // of their first zone. The field itself is left untouched.
  Result<ElementField> consolidate() const;

  // The rest of the field surface (component algebra, products, reductions,
  // folds, masks, display and dump) comes from FieldSurface.
};

}  // namespace ror
