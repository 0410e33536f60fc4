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
  // Around a wait for input that may block for as long as its sender
  // likes (a read from a pipe): the caller's interpreter lock, if any, is
  // let go for the wait (another thread of the program may be the one that
  // feeds the pipe) and taken back after it. `begin_wait` returns what
  // `end_wait` needs; nothing may touch interpreter objects in between.
  virtual void* begin_wait() const { return nullptr; }
  virtual void end_wait(void* /*state*/) const {}
};

// For internal callers that must not be interrupted.
class NoCancel final : public Cancel {
 public:
  Status check() const override { return {}; }
};

inline const NoCancel kNoCancel{};

}  // namespace ror
