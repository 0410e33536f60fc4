/*
 * Waits in slices of kWaitSliceMs, each bracketed by `begin_wait` and `end_wait`, and checks for
 * cancellation once the bracket is closed.
 */
#include "core/file_io/wait.hpp"

#include <poll.h>

#include <cerrno>

namespace ror::fileio {

Status wait_ready(int fd, short events, const Cancel& cancel, const char* verb, const std::string& path) {
  for (;;) {
    pollfd p{fd, events, 0};
    void* wait = cancel.begin_wait();
    const int n = ::poll(&p, 1, kWaitSliceMs);
    // Saved before `end_wait`, whose own calls could overwrite errno.
    const int err = errno;
    cancel.end_wait(wait);
    // Hang-ups and errors land here too, even when not asked for in `events`.
    if (n > 0) return {};
    if (n < 0 && err != EINTR) return Error::os(err, verb, path);
    // A signal, or a slice gone by: Ctrl-C ends the wait.
    ROR_TRY(cancel.check());
  }
}

Status wait_slice(const Cancel& cancel) {
  void* wait = cancel.begin_wait();
  (void)::poll(nullptr, 0, kWaitSliceMs);
  cancel.end_wait(wait);
  return cancel.check();
}

}  // namespace ror::fileio
