// Waits of the readers and writers of user files on a pipe or a device:
// for its other end to arrive, for bytes to read or room to write. A wait
// never blocks for good: it lets the interpreter lock go (another thread of
// the program may be the pipe's other end) and asks the probe after every
// signal and at least every kWaitSlice, so that Ctrl-C is taken whichever
// thread of the process the signal reached (the interpreter runs its
// handlers on the main thread, where the probe asks for them; a system call
// is interrupted only on the thread the signal was delivered to).
#pragma once

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::fileio {

inline constexpr int kWaitSliceMs = 50;

// Until `fd` is ready for `events` (POLLIN, POLLOUT; a hang-up or an error
// counts as ready: the read or write that follows reports it). The probe's
// interrupt, or the errno of a failed poll as an OSError naming `path`
// (`verb`: "reading", "writing").
Status wait_ready(int fd, short events, const Cancel& cancel, const char* verb, const std::string& path);

// One slice of waiting with nothing to watch (a pipe with no reader yet
// cannot be opened for writing until one comes), then the probe.
Status wait_slice(const Cancel& cancel);

}  // namespace ror::fileio
