// Models: the ordered list of shared sub-model handles that the assembler,
// the solvers and the field operators work on, with one cached assembly
// pattern per matrix kind.
//
// The same handle may occur more than once (add_sub, add_subs and subset
// do not deduplicate; the unions do, by handle identity). Every sub-model
// of a model lives on one node registry: a sub-model on another registry
// is refused with "mismatched Coords", since the model's matrices would
// otherwise merge unrelated nodes that happen to share an id.
//
// Pattern cells: empty when a model is made or loaded, filled once by the
// assembler, emptied (all four) by every in-place append. Copies start
// empty. Queries read one sub-model at a time under its read lock and
// never hold two sub-model locks together.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/aggregate.hpp"
#include "containers/finite_element_space/space.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"
#include "atoms/named_options.hpp"
#include "models/sub_model.hpp"
#include "core/once_cell.hpp"

namespace ror {

// The compressed-row structure the assembler caches per matrix kind.
struct AssemblyPattern;

class Model : public Aggregate<SubModel, Model> {
 public:
  static constexpr const char* kName = "Model";
  static constexpr const char* kPartNoun = "sub-model(s)";

  using PatternCell = OnceCell<std::shared_ptr<const AssemblyPattern>>;
  // Stiffness, Mass, Geometric, Tangent. A cache: the assembler fills a
  // cell through a model it only reads.
  mutable std::array<PatternCell, kMatrixKindCount> patterns;

  Model() = default;

  // A model holding `sub` alone, in a new handle.
  static Model single(SubModel sub);
  // One sub-model per sub-space of `space`, in its order, each built by
  // `build` and put in a new handle; the first failure is returned and
  // nothing is kept. A space without sub-spaces gives an empty model.
  static Result<Model> spanning(const FiniteElementSpace& space,
                                FunctionRef<Result<SubModel>(const SubFiniteElementSpaceHandle&)> build);

  // ---- the aggregate ------------------------------------------------------
  // Sub-models on the model's registry ("mismatched Coords"); a sub-model
  // on no registry is always admitted. A constraint whose relations would
  // share a multiplier with another constraint's is refused
  // (check_distinct_multipliers).
  Status check_push(const SubModelHandle& sub) const;
  // Appends the handle (shared, no duplicate test) and empties the
  // pattern cells.
  Status add_sub(SubModelHandle sub);
  Status add_subs(const Model& other);
  // Appends each handle not yet listed (by identity), emptying the cells
  // when anything was appended.
  Status try_extend_from(std::span<const SubModelHandle> subs_in);
  static Result<Model> merge(const Model& a, const Model& b);
  static Result<Model> union_sub(const Model& m, const SubModelHandle& s);
  static Result<Model> union_sub_first(const SubModelHandle& s, const Model& m);
  // a, then b unless it is the same handle.
  static Result<Model> union_subs(const SubModelHandle& a, const SubModelHandle& b);
  void drop_patterns();

  // ---- queries ---------------------------------------------------------------
  // The sub-models' names in model order, each once (first position kept).
  std::vector<std::string> primal_vars() const;
  std::vector<std::string> dual_vars() const;
  // The dual of the first sub-model that pairs one with `v`.
  std::optional<std::string> dual_of(std::string_view v) const;
  // The sub-models whose physics tags contain `tag` (shared, in order).
  Model filter(Physics tag) const;
  // The behaviour sub-spaces in model order (not deduplicated): "Model::
  // fespace: model has no domain sub-model to integrate on" when none.
  Result<FiniteElementSpace> fespace() const;
  // The only constraint sub-model: "constraint_rhs: model holds several
  // constraint sub-models; ..." or "constraint_rhs: model holds no
  // constraint sub-model".
  Result<SubModelHandle> sole_constraint() const;

  // ---- text forms -----------------------------------------------------------------
  // "Model: 5 sub-model(s) [#a1b2c3, #d4e5f6, #789abc, … +2]"
  std::string display() const { return display_head(); }
  // The display line, then each sub-model's dump under a
  // "── [i] <SubModel #..> ──" line, indented by two spaces.
  std::string dump(const DumpOptions& o) const;
};

// Names without repetition, each at its first position.
std::vector<std::string> union_names(std::vector<std::string> names);

}  // namespace ror
