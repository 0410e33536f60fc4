// Process signals and the threads this library starts.
//
// The kernel may hand a process signal (Ctrl-C, an alarm, a termination
// request) to any thread that does not block it, and the interpreter runs
// a handler at once only for a signal its main thread received: one taken
// by a thread of ours waits for the next explicit poll, perhaps in a later
// call or never. A thread starts with the mask of the thread that starts
// it, so a thread that calls into code which may start threads holds the
// signals that have a handler meanwhile (one that comes then waits, and
// reaches it when the call is done).
#pragma once

#include <csignal>

namespace ror {

// Every signal but those a fault raises on the faulting thread itself
// (blocked, a crash would hang or vanish).
sigset_t process_signals();

// The process signals that have a handler now. A signal left to its
// default action or ignored acts the same whichever thread takes it, and
// one that would end the process is never kept waiting.
sigset_t handled_signals();

// Blocks `set` on the calling thread for the scope.
class SignalsHeld {
 public:
  explicit SignalsHeld(const sigset_t& set);
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  bool held_ = false;
  sigset_t saved_;
};

}  // namespace ror
