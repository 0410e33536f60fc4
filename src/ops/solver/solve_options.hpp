// Options of every direct, condensation and active-set solve.
#pragma once

#include <cstdint>

#include "core/options.hpp"

namespace ror {

enum class SolveMethod : std::uint8_t { Lu = 0, Cholesky = 1 };
enum class Verbosity : std::uint8_t { Silent = 0, Brief = 1, Detailed = 2 };

// "solver method": lu|cholesky; "verbosity": silent|brief|detailed.
extern const OptionTable kSolveMethodOption;
extern const OptionTable kVerbosityOption;

struct SolveOptions {
  SolveMethod method = SolveMethod::Lu;
  // Reuse the factorisation stored on the matrix, and store a new one.
  bool cache = true;
  Verbosity verbosity = Verbosity::Silent;
};

}  // namespace ror
