// Linear relations Σ a_j·u_j = g_r between unknowns, offered one at a time
// and kept in reduced form by Gauss–Jordan elimination, so that every kept
// relation solves for its own pivot unknown in terms of unknowns that no
// relation solves for:
//   u_p = Σ w_j·u_j + Σ β_k·g_k      (j: free unknowns, k: relation numbers)
// A relation that, once the kept ones are substituted into it, has no term
// left (every coefficient within kCancelled of the magnitudes of the parts
// it was summed from) is redundant: it holds only if its value equals
// the same combination of the earlier values, g_r = Σ γ_k·g_k, which the
// solvers check against the load they are given (the same (node, variable)
// imposed twice is the common case: γ = a_r / a_k).
//
// The pivot of a new relation is, among its remaining terms, one that no
// kept relation mentions when there is one (the largest coefficient, the
// later term on a tie, magnitudes compared as bit patterns), otherwise the
// largest of the others, which are then eliminated from the kept relations.
// Relations that share no unknown (imposed values, independent ties) cost
// one pass over their terms.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ror {

// Values of redundant relations agree when they differ by at most this
// share of the larger: the same value written twice, or computed two ways.
inline constexpr double kRedundantAgree = 1e-12;

class RelationReducer {
 public:
  using Terms = std::vector<std::pair<std::size_t, double>>;  // (unknown, coefficient)

  struct Outcome {
    // The pivot unknown of a kept relation; empty for a redundant one.
    std::optional<std::size_t> pivot;
    // Redundant: g_r must equal Σ γ_k·g_k over these (relation, γ_k).
    Terms combination;
  };

  // Offers relation `r` (numbers increase from call to call) with its terms
  // in order, repeated unknowns summed, zero coefficients dropped.
  Outcome offer(std::size_t r, const Terms& terms);

  // The kept relations, as (pivot, masters (unknown, w), offsets (relation,
  // β)), in the order they were kept.
  struct Expression {
    std::size_t pivot = 0;
    Terms masters;
    Terms offsets;
  };
  std::vector<Expression> expressions() const;
  bool is_pivot(std::size_t unknown) const { return pivot_row_.contains(unknown); }

 private:
  // A kept relation normalised to u_p + Σ c_j·u_j = Σ β_k·g_k.
  struct Row {
    std::size_t pivot = 0;
    std::unordered_map<std::size_t, double> c;  // without the pivot
    std::unordered_map<std::size_t, double> beta;
  };
  std::vector<Row> rows_;
  std::unordered_map<std::size_t, std::size_t> pivot_row_;            // unknown → its row
  std::unordered_map<std::size_t, std::vector<std::size_t>> mentions_;  // unknown → rows with it in c
};

}  // namespace ror
