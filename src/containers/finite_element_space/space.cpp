/*
 * Builds a space from a mesh, one newly tabulated sub-space per sub-mesh, and leads back from a
 * space to its elements and its mesh. `lagrange1` only fills in the choices and goes through
 * `with`, which checks the counts before it builds. Sub-spaces and sub-meshes are told apart by
 * handle identity, not by content.
 */
#include "containers/finite_element_space/space.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/format.hpp"

namespace ror {

Result<FiniteElementSpace> FiniteElementSpace::with(const Mesh& mesh, std::span<const SpaceChoice> choices) {
  if (mesh.empty()) return Error::message("FiniteElementSpace: mesh has no submesh");
  if (choices.size() != mesh.size())
    return fail("FiniteElementSpace: {} (interpolation, quadrature) pair(s) supplied for {} submesh(es)",
                choices.size(), mesh.size());
  FiniteElementSpace out;
  out.subs.reserve(mesh.size());
  for (std::size_t k = 0; k < mesh.size(); ++k) {
    auto sub = ROR_TRY(SubFiniteElementSpace::create(mesh.subs[k], choices[k].first, choices[k].second));
    out.subs.push_back(SubFiniteElementSpaceHandle::adopt(std::move(sub)));
  }
  return out;
}

Result<FiniteElementSpace> FiniteElementSpace::lagrange1(const Mesh& mesh) {
  const std::vector<SpaceChoice> choices(mesh.size(), {Interpolation::LAGRANGE1, QuadratureRule::GAUSS});
  return with(mesh, choices);
}

FiniteElementSpace FiniteElementSpace::union_subs(const SubFiniteElementSpaceHandle& a,
                                                  const SubFiniteElementSpaceHandle& b) {
  FiniteElementSpace out;
  out.subs.push_back(a);
  if (!same(a, b)) out.subs.push_back(b);
  return out;
}

Result<ElementIter> FiniteElementSpace::elements(std::size_t i) const {
  auto h = ROR_TRY(get(i));
  const std::size_t count = h.read()->cell_count();
  // The count was read while `h` was still valid; the move comes last.
  return ElementIter(std::move(h), count);
}

Result<Mesh> FiniteElementSpace::mesh() const {
  Mesh out;
  for (const auto& h : subs) {
    SubMeshHandle m = h.read()->submesh();
    bool present = false;
    // Sub-spaces over sub-meshes A, B, A give the mesh A, B: the first appearance fixes the order,
    // and the later A is skipped.
    for (const auto& s : out.subs) present = present || same(s, m);
    if (!present) ROR_TRY(out.add_sub(std::move(m)));
  }
  return out;
}

std::string FiniteElementSpace::display() const { return display_head(); }

std::string FiniteElementSpace::dump(const DumpOptions& o) const { return dump_parts(o); }

}  // namespace ror
