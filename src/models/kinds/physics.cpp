/*
 * Supplies what physics sub-models on one FE sub-space can share: axis names, the node support,
 * the lookup of field components, the integration of a behavior over the points, and text output.
 * The name lists a kind declares are resolved once into a layout, which the point or element
 * routines then use. integrate_behavior and, for a zero rest state, integrate_from_rest lead to
 * run_behavior, which resolves that layout under read locks, releases them and only then starts
 * the point loop. The checks at the end compare archived data with what the sub-space itself
 * yields.
 */
#include "models/kinds/physics.hpp"

#include <fmt/ranges.h>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/pointwise.hpp"

namespace ror {

namespace {

// ["n", "m"]
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"' + names[i] + '"';
  }
  return out + "]";
}

}  // namespace

// The axis indexes kAxisLetters directly, so it must be below that table's length.
std::string primal_name(std::size_t axis) { return std::string("u_") + kAxisLetters[axis]; }
std::string dual_name(std::size_t axis) { return std::string("f_") + kAxisLetters[axis]; }

// Entry i belongs to axis i and so lines up with entry i of dual_names(d). A d of 0 gives an empty
// list.
std::vector<std::string> primal_names(std::size_t d) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < d; ++i) v.push_back(primal_name(i));
  return v;
}

std::vector<std::string> dual_names(std::size_t d) {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < d; ++i) v.push_back(dual_name(i));
  return v;
}

// The sub-mesh handle is copied out first, so the lock on the space is released before the mesh is
// locked. SpaceRecord::check calls this again to verify a support read from a file.
Result<SubMeshHandle> PhysicsKind::support_of(const SubFiniteElementSpaceHandle& fespace) {
  const SubMeshHandle mesh = fespace.read()->submesh();
  return mesh.read()->to_poi1();
}

std::optional<CoordsHandle> PhysicsKind::coords() const { return support_.read()->coords(); }

MatrixLayout PhysicsKind::square_layout() const {
  return MatrixLayout{Symmetry::full(), {fespace_}, dual_vars(), primal_vars(), support_, DofOrdering::NodesThenVars};
}

// A state field is demanded only if the kernel for this matrix kind declares state reads;
// otherwise l.state stays at its default and a supplied state is ignored. A missing material field
// is accepted only when the kind has no required material components.
Result<ElementLayout> PhysicsKind::element_layout(MatrixKind kind, const SubElementField* material,
                                                  const SubElementField* state) const {
  ElementLayout l;
  const std::vector<std::string> reads = element_state_reads(kind);
  if (!reads.empty()) {
    if (!state)
      return fail("{}: this kernel reads {} from the state field, and none was supplied", matrix_kind_debug(kind),
                  quoted_list(reads));
    l.state = ROR_TRY(state->resolve_components("state", reads));
  }
  const std::vector<std::string> names = material_components();
  const std::vector<std::string> optional = optional_material_components();
  if (material) {
    l.material = ROR_TRY(material->resolve_components("material", names));
    l.optional = material->resolve_optional_components(optional);
  } else {
    if (!names.empty()) return fail("{}: the element routine reads material {}, and no material field was supplied",
                                    label(), quoted_list(names));
    // Marking every optional name absent keeps one entry per name, so positions in l.optional
    // still match the declared list. Two optional names without a material field give two
    // kAbsentComponent entries.
    l.optional.assign(optional.size(), kAbsentComponent);
  }
  return l;
}

Result<ZoneLayout> PhysicsKind::zone_layout(const SubElementField& deformation, const SubElementField& previous,
                                            const SubElementField& material) const {
  ZoneLayout l;
  l.deformation = ROR_TRY(deformation.resolve_components("deformation", deformation_reads()));
  l.previous = ROR_TRY(previous.resolve_components("previous state", state_reads()));
  l.material = ROR_TRY(material.resolve_components("material", material_components()));
  // Optional components are the one lookup here that does not end the call with an error.
  l.optional = material.resolve_optional_components(optional_material_components());
  return l;
}

// The argument is not read, so the starting field does not depend on it. It carries the same
// component list that run_behavior requests for its output.
Result<SubElementField> PhysicsKind::initial_state(const SubElementField&) const {
  return SubElementField::create(fespace_, behavior_output_components());
}

Result<SubElementField> PhysicsKind::integrate_behavior(const Handle<SubElementField>& deformation,
                                                        const Handle<SubElementField>& previous,
                                                        const Handle<SubElementField>& material,
                                                        std::optional<double> dt) const {
  return run_behavior(deformation, &previous, material, dt);
}

Result<SubElementField> PhysicsKind::integrate_from_rest(const Handle<SubElementField>& deformation,
                                                         const Handle<SubElementField>& material,
                                                         std::optional<double> dt) const {
  // Passing no previous field stands for a state of zeros, so this shortcut holds only for kinds
  // whose rest state is zero. The others go through the base class version.
  if (!rest_state_is_zero()) return Behavior::integrate_from_rest(deformation, material, dt);
  return run_behavior(deformation, nullptr, material, dt);
}

// A null previous means starting from rest. The layout is declared outside the locked block
// because the point loop uses it after the guards are gone; the loop itself receives handles, not
// guards.
Result<SubElementField> PhysicsKind::run_behavior(const Handle<SubElementField>& deformation,
                                                  const Handle<SubElementField>* previous,
                                                  const Handle<SubElementField>& material,
                                                  std::optional<double> dt) const {
  ZoneLayout layout;
  {
    // One lock per distinct zone (a zone may serve two roles).
    auto dg = deformation.read();
    // These guards are filled only for a zone not already locked, and they live to the end of the
    // block, which keeps prev and mat valid while the names are resolved.
    std::optional<ReadGuard<SubElementField>> pg, mg;
    const SubElementField* prev = nullptr;
    if (previous && !same(*previous, deformation)) {
      pg.emplace(previous->read());
      prev = &**pg;
    } else if (previous) {
      prev = &*dg;
    }
    // The material starts out as the deformation zone and moves only if its handle differs. If it
    // is the same as the previous state, prev is reused; if it matches neither, it gets its own
    // lock. A non-null prev also guarantees that previous can be dereferenced.
    const SubElementField* mat = &*dg;
    if (prev && same(material, *previous)) {
      mat = prev;
    } else if (!same(material, deformation)) {
      mg.emplace(material.read());
      mat = &**mg;
    }
    if (prev) {
      layout = ROR_TRY(zone_layout(*dg, *prev, *mat));
    } else {
      // With no previous field there is nothing to resolve state_reads() against, so
      // layout.previous keeps its default.
      layout.deformation = ROR_TRY(dg->resolve_components("deformation", deformation_reads()));
      layout.material = ROR_TRY(mat->resolve_components("material", material_components()));
      layout.optional = mat->resolve_optional_components(optional_material_components());
    }
  }
  // A kind that integrates runs receives several points' rows in one call; otherwise
  // integrate_point is called for one point g of a cell, with d, p and m holding its deformation,
  // previous and material values.
  if (integrates_point_runs())
    return element_point_runs(fespace_, deformation, previous, material, behavior_output_components(),
                              [&](const PointRows& rows) { return integrate_points(layout, rows, dt); });
  return element_pointwise(fespace_, deformation, previous, material, behavior_output_components(),
                           [&](const CellGeom& cell, std::size_t g, std::span<const double> d,
                               std::span<const double> p, std::span<const double> m, std::span<double> out) {
                             return integrate_point(cell, g, layout, d, p, m, out, dt);
                           });
}

std::string PhysicsKind::display() const { return fmt::format("SubModel<{}>", label()); }

std::string PhysicsKind::render(const DumpOptions&) const {
  // The support is a POI1 mesh with one cell per node, so its cell count is the node count.
  const std::size_t nodes = support_.read()->cell_count();
  return fmt::format("SubModel<{}{}>\n  primal var(s): {}\n  dual var(s):   {}\n  support: {} node(s)", label(),
                     config_text(),
                     fmt::join(primal_vars(), ", "), fmt::join(dual_vars(), ", "), nodes);
}

Status PhysicsKind::check_space_dim(std::string_view label, std::uint64_t recorded, std::size_t actual) {
  if (recorded != actual)
    return fail("{}: space_dim {} does not match its FE subspace's dimension {} — the file is damaged", label,
                recorded, actual);
  return {};
}

// The support is rebuilt from the space and compared by element type, Coords and node ids in
// order. Nodes 4, 7, 9 stored as 4, 9, 7 are therefore refused, as is a list of another length.
Status SpaceRecord::check(const SubFiniteElementSpaceHandle& fespace, const SubMeshHandle& support) {
  const SubMeshHandle expected = ROR_TRY(PhysicsKind::support_of(fespace));
  bool matches = false;
  {
    auto a = support.read();
    auto b = expected.read();
    matches = a->element_type() == ElementType::POI1 && same(a->coords(), b->coords()) &&
              std::equal(a->connectivity().begin(), a->connectivity().end(), b->connectivity().begin(),
                         b->connectivity().end());
  }
  if (!matches)
    return fail(
        "physics sub-model: the support is not the point sub-mesh of its FE subspace's nodes — the file is damaged");
  return {};
}

}  // namespace ror
