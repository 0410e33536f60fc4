// Cancellation probes for the tests of interruptible loops: one that counts
// the polls, one that interrupts at a chosen poll.
#pragma once

#include <cstddef>

#include "core/cancel.hpp"

namespace ror::testing {

// Counts how often it is polled and never interrupts.
class CountingCancel final : public Cancel {
 public:
  Status check() const override {
    ++calls;
    return {};
  }
  mutable std::size_t calls = 0;
};

// Interrupts at its `at`-th poll (from 1) and at no other.
class OnceCancel final : public Cancel {
 public:
  explicit OnceCancel(std::size_t at) : at_(at) {}
  Status check() const override {
    if (++calls_ == at_) return Error::interrupted();
    return {};
  }

 private:
  std::size_t at_;
  mutable std::size_t calls_ = 0;
};

}  // namespace ror::testing
