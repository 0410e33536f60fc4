// Cancellation probe: long computations poll it between steps (never inside
// a parallel loop or a factorisation) and stop with its error.
#pragma once

#include <cstdint>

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

// The probe of the read or write under way on this thread, for loops deep
// in decoders whose signatures carry none (the archive's record readers
// and list decoders): the probe a `CancelScope` set, else the one that
// never cancels. A probe is polled only on the thread that set it.
const Cancel& current_cancel();

class CancelScope {
 public:
  explicit CancelScope(const Cancel& cancel);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const Cancel* previous_;
};

// The poll of a long loop over many cheap items (the lines of a file, the
// cells of a mesh being read or written): `step` counts the items done and
// asks the probe once every `every` of them, so that a loop pays one
// subtraction per item and a Ctrl-C is taken within a few milliseconds of
// work. Every reader, writer and save polls through one of these.
class CancelPoll {
 public:
  static constexpr std::uint64_t kEvery = std::uint64_t{1} << 14;
  explicit CancelPoll(const Cancel& cancel, std::uint64_t every = kEvery)
      : cancel_(&cancel), every_(every), left_(every) {}
  // `items` more done: nothing, or the probe's interrupt.
  Status step(std::uint64_t items = 1) {
    if (items < left_) {
      left_ -= items;
      return {};
    }
    left_ = every_;
    return cancel_->check();
  }
  // Asks the probe now (between phases).
  Status now() {
    left_ = every_;
    return cancel_->check();
  }
  const Cancel& cancel() const { return *cancel_; }

 private:
  const Cancel* cancel_;
  std::uint64_t every_;
  std::uint64_t left_;
};

}  // namespace ror
