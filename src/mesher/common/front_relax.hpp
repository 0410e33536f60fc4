// What a freshly laid front loop of the quadrilateral paver may do to
// itself before the next row: the named option "front relaxation".
#pragma once

#include <cstdint>

#include "core/options.hpp"

namespace ror {

enum class FrontRelax : std::uint8_t {
  Free = 0,   // each new front node takes the full relaxation step
  Along = 1,  // the step is restricted to the direction along the front
  None = 2,   // the new front is not relaxed
};

// Names "free", "along", "none", in value order; "off" is accepted for
// "none" but not listed in messages.
extern const OptionTable kFrontRelaxOption;

}  // namespace ror
