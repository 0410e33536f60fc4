/*
 * Evaluates a field basis at a reference point, either with the element kind's own Lagrange
 * functions or with the cubic Hermite formulas held here. The public evaluators differ only in the
 * Evaluation they pass on: the `_into` forms go straight to evaluate_into, while the others let
 * evaluate size a vector first. Both routes run check before an output length or a coordinate is
 * used, because neither means anything for a refused pair.
 */
#include "atoms/interpolation.hpp"

#include "atoms/element_kind.hpp"
#include "core/format.hpp"

namespace ror {

namespace {

constexpr std::string_view kNames[kInterpolationCount] = {"LAGRANGE1", "LAGRANGE2", "HERMITE3", "MODEL_EMBEDDED"};
constexpr std::string_view kDebugNames[kInterpolationCount] = {"Lagrange1", "Lagrange2", "Hermite3",
                                                               "ModelEmbedded"};
// Each number is the position in kNames of the name the alias stands for, so both must change
// together.
constexpr OptionAlias kAliases[] = {
    {"LAG1", 0}, {"LAG2", 1}, {"HER3", 2}, {"MODELEMBEDDED", 3}, {"EMBEDDED", 3},
};

// A value and a slope at each of the two SEG2 nodes.
constexpr std::size_t kHermiteCount = 4;

// What an evaluation is asked for; names the missing table in the
// MODEL_EMBEDDED refusal.
enum class Evaluation { Values, FirstDerivatives, SecondDerivatives };

std::string_view what(Evaluation e) {
  switch (e) {
    case Evaluation::Values: return "shape functions";
    case Evaluation::FirstDerivatives: return "reference derivatives";
    case Evaluation::SecondDerivatives: return "second derivatives";
  }
  return {};
}

// HERMITE3 gives 4 values whatever is asked. A Lagrange gradient holds one value per node and
// reference direction, so TRI6 needs 6 × 2 = 12.
std::size_t output_length(Interpolation interpolation, ElementType type, Evaluation e) {
  const std::size_t n = shape_count(interpolation, type);
  if (e == Evaluation::FirstDerivatives && interpolation != Interpolation::HERMITE3)
    return n * kind(type).topological_dim();
  return n;
}

// Cubic Hermite functions on [-1, 1], in the order: value at node 0, ξ-slope
// at node 0, value at node 1, ξ-slope at node 1. Slopes are with respect to
// the reference coordinate; scaling by half the element length is the
// caller's business.
void hermite3(double x, Evaluation e, double* out) {
  switch (e) {
    // At x = -1 the values are (1, 0, 0, 0) and the first derivatives (0, 1, 0, 0), so one
    // function alone carries the value at node 0 and one its slope. At x = 1 functions 2 and 3
    // take these roles.
    case Evaluation::Values:
      out[0] = (2 - 3 * x + x * x * x) / 4;
      out[1] = (1 - x - x * x + x * x * x) / 4;
      out[2] = (2 + 3 * x - x * x * x) / 4;
      out[3] = (-1 - x + x * x + x * x * x) / 4;
      return;
    case Evaluation::FirstDerivatives:
      out[0] = (3 * x * x - 3) / 4;
      out[1] = (3 * x * x - 2 * x - 1) / 4;
      out[2] = (3 - 3 * x * x) / 4;
      out[3] = (3 * x * x + 2 * x - 1) / 4;
      return;
    case Evaluation::SecondDerivatives:
      // Functions 0 and 2 sum to 1, so their derivatives are opposite here and in the case above.
      out[0] = 6 * x / 4;
      out[1] = (6 * x - 2) / 4;
      out[2] = -6 * x / 4;
      out[3] = (6 * x + 2) / 4;
      return;
  }
}

Status evaluate_into(Interpolation interpolation, ElementType type, std::span<const double> xi, Evaluation e,
                     std::span<double> out) {
  // This has to come first: the Hermite branch reads xi[0] without a test of its own and relies on
  // the length being 1.
  if (auto s = check(interpolation, type, xi.size()); !s) return s;
  // The length is asserted before the refusals below, so even a request that will be refused, such
  // as second derivatives of a Lagrange basis, needs an output of shape_count values.
  ROR_ASSERT(out.size() == output_length(interpolation, type, e));
  switch (interpolation) {
    case Interpolation::LAGRANGE1:
    case Interpolation::LAGRANGE2:
      if (e == Evaluation::Values) kind(type).shape_into(xi, out);
      else if (e == Evaluation::FirstDerivatives) kind(type).dshape_into(xi, out);
      else
        return fail(
            "interpolation {}: second derivatives are only defined for the C¹ families (HERMITE3); a Lagrange "
            "basis has none tabulated",
            name(interpolation));
      return ok();
    case Interpolation::HERMITE3: hermite3(xi[0], e, out.data()); return ok();
    case Interpolation::MODEL_EMBEDDED:
      // check accepts MODEL_EMBEDDED on kinds that have a degree, so a request for its basis is
      // turned down only here.
      return fail(
          "interpolation MODEL_EMBEDDED declares no field basis, so it has no {}: the formulation owns its "
          "interpolation (a closed-form structural element). Interpolating a field inside such an element is "
          "the formulation's business, not the space's.",
          what(e));
  }
  return ok();
}

Result<std::vector<double>> evaluate(Interpolation interpolation, ElementType type, std::span<const double> xi,
                                     Evaluation e) {
  // Check before sizing the output: shape_count is only meaningful for
  // accepted pairs.
  if (auto s = check(interpolation, type, xi.size()); !s) return std::move(s).error();
  std::vector<double> out(output_length(interpolation, type, e), 0.0);
  // This can still fail after the check above, for MODEL_EMBEDDED or for Lagrange second
  // derivatives; the vector is then dropped and the error passed on.
  if (auto s = evaluate_into(interpolation, type, xi, e, out); !s) return std::move(s).error();
  return out;
}

}  // namespace

constexpr OptionTable kInterpolationOption{"interpolation", kNames, kAliases};

std::string_view name(Interpolation i) {
  // A one-byte enumeration can hold numbers beyond its last enumerator, so the range is asserted
  // before indexing.
  ROR_ASSERT(static_cast<std::size_t>(i) < kInterpolationCount);
  return kNames[static_cast<std::size_t>(i)];
}

std::string_view debug_name(Interpolation i) {
  ROR_ASSERT(static_cast<std::size_t>(i) < kInterpolationCount);
  return kDebugNames[static_cast<std::size_t>(i)];
}

Result<Interpolation> parse_interpolation(std::string_view text) {
  auto i = ROR_TRY(parse_option_or_error(kInterpolationOption, text));
  return static_cast<Interpolation>(i);
}

Status check(Interpolation interpolation, ElementType type, std::size_t xi_len) {
  const ElementKind& k = kind(type);
  bool accepted = false;
  switch (interpolation) {
    case Interpolation::LAGRANGE1:
    // A kind takes only the Lagrange family equal to its own degree: TRI3 accepts LAGRANGE1 and
    // refuses LAGRANGE2. A kind without a degree equals neither.
    case Interpolation::LAGRANGE2: accepted = k.degree() == interpolation; break;
    case Interpolation::HERMITE3: accepted = type == ElementType::SEG2; break;
    case Interpolation::MODEL_EMBEDDED: accepted = k.degree().has_value(); break;
  }
  if (!accepted) return fail("interpolation {} is not defined for {}", name(interpolation), name(type));
  // The pair is settled before the length, so a wrong pair is reported as such even when xi is
  // also wrong.
  const std::size_t expected = interpolation == Interpolation::HERMITE3 ? 1 : k.topological_dim();
  if (xi_len != expected) return fail("xi has length {}, expected {} for {}", xi_len, expected, name(type));
  return ok();
}

std::size_t shape_count(Interpolation interpolation, ElementType type) {
  return interpolation == Interpolation::HERMITE3 ? kHermiteCount : kind(type).nodes_per_cell();
}

Status shape_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                  std::span<double> out) {
  return evaluate_into(interpolation, type, xi, Evaluation::Values, out);
}

Status dshape_dxi_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                       std::span<double> out) {
  return evaluate_into(interpolation, type, xi, Evaluation::FirstDerivatives, out);
}

Status d2shape_dxi2_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                         std::span<double> out) {
  return evaluate_into(interpolation, type, xi, Evaluation::SecondDerivatives, out);
}

Result<std::vector<double>> shape(Interpolation interpolation, ElementType type, std::span<const double> xi) {
  return evaluate(interpolation, type, xi, Evaluation::Values);
}

Result<std::vector<double>> dshape_dxi(Interpolation interpolation, ElementType type,
                                       std::span<const double> xi) {
  return evaluate(interpolation, type, xi, Evaluation::FirstDerivatives);
}

Result<std::vector<double>> d2shape_dxi2(Interpolation interpolation, ElementType type,
                                         std::span<const double> xi) {
  return evaluate(interpolation, type, xi, Evaluation::SecondDerivatives);
}

}  // namespace ror
