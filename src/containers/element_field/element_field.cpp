// The element field aggregate: constructors, zone lookups by sub-space,
// the one-zone-per-support-and-component rule of unions and subsets,
// consolidation and the read view.
#include <boost/unordered/unordered_flat_set.hpp>

#include "containers/element_field.hpp"

#include <string>
#include "containers/field/aggregate_ops.hpp"
#include "core/format.hpp"

namespace ror {

Result<ElementField> ElementField::create(const FiniteElementSpace& space, std::span<const std::string> names) {
  if (space.subs.empty()) return fail("ElementField: FE space has no subspace");
  // The names are tested once before the loop, so a bad list fails before any zone is allocated.
  // SubElementField::create tests them again for each zone and would give the same kind of
  // message.
  ROR_TRY(check_component_names(SubElementField::kHandleName, names));
  ElementField out;
  for (const auto& sub : space.subs)
    out.subs.push_back(
        SubElementFieldHandle::adopt(ROR_TRY(SubElementField::create(sub, ComponentNames(names.begin(), names.end())))));
  return out;
}

Result<ElementField> ElementField::with(const FiniteElementSpace& space, std::span<const ComponentNames> lists) {
  if (space.subs.empty()) return fail("ElementField: FE space has no subspace");
  if (lists.size() != space.subs.size())
    return fail("ElementField: {} component list(s) supplied for {} subspace(s)", lists.size(), space.subs.size());
  ElementField out;
  // The size test above makes space.subs[i] valid for each list. The names are tested only inside
  // the zone constructor, so a bad list i ends the call after zones 0 to i-1 were made; they are
  // dropped with `out`.
  for (std::size_t i = 0; i < lists.size(); ++i)
    out.subs.push_back(SubElementFieldHandle::adopt(ROR_TRY(SubElementField::create(space.subs[i], lists[i]))));
  return out;
}

namespace {

// What a lookup that found no zone on `sub` adds to its message when the
// field does hold a zone on another sub-space of the same sub-mesh: the
// usual cause is a field computed with a second FiniteElementSpace built
// on the mesh instead of the space the model was built on.
std::string same_mesh_hint(const ElementField& field, const SubFiniteElementSpaceHandle& sub) {
  // The sub-mesh handle is copied out and the read lock ends with this statement. Keeping the
  // sub-space locked while the loop locks zones would reverse the lock order (zone before
  // sub-space).
  const SubMeshHandle mesh = sub.read()->submesh();
  for (const auto& h : field.subs) {
    // The handle is copied for the same reason: the zone's lock is gone before the other sub-space
    // is read.
    const SubFiniteElementSpaceHandle other = h.read()->support();
    if (same(other, sub)) continue;
    if (same(other.read()->submesh(), mesh))
      return " — the field has a zone on another FiniteElementSpace built on the same mesh; fields are matched to "
             "the very space the model was built on, so compute this one with that space (the one passed when the "
             "sub-model was made), not with a new FiniteElementSpace of the mesh";
  }
  return {};
}

}  // namespace

// Matches by identity only: a zone on another sub-space with the same cells and Gauss points is
// not returned. A zone listed twice is returned twice, so sub_for_fespace then counts 2 and
// refuses it as not unique.
std::vector<SubElementFieldHandle> ElementField::subs_for_fespace(const SubFiniteElementSpaceHandle& sub) const {
  std::vector<SubElementFieldHandle> out;
  for (const auto& h : subs)
    if (same(h.read()->support(), sub)) out.push_back(h);
  return out;
}

Result<SubElementFieldHandle> ElementField::sub_for_fespace(const SubFiniteElementSpaceHandle& sub) const {
  auto found = subs_for_fespace(sub);
  if (found.empty())
    return fail("no SubElementField in this ElementField matches the FE space {}{}", sub.display(),
                same_mesh_hint(*this, sub));
  if (found.size() > 1)
    return fail(
        "{} SubElementFields live on the FE space {}; sub_for_fespace needs a unique zone. Use subs_for_fespace, or "
        "element_field::consolidate to fuse the zones.",
        found.size(), sub.display());
  return found.front();
}

Result<SubElementFieldHandle> ElementField::sub_for_fespace_with(const SubFiniteElementSpaceHandle& sub,
                                                                 std::span<const std::string> names) const {
  std::vector<SubElementFieldHandle> kept;
  for (const auto& h : subs_for_fespace(sub)) {
    // Copies the names so that the zone is unlocked again before they are searched. With an empty
    // request `all` stays true and every zone on the sub-space is kept.
    const ComponentNames carried = h.read()->components();
    bool all = true;
    for (const auto& n : names) all = all && has_component(carried, n);
    if (all) kept.push_back(h);
  }
  if (kept.empty()) {
    // Zones on other sub-spaces laid out alike (the same cells, the same
    // Gauss points), each listed once, with what they carry of `names`.
    std::vector<SubElementFieldHandle> alike;
    // Distinct handles only: a zone listed twice would otherwise count as two holders of its own
    // components and be refused below.
    for (const auto& h : field_ops::distinct(subs)) {
      const SubFiniteElementSpaceHandle support = h.read()->support();
      if (!same(support, sub) && SubElementField::alike_spaces(support, sub)) alike.push_back(h);
    }
    // Ambiguity is tested name by name before a zone is chosen. For a request of a and b, with one
    // alike zone carrying a and b and another carrying only a, a has 2 holders and the call fails,
    // although the first zone alone would satisfy the request.
    for (const auto& n : names) {
      std::size_t holders = 0;
      for (const auto& h : alike) holders += has_component(h.read()->components(), n) ? 1 : 0;
      if (holders > 1) {
        auto g = sub.read();
        return fail(
            "material lookup: component '{}' is held by {} zones over the same cells {} ({} cell(s)), none of them on "
            "the sub-model's own FE space {} — taking one would silently drop the other; consolidate the field first "
            "(ElementField.consolidate fuses zones over the same cells and Gauss points), or build it on the "
            "sub-model's FE space",
            n, holders, g->submesh().display(), g->cell_count(), sub.display());
      }
    }
    // No name has two holders at this point, so for a non-empty request at most one zone can pass
    // and the first match is the only one. An empty request takes the first alike zone.
    for (const auto& h : alike) {
      const ComponentNames carried = h.read()->components();
      bool all = true;
      for (const auto& n : names) all = all && has_component(carried, n);
      if (all) return h;
    }
    return fail("no SubElementField on the FE space {} carries all of {} — supply it via material_field{}",
                sub.display(), quoted_names(names), same_mesh_hint(*this, sub));
  }
  if (kept.size() > 1)
    return fail(
        "{} SubElementFields on the FE space {} each carry all of {}; the zone is ambiguous — fuse them with "
        "element_field::consolidate or narrow the components",
        kept.size(), sub.display(), quoted_names(names));
  return kept.front();
}

// Works only on zones found by identity: with none on the sub-space it fails at once and does not
// fall back to alike sub-spaces as sub_for_fespace_with does.
Result<SubElementFieldHandle> ElementField::sub_for_role(const SubFiniteElementSpaceHandle& sub,
                                                         std::span<const std::string> names,
                                                         std::string_view role) const {
  const std::vector<SubElementFieldHandle> zones = subs_for_fespace(sub);
  if (zones.empty())
    return fail("{}: no SubElementField in this ElementField matches the FE space {}{}", role, sub.display(),
                same_mesh_hint(*this, sub));
  std::optional<SubElementFieldHandle> closest;
  std::size_t most = 0;
  std::size_t complete = 0;
  for (const auto& h : zones) {
    const ComponentNames carried = h.read()->components();
    std::size_t count = 0;
    for (const auto& n : names) count += has_component(carried, n) ? 1 : 0;
    if (count == names.size()) ++complete;
    // The `!closest` test makes sure a zone is recorded even when the first one carries none of
    // the names. The strict comparison keeps the earliest zone on a tie: with counts 1, 2, 2 the
    // second zone is the closest.
    if (!closest || count > most) {
      closest = h;
      most = count;
    }
  }
  // When exactly one zone is complete, its count is the largest possible, so `closest` is that
  // zone and is returned below. With no complete zone, resolve_components on the closest one fails
  // at its first missing name and ROR_TRY returns that error.
  if (complete != 1 || most != names.size()) {
    if (complete > 1) return sub_for_fespace_with(sub, names);  // the ambiguity message
    // No zone carries them all: the resolver's message on the closest.
    ROR_TRY(closest->read()->resolve_components(role, names));
  }
  return *closest;
}

Status ElementField::check_unique_component_per_support() const {
  // The key is the identity of the sub-space plus the name. Two zones on different sub-spaces may
  // therefore carry the same component, even if those sub-spaces share cells and Gauss points;
  // only consolidate treats them as one group.
  boost::unordered_flat_set<std::pair<const void*, std::string>> seen;
  for (const auto& h : subs) {
    // The guard is named so that the lock, and the name list the inner loop refers to, last
    // through that loop.
    auto g = h.read();
    for (const auto& name : g->components())
      if (!seen.emplace(g->support().id(), name).second)
        return fail(
            "ElementField: component {} is carried by two zones on the same support {}. Component fields must be "
            "unique per support; call consolidate to fuse zones that legitimately share a support.",
            name, g->support().display());
  }
  return {};
}

namespace {

// Last step of the unions and of subset: takes the new field by value and gives it back only if
// the uniqueness rule holds.
Result<ElementField> checked(ElementField f) {
  ROR_TRY(f.check_unique_component_per_support());
  return f;
}

}  // namespace

Result<ElementField> ElementField::union_sub(const ElementField& a, const SubElementFieldHandle& x) {
  ElementField out;
  ROR_TRY(out.try_extend_from(a.subs));
  // x is looked up by identity before it is added. A second entry for the same zone would make
  // check_unique_component_per_support see each of its components twice and refuse the union.
  bool present = false;
  for (const auto& h : out.subs) present = present || same(h, x);
  if (!present) out.subs.push_back(x);
  return checked(std::move(out));
}

// x is placed first, so it leads the zone order. That order matters later: consolidate takes the
// values of a component from the first zone that carries it.
Result<ElementField> ElementField::union_sub_first(const SubElementFieldHandle& x, const ElementField& a) {
  ElementField out;
  out.subs.push_back(x);
  ROR_TRY(out.try_extend_from(a.subs));
  return checked(std::move(out));
}

Result<ElementField> ElementField::merge(const ElementField& a, const ElementField& b) {
  ElementField out;
  ROR_TRY(out.try_extend_from(a.subs));
  ROR_TRY(out.try_extend_from(b.subs));
  return checked(std::move(out));
}

Result<ElementField> ElementField::union_subs(const SubElementFieldHandle& x, const SubElementFieldHandle& y) {
  ElementField out;
  out.subs.push_back(x);
  // Without this test the union of a zone with itself would fail the uniqueness check instead of
  // giving a field of one zone.
  if (!same(x, y)) out.subs.push_back(y);
  return checked(std::move(out));
}

Result<ElementField> ElementField::subset(std::span<const std::size_t> indices) const {
  return checked(ROR_TRY(field_ops::pick(*this, indices)));
}

// The component names are gathered in the initializer, before the body takes its first guard, so
// this step does not read zones the view already holds locked.
ElementFieldView::ElementFieldView(const ElementField& field) : components_(field_ops::components(field)) {
  // Each distinct zone is locked once, in field order.
  std::vector<const void*> ids;
  zones_.reserve(field.subs.size());
  for (const auto& h : field.subs) {
    // `ids` and `guards_` run in parallel: guards_[k] locks the zone ids[k]. For handles A, B, A
    // there are two guards, and the third entry of zones_ points to the zone of guard 0, so one
    // thread never takes the same zone's read lock twice here.
    std::size_t k = 0;
    while (k < ids.size() && ids[k] != h.id()) ++k;
    if (k == ids.size()) {
      ids.push_back(h.id());
      guards_.push_back(h.read());
    }
    // Points to the locked zone and not to the guard, so the pointer stays valid when guards_
    // grows or the view is moved.
    zones_.push_back(&guards_[k].get());
  }
}

// The view already holds the zone locks, so taking the sub-space locks here follows the lock
// order. The pointer is valid only as long as the view, and the first match wins if several zones
// fit.
const SubElementField* zone_for_submesh(const ElementFieldView& view, const SubMeshHandle& submesh) {
  for (std::size_t i = 0; i < view.size(); ++i)
    if (same(view.zone(i).support().read()->submesh(), submesh)) return &view.zone(i);
  return nullptr;
}

Result<ElementField> ElementField::consolidate() const {
  return field_ops::fuse_shared_supports(
      *this, [](const SubElementField& first, const field_kernels::Disagreement& bad, const ComponentNames& names) {
        // Turns the row number back into a cell and a Gauss point: with 3 points per cell, row 7
        // is cell 2, point 1. A disagreement needs an existing row, so g is not zero here.
        // union_pos indexes the fused name list, not the names of `first`.
        const std::size_t g = first.n_gauss();
        return fail("incoherent ElementField on shared support: cell {}, gauss {}, component {}: {} ≠ {}", bad.row / g,
                    bad.row % g, names[bad.union_pos], num(bad.stored), num(bad.value));
      });
}

}  // namespace ror
