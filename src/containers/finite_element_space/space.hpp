// Finite-element spaces: the multi-zone discretisation of a mesh, an
// ordered list of shared sub-space handles (normally one per sub-mesh).
//
// A space is an aggregate: unions deduplicate by handle identity, the
// in-place appends do not, and nothing requires the sub-spaces to share
// one registry (only `mesh()` needs that). The space has no lock of its
// own; its owner guards it. Operations take one sub-space's read lock at a
// time and release it before the next.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "core/aggregate.hpp"
#include "atoms/interpolation.hpp"
#include "atoms/quadrature.hpp"
#include "containers/finite_element_space/element.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"

namespace ror {

// The (interpolation, quadrature) pair chosen for one sub-mesh.
using SpaceChoice = std::pair<Interpolation, QuadratureRule>;

class FiniteElementSpace : public Aggregate<SubFiniteElementSpace, FiniteElementSpace> {
 public:
  static constexpr const char* kName = "FiniteElementSpace";
  static constexpr const char* kPartNoun = "subspace(s)";

  // One new sub-space per sub-mesh of the mesh, in order, sub-mesh k with
  // pair k (a sub-mesh listed twice gives two sub-spaces). Fails with
  //   "FiniteElementSpace: mesh has no submesh"
  //   "FiniteElementSpace: {} (interpolation, quadrature) pair(s) supplied for {} submesh(es)"
  // or the first sub-space's refusal; the sub-meshes before the refused
  // one stay sealed.
  static Result<FiniteElementSpace> with(const Mesh& mesh, std::span<const SpaceChoice> choices);
  // `with` with (LAGRANGE1, GAUSS) on every sub-mesh.
  static Result<FiniteElementSpace> lagrange1(const Mesh& mesh);

  // a, then b unless it is the same sub-space.
  static FiniteElementSpace union_subs(const SubFiniteElementSpaceHandle& a, const SubFiniteElementSpaceHandle& b);

  // The elements of sub-space i, or "index {} out of bounds (len={})".
  Result<ElementIter> elements(std::size_t i) const;

  // A new mesh over the sub-spaces' sub-meshes in order, each sub-mesh
  // once; "mismatched Coords" when they lie on different registries. An
  // empty space gives an empty mesh.
  Result<Mesh> mesh() const;

  // "FiniteElementSpace: 5 subspace(s) [#a1b2c3, #d4e5f6, #789abc, … +2]"
  std::string display() const;
  // The display line, then each sub-space's dump under a
  // "── [i] <SubFiniteElementSpace #..> ──" line, indented by two spaces.
  std::string dump(const DumpOptions& o) const;
};

}  // namespace ror
