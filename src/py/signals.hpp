// The Python cancellation probe: runs the interpreter's pending signal
// handlers; when one raises, its exception is discarded and the probe
// reports Interrupted. Call only with the interpreter lock held (the
// bindings hold it for the whole call).
#pragma once

#include "core/cancel.hpp"

namespace ror::py {

class PySignals final : public Cancel {
 public:
  Status check() const override;
};

inline const PySignals kPySignals{};

}  // namespace ror::py
