/*
 * Builds the signal sets and blocks one on the calling thread for the lifetime of a SignalsHeld.
 */
#include "core/signal_hold.hpp"

#include <pthread.h>

namespace ror {

sigset_t process_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, sig);
  return set;
}

sigset_t handled_signals() {
  const sigset_t all = process_signals();
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa;
    if (sigismember(&all, sig) != 1 || sigaction(sig, nullptr, &sa) != 0) continue;
    // sa_handler is meaningful only without SA_SIGINFO; with that flag a handler counts as
    // installed.
    if (!(sa.sa_flags & SA_SIGINFO) && (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN)) continue;
    sigaddset(&set, sig);
  }
  return set;
}

SignalsHeld::SignalsHeld(const sigset_t& set) { held_ = pthread_sigmask(SIG_BLOCK, &set, &saved_) == 0; }

SignalsHeld::~SignalsHeld() {
  // Restores the whole saved mask, so signals blocked before the hold stay blocked and nested
  // holds unwind correctly.
  if (held_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ror
