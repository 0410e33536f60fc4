// Ctrl-C in long loops whose single step is cheap: a counter that polls the
// cancellation probe once every `every` steps, and a parallel loop cut into
// slices with a poll between them (a parallel body never polls).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace ror::mesher {

// About 16,000 steps of a few cells' arithmetic take well under a
// millisecond: the probe costs nothing at that rate.
inline constexpr std::uint32_t kPollSteps = 1u << 14;

class Poll : public CancelPoll {
 public:
  explicit Poll(const Cancel& cancel, std::uint32_t every = kPollSteps) : CancelPoll(cancel, every) {}
  // Nothing, or the interruption (once every `every` calls).
  Status tick() { return step(); }
};

// par::for_each_piece over [0, n), run slice after slice of `slice` items
// with a poll before each slice.
template <class Body>
Status for_each_piece_polled(std::size_t n, std::size_t slice, const Cancel& cancel, Body&& body) {
  for (std::size_t s = 0; s < n; s += slice) {
    ROR_TRY(cancel.check());
    const std::size_t e = std::min(n, s + slice);
    par::for_each_piece(e - s, par::kMinItems, [&](std::size_t b, std::size_t f) { body(s + b, s + f); });
  }
  return {};
}

}  // namespace ror::mesher
