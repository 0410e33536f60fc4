/*
 * Maps the quadrature rules to text and back, and fetches a rule's points and weights from the
 * element kind. A parsed name comes back as an index that is cast straight to the enum, so both
 * name arrays must keep the order of the enum values.
 */
#include "atoms/quadrature.hpp"

#include "atoms/element_kind.hpp"
#include "core/format.hpp"

namespace ror {

namespace {

constexpr std::string_view kNames[kQuadratureRuleCount] = {"GAUSS", "REDUCED"};
constexpr std::string_view kDebugNames[kQuadratureRuleCount] = {"Gauss", "Reduced"};

}  // namespace

constexpr OptionTable kQuadratureRuleOption{"quadrature rule", kNames};

std::string_view name(QuadratureRule r) {
  ROR_ASSERT(static_cast<std::size_t>(r) < kQuadratureRuleCount);
  return kNames[static_cast<std::size_t>(r)];
}

std::string_view debug_name(QuadratureRule r) {
  ROR_ASSERT(static_cast<std::size_t>(r) < kQuadratureRuleCount);
  return kDebugNames[static_cast<std::size_t>(r)];
}

Result<QuadratureRule> parse_quadrature_rule(std::string_view text) {
  auto i = ROR_TRY(parse_option_or_error(kQuadratureRuleOption, text));
  return static_cast<QuadratureRule>(i);
}

Result<QuadraturePoints> points(QuadratureRule rule, ElementType type) {
  // Must come before the lookup: the last line would otherwise ask POI1 for a rule.
  if (type == ElementType::POI1) return fail("quadrature {} is not defined for {}", name(rule), name(type));
  const ElementKind& k = kind(type);
  return rule == QuadratureRule::GAUSS ? k.gauss() : k.reduced();
}

}  // namespace ror
