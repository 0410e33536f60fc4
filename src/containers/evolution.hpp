// Evolutions: tabulated curves of numbers or field zones against an
// abscissa (often time), and their multi-zone aggregate.
#pragma once

#include "containers/evolution/evolution.hpp"      // IWYU pragma: export
#include "containers/evolution/sub_evolution.hpp"  // IWYU pragma: export
#include "containers/evolution/sub_value.hpp"      // IWYU pragma: export
