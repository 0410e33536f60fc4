// Cancellation probe: long computations poll it between steps (never inside
// a parallel loop or a factorisation) and stop with its error.
#pragma once

#include "core/error.hpp"

namespace ror {

class Cancel {
 public:
  virtual ~Cancel() = default;
  // Nothing, or the Interrupted error.
  virtual Status check() const = 0;
};

// For internal callers that must not be interrupted.
class NoCancel final : public Cancel {
 public:
  Status check() const override { return {}; }
};

inline const NoCancel kNoCancel{};

}  // namespace ror
