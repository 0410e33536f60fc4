// The Python cancellation probe: runs the interpreter's pending signal
// handlers; when one raises, its exception is discarded and the probe
// reports Interrupted. Call only with the interpreter lock held (the
// bindings hold it for the whole call). Waits for input (`begin_wait`,
// `end_wait`) let the lock go, so other threads run meanwhile.
#pragma once

#include "core/cancel.hpp"

namespace ror::py {

class PySignals final : public Cancel {
 public:
  Status check() const override;
  void* begin_wait() const override;
  void end_wait(void* state) const override;
};

inline const PySignals kPySignals{};

}  // namespace ror::py
