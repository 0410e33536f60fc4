/*
 * Builds, extends and queries the list of shared sub-model handles that makes up a model. Appends
 * go through check_push or the same tests made beforehand, and change the list only once those
 * tests have passed. They then clear the cached patterns, which describe the list as it was
 * before. The static unions start from an empty model and reuse these appends, so their inputs
 * stay untouched. Queries walk the list in order and take a read lock on one part at a time.
 */
#include "models/model.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "models/kinds/constraint/frame.hpp"

namespace ror {

namespace {

// The guard ends on return, so callers compare registries without holding a part's lock.
std::optional<CoordsHandle> coords_of(const SubModelHandle& h) {
  auto g = h.read();
  return g->payload().coords();
}

}  // namespace

std::vector<std::string> union_names(std::vector<std::string> names) {
  std::vector<std::string> kept;
  kept.reserve(names.size());
  // A name is moved out only after the search has missed it, so the comparison still sees its
  // text. The search is linear, which suits short lists of variable names.
  for (auto& n : names)
    if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(std::move(n));
  return kept;
}

Model Model::single(SubModel sub) {
  Model m;
  m.subs.push_back(SubModelHandle::make(std::move(sub)));
  return m;
}

// Each new part passes add_sub, so a registry mismatch between sub-spaces ends the build just as a
// failing `build` does, and the partial model is dropped.
Result<Model> Model::spanning(const FiniteElementSpace& space,
                              FunctionRef<Result<SubModel>(const SubFiniteElementSpaceHandle&)> build) {
  Model m;
  for (const auto& s : space.subs) {
    SubModel sub = ROR_TRY(build(s));
    ROR_TRY(m.add_sub(SubModelHandle::make(std::move(sub))));
  }
  return m;
}

Status Model::check_push(const SubModelHandle& sub) const {
  // One part lock at a time: the offered part may already be listed.
  const std::optional<CoordsHandle> theirs = coords_of(sub);
  // A part without a registry leaves here, before the multiplier test below.
  if (!theirs) return {};
  for (const auto& h : subs) {
    const std::optional<CoordsHandle> mine = coords_of(h);
    if (!mine) continue;
    if (!same(*mine, *theirs)) return fail("mismatched Coords");
    // One comparison is enough: the listed parts that have a registry all share the same one, so
    // the first of them speaks for the rest.
    break;
  }
  return check_distinct_multipliers(subs, sub);
}

void Model::drop_patterns() {
  for (auto& c : patterns) c.clear();
}

Status Model::add_sub(SubModelHandle sub) {
  ROR_TRY(check_push(sub));
  subs.push_back(std::move(sub));
  drop_patterns();
  return {};
}

Status Model::add_subs(const Model& other) {
  // The other model's sub-models share one registry: checking the first
  // one that has a registry covers them all, before anything is appended.
  for (const auto& h : other.subs) {
    if (!coords_of(h)) continue;
    ROR_TRY(check_push(h));
    break;
  }
  // No two constraints of the result may share a multiplier.
  std::vector<SubModelHandle> listed = subs;
  // `listed` grows with each accepted part, so a clash between two parts of `other` is found as
  // well as one with this model, while `subs` is still unchanged.
  for (const auto& h : other.subs) {
    ROR_TRY(check_distinct_multipliers(listed, h));
    listed.push_back(h);
  }
  // Appending to `subs` may reallocate it, which would invalidate a loop over `other.subs` if both
  // were the same vector.
  std::vector<SubModelHandle> parts = other.subs;  // `other` may be this model
  for (auto& p : parts) subs.push_back(std::move(p));
  drop_patterns();
  return {};
}

// Adds only handles whose identity is not yet listed: offering [y, z] to a model [x, y] appends z
// alone.
Status Model::try_extend_from(std::span<const SubModelHandle> subs_in) {
  if (subs_in.empty()) return {};
  std::vector<const void*> present, offered;
  present.reserve(subs.size());
  offered.reserve(subs_in.size());
  for (const auto& s : subs) present.push_back(s.id());
  for (const auto& s : subs_in) offered.push_back(s.id());
  const std::vector<std::size_t> fresh = new_identities(present, offered);
  // Nothing new means the list is unchanged, so the cached patterns stay valid and are kept.
  if (fresh.empty()) return {};
  // Each fresh part is checked against those before it as well, and
  // nothing is appended unless all pass.
  Model pending;
  // A scratch copy of the handles, not of the sub-models; a failure part way through leaves this
  // model and its patterns as they were.
  pending.subs = subs;
  for (std::size_t i : fresh) {
    ROR_TRY(pending.check_push(subs_in[i]));
    pending.subs.push_back(subs_in[i]);
  }
  for (std::size_t i : fresh) subs.push_back(subs_in[i]);
  drop_patterns();
  return {};
}

Result<Model> Model::merge(const Model& a, const Model& b) {
  Model out;
  ROR_TRY(out.try_extend_from(a.subs));
  ROR_TRY(out.try_extend_from(b.subs));
  return out;
}

Result<Model> Model::union_sub(const Model& m, const SubModelHandle& s) {
  Model out;
  ROR_TRY(out.try_extend_from(m.subs));
  ROR_TRY(out.try_extend_from(std::span<const SubModelHandle>(&s, 1)));
  return out;
}

// `s` goes in first, so if `m` already lists it, it moves to the front: s with [y, s] gives [s,
// y].
Result<Model> Model::union_sub_first(const SubModelHandle& s, const Model& m) {
  Model out;
  ROR_TRY(out.add_sub(s));
  ROR_TRY(out.try_extend_from(m.subs));
  return out;
}

Result<Model> Model::union_subs(const SubModelHandle& a, const SubModelHandle& b) {
  Model out;
  ROR_TRY(out.add_sub(a));
  if (!same(a, b)) ROR_TRY(out.add_sub(b));
  return out;
}

std::vector<std::string> Model::primal_vars() const {
  std::vector<std::string> all;
  for (const auto& h : subs) {
    std::vector<std::string> v = h.read()->payload().primal_vars();
    std::move(v.begin(), v.end(), std::back_inserter(all));
  }
  return union_names(std::move(all));
}

std::vector<std::string> Model::dual_vars() const {
  std::vector<std::string> all;
  for (const auto& h : subs) {
    std::vector<std::string> v = h.read()->payload().dual_vars();
    std::move(v.begin(), v.end(), std::back_inserter(all));
  }
  return union_names(std::move(all));
}

// A sub-model that has no dual for `v` is passed over, so the answer depends on model order when
// several pair the same name.
std::optional<std::string> Model::dual_of(std::string_view v) const {
  for (const auto& h : subs)
    if (auto d = h.read()->dual_of(v)) return d;
  return std::nullopt;
}

Model Model::filter(Physics tag) const {
  Model out;
  for (const auto& h : subs) {
    const std::vector<Physics> tags = h.read()->payload().physics();
    // Appends without check_push, since a selection from parts on one registry is still on one
    // registry. The result starts with its own empty pattern cells.
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) out.subs.push_back(h);
  }
  return out;
}

Result<FiniteElementSpace> Model::fespace() const {
  FiniteElementSpace out;
  for (const auto& h : subs) {
    auto g = h.read();
    // Sub-models without a behaviour, for which as_behavior gives null, contribute no sub-space. A
    // behaviour handle listed twice contributes its sub-space twice.
    if (const Behavior* b = g->payload().as_behavior()) out.subs.push_back(b->behavior_fespace());
  }
  if (out.subs.empty()) return fail("Model.fespace: the model has no domain sub-model to integrate on");
  return out;
}

Result<SubModelHandle> Model::sole_constraint() const {
  std::optional<SubModelHandle> found;
  for (const auto& h : subs) {
    const bool is_constraint = h.read()->payload().as_constraint() != nullptr;
    if (!is_constraint) continue;
    // Counts list entries, not identities: the same constraint handle listed twice is refused as
    // several.
    if (found)
      return fail(
          "constraint_rhs: model holds several constraint sub-models; call it on a single-constraint model (e.g. the "
          "`dirichlet` / `mpc` object)");
    found = h;
  }
  if (!found) return fail("constraint_rhs: model holds no constraint sub-model");
  return *found;
}

std::string Model::dump(const DumpOptions& o) const { return dump_parts(o); }

}  // namespace ror
