#include "ops/solver/relations.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "models/kinds/constraint/frame.hpp"

namespace ror {

namespace {

// |a| as a total order over bit patterns: NaN above infinity above every
// number.
std::uint64_t magnitude_bits(double a) { return std::bit_cast<std::uint64_t>(a) & 0x7FFFFFFFFFFFFFFFull; }

}  // namespace

RelationReducer::Outcome RelationReducer::offer(std::size_t r, const Terms& terms) {
  // The relation's terms in order of first appearance, summed per unknown.
  // Each coefficient beside the sum of its parts' magnitudes (the terms
  // given, the products substituted), by which its cancellation is told.
  std::vector<std::size_t> order;
  std::unordered_map<std::size_t, double> row, parts;
  for (const auto& [j, a] : terms) {
    auto [it, fresh] = row.emplace(j, a);
    if (fresh) order.push_back(j);
    else it->second += a;
    parts[j] += std::fabs(a);
  }
  std::unordered_map<std::size_t, double> beta{{r, 1.0}};
  // Substitute the kept relations whose pivots appear (their rows mention
  // no other pivot, so one pass suffices).
  const std::vector<std::size_t> original = order;
  for (const std::size_t j : original) {
    const auto p = pivot_row_.find(j);
    if (p == pivot_row_.end()) continue;
    const double f = row[j];
    row.erase(j);
    if (f == 0.0) continue;
    const Row& kept = rows_[p->second];
    for (const auto& [m, c] : kept.c) {
      auto [it, fresh] = row.emplace(m, 0.0);
      if (fresh) order.push_back(m);
      it->second -= f * c;
      parts[m] += std::fabs(f * c);
    }
    for (const auto& [k, b] : kept.beta) beta[k] -= f * b;
  }
  // What is left, in order, without cancelled terms.
  std::vector<std::pair<std::size_t, double>> left;
  for (const std::size_t j : order) {
    const auto it = row.find(j);
    if (it == row.end() || pivot_row_.contains(j)) continue;
    // A coefficient within round-off of its own parts (the cut-off every
    // path applies to a sum) is what is left of a cancellation. One given
    // as it is, however small beside the relation's others, is the
    // relation's: the saddle point reads it, and the unknowns of a model in
    // other units (D·A·D) give coefficients 1e16 apart.
    if (!(std::fabs(it->second) > kCancelled * parts[j]) && std::isfinite(it->second)) continue;
    left.emplace_back(j, it->second);
  }
  Outcome out;
  if (left.empty()) {
    for (const auto& [k, b] : beta)
      if (k != r && b != 0.0) out.combination.emplace_back(k, -b);
    std::sort(out.combination.begin(), out.combination.end());
    return out;
  }
  // The pivot: an unknown no kept relation mentions, else any.
  std::optional<std::size_t> pick;
  for (int pass = 0; pass < 2 && !pick; ++pass)
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (pass == 0 && mentions_.contains(left[i].first)) continue;
      if (!pick || magnitude_bits(left[i].second) >= magnitude_bits(left[*pick].second)) pick = i;
    }
  const std::size_t q = left[*pick].first;
  const double aq = left[*pick].second;
  Row fresh;
  fresh.pivot = q;
  for (const auto& [j, a] : left)
    if (j != q) fresh.c.emplace(j, a / aq);
  for (const auto& [k, b] : beta)
    if (b != 0.0) fresh.beta.emplace(k, b / aq);
  // Eliminate q from the kept relations that mention it.
  if (const auto m = mentions_.find(q); m != mentions_.end()) {
    const std::vector<std::size_t> holders = std::move(m->second);
    mentions_.erase(m);
    for (const std::size_t t : holders) {
      Row& kept = rows_[t];
      const auto it = kept.c.find(q);
      if (it == kept.c.end()) continue;
      const double f = it->second;
      kept.c.erase(it);
      for (const auto& [j, c] : fresh.c) {
        auto [jt, added] = kept.c.emplace(j, 0.0);
        if (added) mentions_[j].push_back(t);
        jt->second -= f * c;
      }
      for (const auto& [k, b] : fresh.beta) kept.beta[k] -= f * b;
    }
  }
  const std::size_t index = rows_.size();
  for (const auto& [j, c] : fresh.c) mentions_[j].push_back(index);
  pivot_row_.emplace(q, index);
  rows_.push_back(std::move(fresh));
  out.pivot = q;
  return out;
}

std::vector<RelationReducer::Expression> RelationReducer::expressions() const {
  std::vector<Expression> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) {
    Expression e;
    e.pivot = row.pivot;
    for (const auto& [j, c] : row.c)
      if (c != 0.0) e.masters.emplace_back(j, -c);
    for (const auto& [k, b] : row.beta)
      if (b != 0.0) e.offsets.emplace_back(k, b);
    // A fixed order, whatever the hash tables' order.
    std::sort(e.masters.begin(), e.masters.end());
    std::sort(e.offsets.begin(), e.offsets.end());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ror
