// One tabulated curve: strictly increasing abscissas (no NaN; infinities
// are accepted), one sample value per abscissa, all of one kind, linearly
// interpolated between samples, with an out-of-range policy and two
// optional names of physical types.
//
// Invariants, established by `create` and re-checked by `from_parts` (the
// archive reader): at least one sample, as many values as abscissas,
// strictly increasing abscissas, every value of the first value's kind,
// and for field curves every sample on the first sample's support handle
// (identity) with its number of components; an ordinate type only on a
// scalar curve. Every query relies on them.
//
// A curve is a plain value without a lock; inside an `Evolution` it lives
// behind a handle whose reader-writer lock guards it. Only the two type
// names change after construction.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "containers/evolution/sub_value.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"

namespace ror {

class SubEvolution {
 public:
  static constexpr const char* kHandleName = "SubEvolution";

  using Sample = std::pair<double, SubValue>;

  // Sorts the samples by abscissa (stable) and checks them, first failure
  // first: "SubEvolution requires at least one sample", "SubEvolution: NaN
  // abscissa (sample {})", "SubEvolution: duplicate abscissa {} (samples {}
  // and {})" (those three refuse the values given: argument errors, the
  // samples named by their positions as given), "SubEvolution: mixed
  // value kinds ({} and {})", "SubEvolution: node|element values must
  // share the same support and components". Both type names are absent.
  static Result<SubEvolution> create(std::vector<Sample> samples, OutOfRange policy);
  // The same for (abscissa, number) samples, with the same checks and
  // messages, sorting the pairs themselves (a curve of millions of
  // samples from an array).
  static Result<SubEvolution> create_scalars(std::vector<std::pair<double, double>> samples, OutOfRange policy);

  // A curve from stored parts, with every invariant checked (nothing is
  // sorted: unsorted abscissas are refused). Messages start with
  // "SubEvolution: " and name the broken invariant.
  static Result<SubEvolution> from_parts(std::vector<double> abscissas, std::vector<SubValue> values,
                                         OutOfRange policy, std::optional<std::string> abscissa_type,
                                         std::optional<std::string> ordinate_type);

  std::size_t size() const { return abscissas_.size(); }
  std::span<const double> abscissas() const { return abscissas_; }
  const std::vector<SubValue>& values() const { return values_; }
  OutOfRange out_of_range() const { return policy_; }
  const std::optional<std::string>& abscissa_type() const { return abscissa_type_; }
  const std::optional<std::string>& ordinate_type() const { return ordinate_type_; }
  // The kind of the first value.
  ValueKind kind() const { return kind_of(values_.front()); }

  // The value at x: a copy of a stored value on an exact hit or at a
  // clamped end, else the blend of the two samples around x (or of the end
  // interval when extrapolating). An absent policy is the curve's own.
  // "evolution: abscissa {} is outside the tabulated range [{}, {}]" under
  // "error"; a NaN x is refused under every policy.
  Result<SubValue> interpolate(double x, std::optional<OutOfRange> policy) const;
  // The same for a number curve: "evolution: a field can only be mapped
  // through a scalar-valued evolution" for a field value.
  Result<double> eval_scalar(double x, std::optional<OutOfRange> policy) const;
  // A copy of sample i: "SubEvolution: frame {} out of range (len={})".
  Result<SubValue> value_at(std::size_t i) const;

  void set_abscissa_type(std::optional<std::string> name) { abscissa_type_ = std::move(name); }
  // A name on a field curve: "ordinate type applies to scalar evolutions
  // only (this one is {})", the curve unchanged. No name always clears.
  Status set_ordinate_type(std::optional<std::string> name);

  // Every value of the component named by the abscissa type, looked up on
  // this scalar curve, as a new one-component zone on the input's support
  // (named by the ordinate type, or "value"). Rows run on the global pool;
  // the first failure stops the mapping. See field_map.cpp.
  Result<SubNodeField> interpolate_field(const SubNodeField& field, std::optional<OutOfRange> policy) const;
  Result<SubElementField> interpolate_field(const SubElementField& field, std::optional<OutOfRange> policy) const;

  // "SubEvolution: 3 sample(s), scalar value(s), out_of_range=error"
  std::string display() const;
  // SubEvolution { samples: 3, kind: "scalar", out_of_range: "error" }
  std::string debug(bool pretty) const;
  // The display line, then a table of (abscissa, value) rows.
  std::string dump(const DumpOptions& o) const;

 private:
  SubEvolution(std::vector<double> abscissas, std::vector<SubValue> values, OutOfRange policy)
      : abscissas_(std::move(abscissas)), values_(std::move(values)), policy_(policy) {}

  std::vector<double> abscissas_;
  std::vector<SubValue> values_;
  OutOfRange policy_ = OutOfRange::Error;
  std::optional<std::string> abscissa_type_;
  std::optional<std::string> ordinate_type_;
};

using SubEvolutionHandle = Handle<SubEvolution>;

}  // namespace ror
