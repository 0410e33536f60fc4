#include "containers/evolution/sub_value.hpp"

#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

constexpr std::string_view kKindNames[] = {"scalar", "node", "element"};
constexpr std::string_view kPolicyNames[] = {"error", "clamp", "extrapolate"};

// Both zones on one support, with the same set of names (in any order).
template <class Z>
Status check_same_components(const Z& a, const Z& b) {
  if (!a.same_support(b)) return fail("check_same_components: operands are not on the same support");
  bool same = a.component_count() == b.component_count();
  for (std::size_t i = 0; same && i < a.component_count(); ++i)
    same = has_component(b.components(), a.components()[i]);
  if (!same)
    return fail("check_same_components: mismatched components ({} vs {})", quoted_names(a.components()),
                quoted_names(b.components()));
  return {};
}

// A copy of z with every value multiplied by `factor`, in parallel pieces
// of at least 256 values.
template <class Z>
Z scaled(const Z& z, double factor) {
  Z out = z;
  std::span<double> v = out.values_mut();
  par::for_each_piece(v.size(), par::kMinItems, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) v[i] *= factor;
  });
  return out;
}

template <class Z>
Result<SubValue> blend(const Z& a, const Z& b, double t) {
  ROR_TRY(check_same_components(a, b));
  const Z sa = scaled(a, 1.0 - t);
  const Z sb = scaled(b, t);
  return SubValue(ROR_TRY(sa.merge_components(sb, Binary::add())));
}

}  // namespace

constexpr OptionTable kOutOfRangeOption{"out_of_range policy", kPolicyNames};

std::string_view kind_name(ValueKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

std::string_view policy_name(OutOfRange p) { return kPolicyNames[static_cast<std::size_t>(p)]; }

Result<SubValue> lerp(const SubValue& a, const SubValue& b, double t) {
  if (a.index() != b.index()) return fail("evolution: cannot interpolate between values of different kinds");
  if (const double* x = std::get_if<double>(&a)) {
    // Each product rounded on its own, then the sum (no fused multiply-add:
    // the build keeps contraction off).
    const double p = (1.0 - t) * *x;
    const double q = t * std::get<double>(b);
    return SubValue(p + q);
  }
  if (const auto* x = std::get_if<SubNodeField>(&a)) return blend(*x, std::get<SubNodeField>(b), t);
  return blend(std::get<SubElementField>(a), std::get<SubElementField>(b), t);
}

}  // namespace ror
