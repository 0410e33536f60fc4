/*
 * Defines the name tables behind the solver method and verbosity options.
 */
#include "ops/solver/solve_options.hpp"

#include <string_view>

namespace ror {

namespace {

// In SolveMethod's order: lu 0, cholesky 1.
constexpr std::string_view kMethodNames[] = {"lu", "cholesky"};
constexpr std::string_view kVerbosityNames[] = {"silent", "brief", "detailed"};

}  // namespace

// The header's extern declaration gives this constexpr external linkage.
constexpr OptionTable kSolveMethodOption{"solver method", kMethodNames};
constexpr OptionTable kVerbosityOption{"verbosity", kVerbosityNames};

}  // namespace ror
