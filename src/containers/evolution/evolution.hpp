// The multi-zone evolution: an ordered list of shared curve handles, one
// per zone, all of one value kind, with an out-of-range policy of its own
// that its queries use when the caller gives none (the curves' own
// policies never apply to evolution queries).
//
// A field evolution holds one curve per zone of the fields it was built
// from: the k-th zone on a support at every step forms the k-th curve on
// that support. Frame i regroups the i-th sample of every curve into one
// field; it is meaningful for the whole evolution when every curve has
// the same abscissa grid (`shared_abscissas`).
//
// Fresh evolutions of the aggregate operations (merge, unions, subsets)
// carry the policy "error"; their parts keep their own. Operations read
// one part at a time under its shared lock; the type-name setters take
// each part's exclusive lock in turn.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/aggregate.hpp"
#include "containers/element_field.hpp"
#include "containers/evolution/sub_evolution.hpp"
#include "containers/node_field.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"

namespace ror {

class Evolution : public Aggregate<SubEvolution, Evolution> {
 public:
  static constexpr const char* kName = "Evolution";
  static constexpr const char* kPartNoun = "sub-evolution(s)";

  // The policy of queries that give none.
  OutOfRange out_of_range = OutOfRange::Error;

  Evolution() = default;

  // Steps in the caller's order; abscissas are sorted per curve.
  static Result<Evolution> from_scalars(std::span<const std::pair<double, double>> steps, OutOfRange policy);
  // One curve per zone of the first step's field. At every step, the zone
  // paired with the k-th zone of the first step on support S is that
  // step's k-th zone on S (identity of the support). Node fields: a step
  // without such a zone gives the sample node by node, each (node,
  // component) of the first step's zone read from the step as `value`
  // reads it, so frames holding the same nodes in zones built otherwise
  // (a POI1 of every node, a solve's zones) are accepted; a pair the step
  // lacks fails with "{op}: the step at {t} has no value at node {} for
  // component {}, which the first step holds". Element fields are paired
  // by support only ("{op}: the step at {t} has no zone on the support of
  // zone {} of the first step …"). Zones of later steps holding more are
  // ignored. Every zone is copied once per step.
  static Result<Evolution> from_node_fields(std::span<const std::pair<double, const NodeField*>> steps,
                                            OutOfRange policy);
  static Result<Evolution> from_element_fields(std::span<const std::pair<double, const ElementField*>> steps,
                                               OutOfRange policy);

  // Admission: every part of one kind, "Evolution: cannot mix {} and {}
  // sub-evolutions" (the first part's kind, then the candidate's).
  Status check_push(const SubEvolutionHandle& part) const;
  // s1, then s2 unless it is the same handle (a fresh evolution).
  static Result<Evolution> union_subs(const SubEvolutionHandle& s1, const SubEvolutionHandle& s2);

  // The kind of the first part; "Evolution: empty evolution" without part.
  Result<ValueKind> kind() const;
  // The first part's names (absent without part).
  std::optional<std::string> abscissa_type() const;
  std::optional<std::string> ordinate_type() const;
  // On every part, in order; the ordinate setter stops at the first
  // refusal, the parts before it keeping the new name.
  void set_abscissa_type(const std::optional<std::string>& name) const;
  Status set_ordinate_type(const std::optional<std::string>& name) const;

  // The first part's abscissas, provided every part has exactly the same
  // ("Evolution: empty evolution", "Evolution: sub-evolutions have
  // different abscissa grids — a frame index is ambiguous").
  Result<std::vector<double>> shared_abscissas() const;
  // Copies of sample i of every part, regrouped: "Evolution: expected
  // node-field values" / "... element-field values", the frame errors of
  // the parts, and "mismatched Coords" for node zones on two registries.
  Result<NodeField> node_frame(std::size_t i) const;
  Result<ElementField> element_frame(std::size_t i) const;

  using Interpolated = std::variant<std::vector<double>, NodeField, ElementField>;
  // Every part at x under the given policy or the evolution's own: one
  // number per part, or the zones regrouped into one field.
  Result<Interpolated> interpolate(double x, std::optional<OutOfRange> policy) const;

  // A field mapped through the single scalar curve of this evolution,
  // zone by zone in parallel (field_map.cpp); an absent policy is the
  // evolution's own.
  Result<NodeField> interpolate_node_field(const NodeField& field, std::optional<OutOfRange> policy) const;
  Result<ElementField> interpolate_element_field(const ElementField& field, std::optional<OutOfRange> policy) const;

  // "Evolution: 2 sub-evolution(s) [#1f20a8, #1f2b10]"
  std::string display() const { return display_head(); }
  // The display line, then each part's dump under "── [i] <SubEvolution #..> ──".
  std::string dump(const DumpOptions& o) const;
};

// The kind of one part, read under its shared lock.
ValueKind part_kind(const SubEvolutionHandle& part);

}  // namespace ror
