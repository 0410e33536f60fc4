/*
 * Builds tabulated curves and evaluates them at an abscissa. Whichever builder is used, a curve
 * ends up with abscissas and values as parallel, non-empty arrays, abscissas strictly increasing,
 * values of one kind and, for fields, on one support. Two builders sort what they are given, while
 * from_parts refuses input that is not already in order. Interpolation rests on these rules
 * without checking them again: it reads the end samples directly, bisects, and divides by the gap
 * between neighbours.
 */
#include "containers/evolution/sub_evolution.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"

namespace ror {

namespace {

// Field samples must share the first sample's support handle and count of
// components; names are not compared (a blend compares them).
template <class Z>
bool same_layout(const SubValue& first, const SubValue& other) {
  // std::get throws on the wrong alternative, so both samples must already be known to hold a Z;
  // check_values compares the kinds of all values before it calls this.
  const Z& a = std::get<Z>(first);
  const Z& b = std::get<Z>(other);
  return a.same_support(b) && a.component_count() == b.component_count();
}

// The checks of steps 5 and 6 of construction, over values in sample order.
Status check_values(std::span<const SubValue> values) {
  // Needs at least one value; the builders refuse empty input before they get here.
  const ValueKind kind = kind_of(values.front());
  for (const SubValue& v : values)
    if (kind_of(v) != kind)
      return fail("SubEvolution: mixed value kinds ({} and {})", kind_name(kind), kind_name(kind_of(v)));
  // Comparing with sample 0 is enough, as sharing its support and component count makes the
  // samples agree with each other. Scalars pass both tests untouched.
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (kind == ValueKind::Node && !same_layout<SubNodeField>(values[0], values[i]))
      return fail("SubEvolution: node values must share the same support and components");
    if (kind == ValueKind::Element && !same_layout<SubElementField>(values[0], values[i]))
      return fail("SubEvolution: element values must share the same support and components");
  }
  return {};
}

// Refuses an empty list and NaN abscissas, puts the samples in abscissa
// order (a stable sort; samples given in order, as from an array, are not
// moved) and refuses a repeated abscissa. The refusals are of the values
// the caller gave (ValueError in Python) and name the samples by their
// positions as given.
template <class Pairs>
Status order_samples(Pairs& samples) {
  if (samples.empty()) return Error::argument("SubEvolution requires at least one sample");
  // This must come before any sorting: NaN compares false with everything, which breaks the
  // ordering that std::stable_sort requires.
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (std::isnan(samples[i].first)) return Error::argument(fmt::format("SubEvolution: NaN abscissa (sample {})", i));
  auto repeated = [&](std::size_t a, std::size_t b) {
    return Error::argument(fmt::format("SubEvolution: duplicate abscissa {} (samples {} and {})",
                                       num(samples[std::min(a, b)].first), std::min(a, b), std::max(a, b)));
  };
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  // is_sorted accepts equal neighbours, so the ordered path still needs its own scan for
  // duplicates.
  if (std::is_sorted(samples.begin(), samples.end(), before)) {
    for (std::size_t i = 0; i + 1 < samples.size(); ++i)
      if (samples[i].first == samples[i + 1].first) return repeated(i, i + 1);
    return {};
  }
  // The positions in abscissa order, then the samples moved once.
  std::vector<std::size_t> order(samples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return samples[a].first < samples[b].first; });
  // Sorting brings equal abscissas side by side, so neighbours suffice. Given 3, 1, 3 the order is
  // 1, 0, 2, and the last pair reports samples 0 and 2, the caller's positions. The scan reads
  // samples, so it has to finish before they are moved out.
  for (std::size_t k = 0; k + 1 < order.size(); ++k)
    if (samples[order[k]].first == samples[order[k + 1]].first) return repeated(order[k], order[k + 1]);
  Pairs sorted;
  sorted.reserve(samples.size());
  for (std::size_t i : order) sorted.push_back(std::move(samples[i]));
  samples = std::move(sorted);
  return {};
}

}  // namespace

Result<SubEvolution> SubEvolution::create(std::vector<Sample> samples, OutOfRange policy) {
  ROR_TRY(order_samples(samples));
  std::vector<double> xs;
  std::vector<SubValue> vs;
  xs.reserve(samples.size());
  vs.reserve(samples.size());
  for (Sample& s : samples) {
    xs.push_back(s.first);
    vs.push_back(std::move(s.second));
  }
  // Runs after sorting, so the reference sample is the one with the lowest abscissa, not the first
  // one given.
  ROR_TRY(check_values(vs));
  return SubEvolution(std::move(xs), std::move(vs), policy);
}

// Needs no check_values: every value is built from a double, so the kinds can't differ.
Result<SubEvolution> SubEvolution::create_scalars(std::vector<std::pair<double, double>> samples, OutOfRange policy) {
  ROR_TRY(order_samples(samples));
  std::vector<double> xs;
  std::vector<SubValue> vs;
  xs.reserve(samples.size());
  vs.reserve(samples.size());
  for (const auto& [x, y] : samples) {
    xs.push_back(x);
    vs.emplace_back(y);
  }
  return SubEvolution(std::move(xs), std::move(vs), policy);
}

// For arrays that already describe a finished curve: nothing is reordered, and disorder is an
// error instead of being repaired.
Result<SubEvolution> SubEvolution::from_parts(std::vector<double> abscissas, std::vector<SubValue> values,
                                              OutOfRange policy, std::optional<std::string> abscissa_type,
                                              std::optional<std::string> ordinate_type) {
  if (abscissas.empty() || values.empty()) return fail("SubEvolution: a curve needs at least one sample");
  if (abscissas.size() != values.size())
    return fail("SubEvolution: {} abscissa(s) for {} value(s)", abscissas.size(), values.size());
  for (double x : abscissas)
    if (!std::isfinite(x)) return fail("SubEvolution: abscissa {} is not a finite number", num(x));
  // The negated comparison refuses equal neighbours as well as decreasing ones; a zero gap would
  // make interpolate divide by zero.
  for (std::size_t i = 0; i + 1 < abscissas.size(); ++i)
    if (!(abscissas[i] < abscissas[i + 1]))
      return fail("SubEvolution: abscissas are not strictly increasing ({} then {})", num(abscissas[i]),
                  num(abscissas[i + 1]));
  ROR_TRY(check_values(values));
  SubEvolution out(std::move(abscissas), std::move(values), policy);
  out.abscissa_type_ = std::move(abscissa_type);
  // Goes through the setter so that a name on a field-valued curve is refused here too.
  ROR_TRY(out.set_ordinate_type(std::move(ordinate_type)));
  return out;
}

Result<SubValue> SubEvolution::interpolate(double x, std::optional<OutOfRange> policy) const {
  const OutOfRange p = policy.value_or(policy_);
  const std::size_t n = abscissas_.size();
  const std::span<const double> xs = abscissas_;
  // The bisection cannot order NaN: refuse it under every policy.
  if (std::isnan(x)) return fail("evolution: cannot interpolate at a NaN abscissa");
  const double x0 = xs[0], xn = xs[n - 1];
  if (x < x0 || x > xn) {
    if (p == OutOfRange::Error)
      return fail("evolution: abscissa {} is outside the tabulated range [{}, {}]", num(x), num(x0), num(xn));
    const bool below = x < x0;
    if (p == OutOfRange::Clamp) return below ? values_.front() : values_.back();
    // A single sample has no segment to extend, so its value holds everywhere.
    if (n == 1) return values_.front();
    // The end segment is prolonged with a weight outside [0, 1]: with abscissas 0 and 2, x = -1
    // gives -0.5 here, and x = 3 gives 1.5 below.
    if (below) return lerp(values_[0], values_[1], (x - x0) / (xs[1] - x0));
    return lerp(values_[n - 2], values_[n - 1], (x - xs[n - 2]) / (xn - xs[n - 2]));
  }
  // Keeps xs[base] <= x, true at the start because x >= xs[0], and ends on the last such sample.
  // With abscissas 0, 1, 2, 4 and x = 3, mid 2 moves base to 2, then mid 3 is rejected and base
  // stays 2.
  std::size_t base = 0, span = n;
  while (span > 1) {
    const std::size_t mid = base + span / 2;
    if (xs[mid] <= x) base = mid;
    span -= span / 2;
  }
  // Also what keeps the next step in bounds: x equal to the last abscissa, or a curve of one
  // sample, returns here, so a sample after base exists below.
  if (xs[base] == x) return values_[base];  // an exact hit is never blended
  const std::size_t i = xs[base] < x ? base + 1 : base;
  // In the example above i is 3 and the weight is (3 - 2) / (4 - 2) = 0.5.
  return lerp(values_[i - 1], values_[i], (x - xs[i - 1]) / (xs[i] - xs[i - 1]));
}

// The kind is tested on the result, so a range or NaN error from interpolate is reported before
// the refusal of a field-valued curve.
Result<double> SubEvolution::eval_scalar(double x, std::optional<OutOfRange> policy) const {
  SubValue v = ROR_TRY(interpolate(x, policy));
  if (const double* d = std::get_if<double>(&v)) return *d;
  return fail("evolution: a field can only be mapped through a scalar-valued evolution");
}

// The index counts samples in abscissa order, which may differ from the order in which they were
// given.
Result<SubValue> SubEvolution::value_at(std::size_t i) const {
  if (i >= values_.size()) return fail("SubEvolution: frame {} out of range (len={})", i, values_.size());
  return values_[i];
}

// An absent name clears the type and is accepted for every kind. A refusal leaves the current name
// as it was.
Status SubEvolution::set_ordinate_type(std::optional<std::string> name) {
  if (name && kind() != ValueKind::Scalar)
    return fail("ordinate type applies to scalar evolutions only (this one is {})", kind_name(kind()));
  ordinate_type_ = std::move(name);
  return {};
}

}  // namespace ror
